/*
 * Implements the simulated account's lookups and the changes that add, move and complete task
 * series. Lookups scan the vectors in order and return pointers into them, or null when nothing
 * matches. A push_back or erase on a vector can leave earlier pointers into it dangling, so
 * addSeries, moveSeries and complete return new SeriesRefs. Each change raises the account
 * revision through changed(), and changes to a series also stamp that series with the new
 * revision. Completing a repeating task finds the next due date through repeatBase and
 * SimRecurrence, then places the next task according to the series' every flag.
 */
#include "SimAccount.h"

#include "SimClock.h"
#include "SimRecurrence.h"
#include "platform/ZonedTime.h"

#include <algorithm>

namespace corvane::rtmsim {

bool SimSeries::visible() const {
    // A series is visible while at least one task has no deletion time, so a series with no tasks
    // is never visible.
    return std::any_of(tasks.begin(), tasks.end(),
                       [](const SimTask& t) { return t.deleted.empty(); });
}

// Only the three exact lowercase words parse. "none" and any other text give nullopt, so None can
// never be set from text.
std::optional<Perms> permsFromText(std::string_view text) {
    if (text == "read")
        return Perms::Read;
    if (text == "write")
        return Perms::Write;
    if (text == "delete")
        return Perms::Delete;
    return std::nullopt;
}

const char* permsText(Perms perms) {
    switch (perms) {
    case Perms::Read:
        return "read";
    case Perms::Write:
        return "write";
    case Perms::Delete:
        return "delete";
    case Perms::None:
        break;
    }
    // Perms::None, and any value outside the enum, is written as "none".
    return "none";
}

SimList* SimAccount::findList(std::string_view id) {
    for (SimList& list : lists) {
        if (list.id == id)
            return &list;
    }
    return nullptr;
}

// Searches the lists in order and returns the first matching series together with the list that
// holds it. When nothing matches, it returns an empty ref, which tests false.
SeriesRef SimAccount::findSeries(std::string_view seriesId) {
    for (SimList& list : lists) {
        for (SimSeries& series : list.series) {
            if (series.id == seriesId)
                return {&list, &series};
        }
    }
    return {};
}

SimTask* SimAccount::findTask(SimSeries& series, std::string_view taskId) {
    for (SimTask& task : series.tasks) {
        if (task.id == taskId)
            return &task;
    }
    return nullptr;
}

const SimToken* SimAccount::findToken(std::string_view token) const {
    for (const SimToken& t : tokens) {
        if (t.token == token)
            return &t;
    }
    return nullptr;
}

SimFrob* SimAccount::findFrob(std::string_view frob) {
    for (SimFrob& f : frobs) {
        if (f.frob == frob)
            return &f;
    }
    return nullptr;
}

bool SimAccount::hasTimeline(std::string_view timeline) const {
    return std::find(timelines.begin(), timelines.end(), timeline) != timelines.end();
}

// A list named exactly "Inbox" wins wherever it sits; otherwise the first list is used, or null
// when there are no lists.
SimList* SimAccount::defaultList() {
    for (SimList& list : lists) {
        if (list.name == "Inbox")
            return &list;
    }
    return lists.empty() ? nullptr : &lists.front();
}

// The series takes a new id first and its single task takes the next one. The returned pointers
// hold only until list.series grows again.
SeriesRef SimAccount::addSeries(SimList& list, std::string name, std::vector<std::string> tags,
                                std::string due, const std::string& now) {
    SimSeries series;
    series.id = newId();
    series.created = now;
    series.modified = now;
    series.name = std::move(name);
    series.tags = std::move(tags);
    SimTask task;
    task.id = newId();
    task.due = std::move(due);
    task.added = now;
    series.tasks.push_back(std::move(task));
    // The push may reallocate list.series, so the returned ref is taken from back() after the
    // push.
    list.series.push_back(std::move(series));
    changed(list.series.back());
    return {&list, &list.series.back()};
}

SeriesRef SimAccount::moveSeries(SeriesRef ref, SimList& to) {
    // Moving a series to the list it is already in does nothing and does not count as a change.
    if (ref.list == &to)
        return ref;
    SimSeries moved = std::move(*ref.series);
    auto& from = ref.list->series;
    // The series' index is recovered from its offset in the source vector. The erase shifts the
    // later series, which invalidates pointers to them.
    from.erase(from.begin() + (ref.series - from.data()));
    to.series.push_back(std::move(moved));
    // Only the account revision moves here; stamping the moved series is left to the caller.
    changed();
    return {&to, &to.series.back()};
}

std::string SimAccount::zone() const {
    // An unknown zone name falls back to UTC, so later conversions always have a known zone.
    return ZonedTime::known(settings.timezone) ? settings.timezone : "UTC";
}

namespace {

// Where the next occurrence is counted from, as a wall clock in the zone: the
// last due for "every" (completion when it has none), the day of completion
// for "after" (at the due's time of day, when it has one).
std::optional<CivilTime> repeatBase(const SimTask& done, bool every, const std::string& now,
                                    const std::string& zone) {
    const bool dateOnly = done.hasDueTime != "1";
    const auto due = SimClock::parse(done.due);
    const auto completed = SimClock::parse(now);
    // For every with a due date that parses, the base is the due date. Otherwise the base is the
    // completion time, or time 0 if now does not parse either.
    auto base = ZonedTime::civil(every && due ? *due : completed.value_or(0), zone);
    if (!base)
        return std::nullopt;
    if (dateOnly) {
        // Date-only tasks count from midnight of that day in the zone.
        base->hour = base->minute = base->second = 0;
    } else if (!every && due) {
        const auto timeOfDay = ZonedTime::civil(*due, zone);
        base->hour = timeOfDay->hour;
        base->minute = timeOfDay->minute;
        base->second = timeOfDay->second;
    }
    return base;
}

} // namespace

SimAccount::Completion SimAccount::complete(SeriesRef ref, std::size_t taskIndex,
                                            const std::string& now) {
    SimTask& done = ref.series->tasks.at(taskIndex);
    done.completed = now;
    ref.series->modified = now;
    changed(*ref.series);
    const SimRepeat repeat = ref.series->repeat;
    // A series without a rule stops here, with no next occurrence.
    if (repeat.rule.empty())
        return {ref, {}};
    // Any every value other than "0" counts as every.
    const bool every = repeat.every != "0";
    const auto base = repeatBase(done, every, now, zone());
    const auto next =
        base ? SimRecurrence::nextDue(repeat.rule, *base, done.hasDueTime != "1", zone())
             : std::nullopt;
    if (!next)
        return {ref, {}}; // the rule has run out
    SimTask following;
    following.id = newId();
    following.due = *next;
    following.hasDueTime = done.hasDueTime;
    following.added = now;
    // The next task carries over the due-time flag, priority and estimate; its postponement count
    // starts again at "0".
    following.priority = done.priority;
    following.estimate = done.estimate;
    if (every) {
        ref.series->tasks.push_back(std::move(following));
        changed(*ref.series);
        return {ref, ref};
    }
    // An after recurrence starts a new series that copies the name, source, url, location, tags
    // and rule, but no notes.
    SimSeries copy;
    copy.id = newId();
    copy.created = now;
    copy.modified = now;
    copy.name = ref.series->name;
    copy.source = ref.series->source;
    copy.url = ref.series->url;
    copy.locationId = ref.series->locationId;
    copy.tags = ref.series->tags;
    copy.repeat = repeat;
    copy.tasks.push_back(std::move(following));
    SimList& list = *ref.list;
    // The completed series' index is read before the push, because the push may reallocate the
    // list; the completed ref is then rebuilt from that index.
    const std::size_t at = static_cast<std::size_t>(ref.series - list.series.data());
    list.series.push_back(std::move(copy));
    changed(list.series.back());
    return {{&list, &list.series[at]}, {&list, &list.series.back()}};
}

} // namespace corvane::rtmsim
