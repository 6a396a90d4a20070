#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

#include <cstddef>
#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    // Far above any real task's name; the request of a longer one would be
    // refused by the service's front end, or not be built at all.
    static constexpr std::size_t maxNameBytes = 2000;

    explicit AddTaskToRTM(AgentContext& context) : context_(context) {}
    void addTask(const PendingChange& change);
    // Whether the change's name is too long to send. The first time for a
    // name it logs a line and marks the record, so that it is not tried, nor
    // logged, again at every sync; an edited name is looked at afresh.
    bool nameTooLong(const PendingChange& change);

    // The name the service parses: the name, the due date as "May 03",
    // then each tag as " #tag".
    static std::string nameToSend(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
