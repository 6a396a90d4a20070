#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

namespace corvane {

// Deletes a task at the service that was deleted or replaced in the calendar.
class DeleteTaskFromRTM {
  public:
    explicit DeleteTaskFromRTM(AgentContext& context) : context_(context) {}
    void deleteTask(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
