#pragma once

#include "AgentContext.h"

namespace corvane {

// The first step of every cycle: sends the calendar changes waiting in the
// database to the service, one task at a time.
class CheckLocalDBForChanges {
  public:
    explicit CheckLocalDBForChanges(AgentContext& context) : context_(context) {}
    void checkLocalDBForChanges();

  private:
    AgentContext& context_;
};

} // namespace corvane
