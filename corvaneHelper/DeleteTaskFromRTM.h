#pragma once

#include "AgentContext.h"
#include "UploadRecords.h"
#include "database/PendingChange.h"

namespace corvane {

// Deletes a task at the service that was deleted or replaced in the calendar.
class DeleteTaskFromRTM {
  public:
    // The outcome goes to records.
    DeleteTaskFromRTM(AgentContext& context, UploadRecords& records)
        : context_(context), records_(records) {}
    void deleteTask(const PendingChange& change);

  private:
    AgentContext& context_;
    UploadRecords& records_;
};

} // namespace corvane
