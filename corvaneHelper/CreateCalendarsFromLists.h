#pragma once

#include "AgentContext.h"

namespace corvane {

// One calendar per synchronised list, of the list's title, its UID kept in
// the list's "list_uid"; the calendar of an excluded list is removed.
class CreateCalendarsFromLists {
  public:
    explicit CreateCalendarsFromLists(AgentContext& context) : context_(context) {}
    void createCalendarsForLists();
    void storeUIDForCalendars();

  private:
    AgentContext& context_;
};

} // namespace corvane
