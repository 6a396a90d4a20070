#pragma once

#include "AgentContext.h"

namespace corvane {

// Records calendar changes made by other programs as pending changes in the
// program database. One lives for the whole life of the agent.
class UpdateRTMForiCalChanges {
public:
    explicit UpdateRTMForiCalChanges(AgentContext& context) : context_(context) {}

private:
    [[maybe_unused]] AgentContext& context_;
};

} // namespace corvane
