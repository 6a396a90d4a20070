#pragma once

#include "AgentContext.h"

namespace corvane {

class GetTasks {
public:
    explicit GetTasks(AgentContext& context) : context_(context) {}
    void getAllTasks();

private:
    AgentContext& context_;
};

} // namespace corvane
