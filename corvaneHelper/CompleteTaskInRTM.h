#pragma once

#include "AgentContext.h"
#include "UploadRecords.h"
#include "database/PendingChange.h"

namespace corvane {

// Completes a task at the service that was completed in the calendar.
class CompleteTaskInRTM {
  public:
    // The outcome goes to records.
    CompleteTaskInRTM(AgentContext& context, UploadRecords& records)
        : context_(context), records_(records) {}
    void completeTask(const PendingChange& change);

  private:
    AgentContext& context_;
    UploadRecords& records_;
};

} // namespace corvane
