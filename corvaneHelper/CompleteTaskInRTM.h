#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

namespace corvane {

// Completes a task at the service that was completed in the calendar.
class CompleteTaskInRTM {
  public:
    explicit CompleteTaskInRTM(AgentContext& context) : context_(context) {}
    // job: the task record plus "list_id" and "task_id" (its key).
    void completeTask(const Value& job);

  private:
    AgentContext& context_;
};

} // namespace corvane
