#include "CreateCalendarsFromLists.h"

#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"

#include <optional>

namespace corvane {

namespace {

// The calendar UID to store for a list, or nullopt to remove "list_uid".
struct UidChange {
    std::string listId;
    std::optional<std::string> uid;
};

// Only "list_uid" is ours to change; everything else stays as the file has
// it now (the panel may have changed a choice meanwhile).
bool applyUid(Value& root, const UidChange& change) {
    Value* list = listAt(root, change.listId);
    if (list == nullptr)
        return false;
    if (!change.uid)
        return list->dict()->erase(key::listUid);
    if (ListRecord(*list).hasCalendarUid() && ListRecord(*list).calendarUid() == *change.uid)
        return false;
    list->dict()->set(std::string(key::listUid), *change.uid);
    return true;
}

} // namespace

void CreateCalendarsFromLists::createCalendarsForLists() {
    Log::line("adding lists as iCal calendars...");
    const std::vector<CalCalendar> calendars = context_.store.calendars();
    forEachList(*context_.database.read(), [&](const Member& entry) {
        const ListRecord list(entry.value);
        const std::string* name = list.name();
        if (!list.isSynced() || name == nullptr)
            return;
        for (const CalCalendar& c : calendars)
            if (c.title == *name)
                return;
        CalCalendar calendar = context_.store.calendar();
        calendar.title = *name;
        if (!context_.store.saveCalendar(calendar))
            Log::line("could not create the calendar \"" + calendar.title + "\"");
    });
}

void CreateCalendarsFromLists::storeUIDForCalendars() {
    const std::vector<CalCalendar> calendars = context_.store.calendars();
    std::vector<UidChange> changes;
    forEachList(*context_.database.read(), [&](const Member& entry) {
        const ListRecord list(entry.value);
        const std::string* name = list.name();
        if (name == nullptr)
            return; // as when creating: no name, no calendar
        // Of several calendars of the list's title, the one it has keeps it (a
        // second one, as a sync tool pulls in, is not the list's and its
        // tasks are left alone); else the last in store order.
        const CalCalendar* match = nullptr;
        int sameTitle = 0;
        for (const CalCalendar& c : calendars)
            if (c.title == *name) {
                ++sameTitle;
                if (match == nullptr || match->uid != list.calendarUid())
                    match = &c;
            }
        if (match == nullptr)
            return;
        if (sameTitle > 1 && list.isSynced())
            Log::line(std::to_string(sameTitle) + " calendars bear the title \"" + *name +
                      "\"; the list's is " + match->uid +
                      ", the tasks of the others are left "
                      "alone");
        if (!list.isSynced()) {
            const std::string_view uid = list.calendarUid();
            if (!uid.empty() && context_.store.calendarWithUID(uid))
                context_.store.removeCalendar(uid);
            if (list.hasCalendarUid())
                changes.push_back({entry.key, std::nullopt});
        } else if (!list.hasCalendarUid() || list.calendarUid() != match->uid) {
            changes.push_back({entry.key, match->uid});
        }
    });
    // Usually every list already holds its calendar's UID: then the file is
    // neither locked nor read again.
    context_.database.applyChanges(changes, applyUid);
}

} // namespace corvane
