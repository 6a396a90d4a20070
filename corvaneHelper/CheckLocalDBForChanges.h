#pragma once

#include "AgentContext.h"

namespace corvane {

class CheckLocalDBForChanges {
public:
    explicit CheckLocalDBForChanges(AgentContext& context) : context_(context) {}
    void checkLocalDBForChanges();

private:
    AgentContext& context_;
};

} // namespace corvane
