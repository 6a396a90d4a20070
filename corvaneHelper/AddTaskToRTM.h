#pragma once

#include "AgentContext.h"
#include "platform/Value.h"

#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    explicit AddTaskToRTM(AgentContext& context) : context_(context) {}
    // job: the task record plus "list_id" and "task_id" (its key).
    void addTask(const Value& job);

    // The name the service parses: the name, the due date as "May 03",
    // then each tag as " #tag".
    static std::string nameToSend(const Value& job);

  private:
    AgentContext& context_;
};

} // namespace corvane
