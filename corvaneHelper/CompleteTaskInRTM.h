#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

namespace corvane {

// Completes a task at the service that was completed in the calendar.
class CompleteTaskInRTM {
  public:
    explicit CompleteTaskInRTM(AgentContext& context) : context_(context) {}
    void completeTask(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
