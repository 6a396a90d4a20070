#pragma once

#include "AgentContext.h"

namespace corvane {

// One calendar per synchronised list, linked by its UID ("list_uid") and
// titled after the list's name (made distinct from other calendars' titles);
// the calendar of an excluded list is removed.
class CreateCalendarsFromLists {
  public:
    explicit CreateCalendarsFromLists(AgentContext& context) : context_(context) {}
    void createCalendarsForLists();
    void storeUIDForCalendars();

  private:
    AgentContext& context_;
};

} // namespace corvane
