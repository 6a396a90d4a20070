#include "CreateCalendarsFromLists.h"

#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"

#include <map>
#include <optional>

namespace corvane {

namespace {

std::string_view field(const Value& entry, std::string_view key) {
    const Value* v = entry.get(key);
    return v != nullptr ? v->stringOr("") : std::string_view();
}

bool excluded(const Value& entry) {
    return field(entry, "sync_list") == "NO";
}

} // namespace

void CreateCalendarsFromLists::createCalendarsForLists() {
    Log::line("adding lists as iCal calendars...");
    const std::vector<CalCalendar> calendars = context_.store.calendars();
    std::shared_ptr<const Value> root = context_.database.read();
    const Value* lists = root->get("lists");
    if (lists == nullptr || !lists->isDict())
        return;
    for (const Member& list : *lists->dict()) {
        const Value* name = list.value.get("list_name");
        if (excluded(list.value) || name == nullptr || !name->isString())
            continue;
        bool found = false;
        for (const CalCalendar& c : calendars)
            found = found || c.title == *name->string();
        if (found)
            continue;
        CalCalendar calendar = context_.store.calendar();
        calendar.title = *name->string();
        if (!context_.store.saveCalendar(calendar))
            Log::line("could not create the calendar \"" + calendar.title + "\"");
    }
}

void CreateCalendarsFromLists::storeUIDForCalendars() {
    const std::vector<CalCalendar> calendars = context_.store.calendars();
    std::shared_ptr<const Value> root = context_.database.read();
    const Value* lists = root->get("lists");
    if (lists == nullptr || !lists->isDict())
        return;

    // list id -> the UID to store, or nullopt to remove "list_uid".
    std::map<std::string, std::optional<std::string>> changes;
    for (const Member& list : *lists->dict()) {
        const Value* nameValue = list.value.get("list_name");
        if (nameValue == nullptr || !nameValue->isString())
            continue; // as when creating: no name, no calendar
        const std::string_view name = *nameValue->string();
        const CalCalendar* match = nullptr;
        for (const CalCalendar& c : calendars)
            if (c.title == name)
                match = &c; // of several, the last in store order counts
        if (match == nullptr)
            continue;
        const Value* stored = list.value.get("list_uid");
        if (excluded(list.value)) {
            const std::string_view uid = field(list.value, "list_uid");
            if (!uid.empty() && context_.store.calendarWithUID(uid))
                context_.store.removeCalendar(uid);
            if (stored != nullptr)
                changes[list.key] = std::nullopt;
        } else if (stored == nullptr || stored->stringOr("") != match->uid) {
            changes[list.key] = match->uid;
        }
    }
    // Usually every list already holds its calendar's UID: then the file is
    // neither locked nor read again.
    if (changes.empty())
        return;
    // Only "list_uid" is ours to change; everything else stays as the file
    // has it now (the panel may have changed a choice meanwhile).
    context_.database.update([&](Value& fresh) {
        bool changed = false;
        for (const auto& [listId, uid] : changes) {
            Value* entry = mutableValueAtPath(fresh, {"lists", listId});
            if (entry == nullptr || !entry->isDict())
                continue;
            if (uid) {
                const Value* current = entry->get("list_uid");
                if (current == nullptr || current->stringOr("") != *uid) {
                    entry->dict()->set("list_uid", *uid);
                    changed = true;
                }
            } else {
                changed = entry->dict()->erase("list_uid") || changed;
            }
        }
        return changed;
    });
}

} // namespace corvane
