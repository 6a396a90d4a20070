#include "CreateCalendarsFromLists.h"

#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"

#include <optional>
#include <set>

namespace corvane {

namespace {

// A list's link to its calendar: the UID to store, or nullopt to remove it,
// and the name the calendar was titled after.
struct LinkChange {
    std::string listId;
    std::optional<std::string> uid;
    std::string titledAfter;
};

// Only the link is ours to change; everything else stays as the file has it
// now (the panel may have changed a choice meanwhile).
bool applyLink(Value& root, const LinkChange& change) {
    Value* list = listAt(root, change.listId);
    if (list == nullptr || !list->isDict())
        return false;
    Dict& record = *list->dict();
    if (!change.uid) {
        const bool hadUid = record.erase(key::listUid);
        return record.erase(key::calendarTitledAfter) || hadUid;
    }
    record.set(std::string(key::listUid), *change.uid);
    record.set(std::string(key::calendarTitledAfter), change.titledAfter);
    return true;
}

// The titles calendar applications see; two calendars of one title confuse
// them (todoman refuses to run), so a list whose name another calendar
// bears gets "Name (2)", "Name (3)", ...
class Titles {
  public:
    explicit Titles(const std::vector<CalCalendar>& calendars) {
        for (const CalCalendar& c : calendars)
            taken_.insert(c.title);
    }
    // own: the title the list's calendar bears now, if it has one.
    std::string distinct(const std::string& name, const std::string* own) {
        if (own != nullptr)
            if (auto it = taken_.find(*own); it != taken_.end())
                taken_.erase(it);
        std::string title = name;
        for (int n = 2; taken_.count(title) != 0; ++n)
            title = name + " (" + std::to_string(n) + ")";
        taken_.insert(title);
        return title;
    }

  private:
    std::multiset<std::string> taken_;
};

} // namespace

void CreateCalendarsFromLists::createCalendarsForLists() {
    Log::line("adding lists as iCal calendars...");
    const std::vector<CalCalendar> calendars = context_.store.calendars();
    auto existing = [&](std::string_view uid) -> const CalCalendar* {
        for (const CalCalendar& c : calendars)
            if (c.uid == uid)
                return &c;
        return nullptr;
    };
    Titles titles(calendars);
    std::set<std::string_view> claimed;
    std::vector<LinkChange> links;
    std::vector<CalCalendar> created;
    forEachList(*context_.database.read(), [&](const Member& entry) {
        const ListRecord list(entry.value);
        const std::string* name = list.name();
        if (!list.isSynced() || name == nullptr)
            return;
        // Linked by UID: a title changed elsewhere keeps the link, and only
        // a new name at the service retitles the calendar. A calendar two
        // lists claim (as an older version linked lists of one name) stays
        // with the first.
        const CalCalendar* linked = existing(list.calendarUid());
        if (linked != nullptr && claimed.insert(linked->uid).second) {
            const Value* after = list.calendarTitledAfter();
            if (after != nullptr && after->stringOr("") == *name)
                return;
            CalCalendar calendar = *linked;
            calendar.title = titles.distinct(*name, &linked->title);
            if (calendar.title != linked->title) {
                Log::line("calendar \"" + linked->title + "\" retitled \"" + calendar.title +
                          "\" after its list");
                if (!context_.store.saveCalendar(calendar))
                    return;
            }
            links.push_back({entry.key, calendar.uid, *name});
            return;
        }
        // A new calendar, never one of the user's of the same title.
        CalCalendar calendar = context_.store.calendar();
        calendar.title = titles.distinct(*name, nullptr);
        links.push_back({entry.key, calendar.uid, *name});
        created.push_back(std::move(calendar));
    });
    // The link is stored before the calendar is made: a crash in between
    // leaves a list whose calendar is missing, which gets one next time,
    // never a calendar no list holds.
    context_.database.applyChanges(links, applyLink);
    for (CalCalendar& calendar : created)
        if (!context_.store.saveCalendar(calendar))
            Log::line("could not create the calendar \"" + calendar.title + "\"");
}

void CreateCalendarsFromLists::storeUIDForCalendars() {
    std::vector<LinkChange> changes;
    forEachList(*context_.database.read(), [&](const Member& entry) {
        const ListRecord list(entry.value);
        if (list.isSynced())
            return;
        const std::string_view uid = list.calendarUid();
        if (!uid.empty() && context_.store.calendarWithUID(uid))
            context_.store.removeCalendar(uid);
        if (list.hasCalendarUid() || list.calendarTitledAfter() != nullptr)
            changes.push_back({entry.key, std::nullopt, {}});
    });
    // Usually no list is excluded: then the file is neither locked nor read
    // again.
    context_.database.applyChanges(changes, applyLink);
}

} // namespace corvane
