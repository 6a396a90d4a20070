#pragma once

#include "AgentContext.h"

namespace corvane {

class CreateCalendarsFromLists {
public:
    explicit CreateCalendarsFromLists(AgentContext& context) : context_(context) {}
    void createCalendarsForLists();
    void storeUIDForCalendars();

private:
    AgentContext& context_;
};

} // namespace corvane
