#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

namespace corvane {

// Deletes a task at the service that was deleted or replaced in the calendar.
class DeleteTaskFromRTM {
  public:
    explicit DeleteTaskFromRTM(AgentContext& context) : context_(context) {}
    // job: the task record plus "list_id" and "task_id" (its key).
    void deleteTask(const Value& job);

  private:
    AgentContext& context_;
};

} // namespace corvane
