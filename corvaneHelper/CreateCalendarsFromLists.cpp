#include "CreateCalendarsFromLists.h"

namespace corvane {

void CreateCalendarsFromLists::createCalendarsForLists() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

void CreateCalendarsFromLists::storeUIDForCalendars() {
    static_cast<void>(context_); // behaviour arrives with its own change
}

} // namespace corvane
