#pragma once

#include "AgentContext.h"

namespace corvane {

class AddTasksToiCal {
public:
    explicit AddTasksToiCal(AgentContext& context) : context_(context) {}
    void createTasksIniCal();
    void removeTasksFromiCalWhenDeleted();

private:
    AgentContext& context_;
};

} // namespace corvane
