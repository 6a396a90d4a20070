/*
 * Translates between a task record's stored fields and how its calendar task shows them: dues,
 * priority, notes and tags. dueOf reads each due text once per timing kind, keeping the result in
 * caches that live as long as the object, and tries the calendar's own date text before the
 * service's timestamp. editedTags compares a calendar task's title and categories with what the
 * calendar last showed, to decide which of the two the user changed. fieldsOf turns a task made in
 * the calendar into record fields in the form readDue reads back.
 */
#include "CalendarFields.h"

#include "CalendarDateText.h"
#include "DueDate.h"
#include "database/CalendarTitle.h"
#include "platform/ZonedTime.h"
#include "platform/calendar/CalTask.h"
#include "service/ServiceReply.h"

#include <algorithm>

namespace corvane {

namespace {

// Twelve hours: when it is not known whether a due is timed, the service instant is shown moved on
// by this much.
constexpr std::time_t halfDay = 12 * 60 * 60;

// True when the instant falls exactly at 00:00:00 in the process's current zone.
bool isLocalMidnight(std::time_t instant) {
    std::tm local{};
    localtime_r(&instant, &local);
    return local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0;
}

// Compares year and day of year in local time, so two instants on one local day match whatever
// their hour.
bool sameLocalDay(std::time_t a, std::time_t b) {
    std::tm one{};
    std::tm two{};
    localtime_r(&a, &one);
    localtime_r(&b, &two);
    return one.tm_year == two.tm_year && one.tm_yday == two.tm_yday;
}

bool contains(const Array& tags, const Value& tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Keeps the first-seen order and skips duplicates; the search is linear.
void addOnce(Array& tags, const Value& tag) {
    if (!contains(tags, tag))
        tags.push_back(tag);
}

// The categories as tags: split at commas, blanks around them dropped.
Array categoryTags(const CalTask& task) {
    Array tags;
    for (const std::string& category : task.categories) {
        std::size_t start = 0;
        // start <= size lets the part after a trailing comma be looked at; e.g. "home, work" gives
        // "home", then "work", and a blank part between two commas adds nothing.
        while (start <= category.size()) {
            // npos is clamped to the size, so the last part runs to the end of the string.
            const std::size_t comma = std::min(category.find(',', start), category.size());
            const std::string_view part = std::string_view(category).substr(start, comma - start);
            const auto first = part.find_first_not_of(" \t");
            if (first != std::string_view::npos)
                addOnce(tags,
                        std::string(part.substr(first, part.find_last_not_of(" \t") - first + 1)));
            start = comma + 1;
        }
    }
    return tags;
}

// A set comparison: order and repeats are ignored.
bool sameSet(const Array& a, const Array& b) {
    return std::all_of(a.begin(), a.end(), [&](const Value& t) { return contains(b, t); }) &&
           std::all_of(b.begin(), b.end(), [&](const Value& t) { return contains(a, t); });
}

} // namespace

// A zone that ZonedTime does not know is dropped, so the account zone is treated as unknown
// instead of being used.
CalendarFields::CalendarFields(std::string accountZone) : accountZone_(std::move(accountZone)) {
    if (!accountZone_.empty() && !ZonedTime::known(accountZone_))
        accountZone_.clear();
}

// Without a stored zone the fields work with no account zone.
CalendarFields CalendarFields::of(const Value& root) {
    const Value* zone = root.get(key::accountTimeZone);
    return CalendarFields(zone != nullptr ? std::string(zone->stringOr("")) : std::string());
}

CalendarFields::Due CalendarFields::dueOf(const TaskRecord& record) {
    const std::string_view text = record.dueDate();
    if (text.empty())
        return {};
    const std::optional<bool> timed = record.hasDueTime();
    // Many tasks share a due: each text is read once per pass.
    auto& known = dues_[timed ? (*timed ? 1 : 2) : 0];
    // The maps are keyed by std::string but searched with a string_view through the transparent
    // TextHash, so a hit makes no copy; table 0 is unknown timing, 1 timed, 2 a day.
    if (const auto it = known.find(text); it != known.end())
        return it->second;
    // A miss reads the due and keeps the result, an empty Due for unreadable text included, so the
    // same text is not read again.
    const Due due = readDue(text, timed);
    known.emplace(text, due);
    return due;
}

// Calendar text counts as a day when the record says it is untimed or, with timing unknown, when
// it falls on local midnight.
CalendarFields::Due CalendarFields::readDue(std::string_view text, std::optional<bool> timed) {
    // The calendar's own due of a change not yet back from the service.
    if (const auto own = CalendarDateText::parse(text))
        return {own, timed ? !*timed : isLocalMidnight(*own)};
    const auto instant = ServiceReply::parseTimestamp(text);
    if (!instant)
        return {};
    // Timing unknown: the instant 12 hours on, shown as a time; e.g. a timestamp at midnight UTC
    // shows at noon UTC.
    if (!timed)
        return {*instant + halfDay, false};
    // A timed due shows its exact instant.
    if (*timed)
        return {instant, false};
    // A day: DueDate gives the day in the account's zone and ZonedTime turns it into an instant
    // with no zone named; if either step gives nothing, the due stays empty and isDate stays
    // false.
    Due day;
    const DueDate::ForCalendar shown =
        DueDate::forCalendar({std::string(text), false}, accountZone_, "");
    if (shown.due) {
        day.instant = ZonedTime::instant(shown.due->time, "");
        day.isDate = day.instant.has_value();
    }
    return day;
}

// Equal when neither has a due, or both have one of the same kind at the same instant; a day also
// matches any instant on the same local day.
bool CalendarFields::shows(const CalTask& task, const Due& due) {
    if (task.dueDate.has_value() != due.instant.has_value())
        return false;
    if (!due.instant)
        return true;
    if (task.dueIsDate != due.isDate)
        return false;
    if (*task.dueDate == *due.instant)
        return true;
    return due.isDate && sameLocalDay(*task.dueDate, *due.instant);
}

void CalendarFields::show(CalTask& task, const Due& due) {
    task.dueDate = due.instant;
    // isDate is never set without an instant.
    task.dueIsDate = due.instant.has_value() && due.isDate;
}

// The two conversions undo each other for the service's four values: "2" gives 5, which gives "2"
// again.
int CalendarFields::calendarPriority(std::string_view servicePriority) {
    if (servicePriority == "1")
        return 1;
    if (servicePriority == "2")
        return 5;
    if (servicePriority == "3")
        return 9;
    return 0;
}

// Zero, negative numbers and numbers above 9 give "N".
std::string CalendarFields::servicePriority(int calendarPriority) {
    if (calendarPriority >= 1 && calendarPriority <= 4)
        return "1";
    if (calendarPriority == 5)
        return "2";
    if (calendarPriority >= 6 && calendarPriority <= 9)
        return "3";
    return "N";
}

std::string CalendarFields::notesText(const Value* notes) {
    std::string text;
    // Notes that are absent or not an array give an empty description.
    if (notes == nullptr || !notes->isArray())
        return text;
    for (const Value& n : *notes->array()) {
        const Value* title = n.get(note::title);
        const Value* body = n.get(note::text);
        std::string one(title != nullptr ? title->stringOr("") : "");
        const std::string_view bodyText = body != nullptr ? body->stringOr("") : "";
        // A note with only a title, or only a text, gives that part alone with no newline; a note
        // with neither is skipped and adds no blank line.
        if (!one.empty() && !bodyText.empty())
            one += '\n';
        one += bodyText;
        if (one.empty())
            continue;
        if (!text.empty())
            text += "\n\n";
        text += one;
    }
    return text;
}

Array CalendarFields::tagsOf(const CalTask& task) {
    // The title's tags come first, then the categories in their order, with duplicates dropped.
    Array tags = CalendarTitle::split(task.title).tags;
    for (const Value& tag : categoryTags(task))
        addOnce(tags, tag);
    return tags;
}

// While the record has a pending change, an array tags_shown is used; otherwise the record's tags
// when they are an array, else a static empty array, so array() can be dereferenced on every
// result.
const Value& CalendarFields::tagsShown(const Value& record) {
    static const Value none = Array{};
    const TaskRecord stored(record);
    if (isPending(stored.status()))
        if (const Value* shown = record.get(key::tagsShown); shown != nullptr && shown->isArray())
            return *shown;
    const Value* tags = stored.tagsValue();
    return tags != nullptr && tags->isArray() ? *tags : none;
}

std::optional<Array> CalendarFields::editedTags(const CalTask& task, const Value& record) {
    const Array& shown = *tagsShown(record).array();
    const Value* recordTags = TaskRecord(record).tagsValue();
    const Array current =
        recordTags != nullptr && recordTags->isArray() ? *recordTags->array() : Array{};
    // A title equal to what CalendarTitle makes of the record stands for the record's current
    // tags, so it is not split again.
    const Array titleTags =
        task.title == CalendarTitle::of(record) ? current : CalendarTitle::split(task.title).tags;
    const Array categories = categoryTags(task);
    const bool titleChanged = titleTags != shown;
    // Empty categories never count as a change.
    const bool categoriesChanged = !categories.empty() && !sameSet(categories, shown);
    Array tags;
    // E.g. with [a,b] shown: title tags still [a,b] and categories {a,c} give [a,c]; title tags
    // [a,d] and categories {a,c} give [a,d,c].
    if (categoriesChanged && !titleChanged) {
        tags = categories;
    } else if (titleChanged && categoriesChanged) {
        tags = titleTags;
        for (const Value& tag : categories)
            addOnce(tags, tag);
    } else if (titleChanged) {
        tags = titleTags;
    } else {
        return std::nullopt;
    }
    // A result equal to the record's tags, order included, counts as no change.
    if (tags == current)
        return std::nullopt;
    return tags;
}

TaskRecord::Fields CalendarFields::fieldsOf(const CalTask& task) {
    TaskRecord::Fields fields;
    fields.name = CalendarTitle::split(task.title).name;
    fields.tags = tagsOf(task);
    // The due is written as CalendarDateText, the form readDue tries first when the record comes
    // back.
    if (task.dueDate)
        fields.dueDate = CalendarDateText::format(*task.dueDate);
    // A due counts as timed unless the calendar marks it as a date; a task with no due is untimed.
    fields.hasDueTime = task.dueDate.has_value() && !task.dueIsDate;
    fields.priority = servicePriority(task.priority);
    // The completion holds the completedInCalendar marker, not a time.
    if (task.isCompleted())
        fields.completion = std::string(completedInCalendar);
    return fields;
}

} // namespace corvane
