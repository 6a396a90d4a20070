#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

#include <cstddef>
#include <optional>
#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    // Far above any real task's name; the request of a longer one would be
    // refused by the service's front end, or not be built at all.
    static constexpr std::size_t maxNameBytes = 2000;

    explicit AddTaskToRTM(AgentContext& context) : context_(context) {}
    // The record's key after a successful add (the service's task id);
    // nullopt when the service did not (knowingly) make the task.
    std::optional<std::string> addTask(const PendingChange& change);
    // Whether the change's name is too long to send. The first time for a
    // name it logs a line and marks the record, so that it is not tried, nor
    // logged, again at every sync; an edited name is looked at afresh.
    bool nameTooLong(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
