#pragma once

#include "AgentContext.h"
#include "database/PendingChange.h"

#include <string>

namespace corvane {

// Adds a task made in the calendar to the service.
class AddTaskToRTM {
  public:
    explicit AddTaskToRTM(AgentContext& context) : context_(context) {}
    void addTask(const PendingChange& change);

    // The name the service parses: the name, the due date as "May 03",
    // then each tag as " #tag".
    static std::string nameToSend(const PendingChange& change);

  private:
    AgentContext& context_;
};

} // namespace corvane
