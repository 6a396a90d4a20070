#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

#include <optional>
#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    explicit AddTaskToRTM(AgentContext& context) : context_(context) {}
    // The record's key after a successful add (the service's task id);
    // nullopt when the service did not (knowingly) make the task.
    std::optional<std::string> addTask(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
