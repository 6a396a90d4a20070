#pragma once

#include "AgentContext.h"

namespace corvane {

class GetLists {
public:
    explicit GetLists(AgentContext& context) : context_(context) {}
    void getAllLists();

private:
    AgentContext& context_;
};

} // namespace corvane
