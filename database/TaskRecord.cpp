/*
 * Reads and builds the dictionaries that describe one task in the database. A TaskRecord holds a
 * reference to one record and reads its fields through field(), normalising a few on the way. The
 * returned string_views point into the record, so they last only as long as the record stays alive
 * and unchanged. The static functions build a new record for a task seen at the service or in the
 * calendar. They also change an existing record's status and its "edited" list.
 */
#include "TaskRecord.h"

#include "DatabaseWalk.h"

namespace corvane {

std::string_view TaskRecord::name() const {
    return field(record_, key::taskName);
}

std::string_view TaskRecord::seriesId() const {
    return field(record_, key::taskSeriesId);
}

std::string_view TaskRecord::dueDate() const {
    return field(record_, key::taskDueDate);
}

// Any text other than the two flag words reads as unknown rather than false.
std::optional<bool> TaskRecord::hasDueTime() const {
    const std::string_view text = field(record_, key::hasDueTime);
    if (text == flag::yes)
        return true;
    if (text == flag::no)
        return false;
    return std::nullopt;
}

std::string_view TaskRecord::priority() const {
    const std::string_view text = field(record_, key::taskPriority);
    // Any text but "1", "2" or "3" reads as "N"; for example, "4" or "high" both become "N".
    return text == "1" || text == "2" || text == "3" ? text : "N";
}

std::string_view TaskRecord::completion() const {
    return field(record_, key::taskCompletion);
}

std::string_view TaskRecord::calendarUid() const {
    return field(record_, key::taskUid);
}

std::string_view TaskRecord::rrule() const {
    return field(record_, key::rrule);
}

std::string_view TaskRecord::movedFrom() const {
    return field(record_, key::movedFrom);
}

std::string_view TaskRecord::nextOccurrenceUid() const {
    return field(record_, key::nextOccurrenceUid);
}

TaskStatus TaskRecord::status() const {
    return statusFromText(field(record_, key::taskStatus));
}

std::vector<std::string_view> TaskRecord::tags() const {
    std::vector<std::string_view> out;
    if (const Value* tags = tagsValue(); tags != nullptr && tags->isArray())
        for (const Value& tag : *tags->array())
            out.push_back(tag.stringOr(""));
    return out;
}

std::vector<std::string_view> TaskRecord::edited() const {
    std::vector<std::string_view> out;
    if (const Value* words = record_.get(key::edited); words != nullptr && words->isArray())
        for (const Value& word : *words->array())
            out.push_back(word.stringOr(""));
    return out;
}

namespace {

// What both kinds of record hold beyond the six keys of the first agents.
void setFidelityFields(Dict& record, TaskRecord::Fields& fields) {
    // hasDueTime is written only when known, as a flag word. Priority is always written and
    // defaults to "N", while notes are written only when there are some. Priority and notes are
    // moved out of fields, so the caller must not read them afterwards.
    if (fields.hasDueTime)
        record.set(std::string(key::hasDueTime),
                   std::string(*fields.hasDueTime ? flag::yes : flag::no));
    record.set(std::string(key::taskPriority), std::move(fields.priority));
    if (!fields.notes.empty())
        record.set(std::string(key::taskNotes), std::move(fields.notes));
}

} // namespace

// The series id and status OK mark a record in step with the service. A repeat rule is stored only
// for a repeating series.
Value TaskRecord::fromService(std::string seriesId, Fields fields) {
    Dict record{
        {std::string(key::taskSeriesId), std::move(seriesId)},
        {std::string(key::taskName), std::move(fields.name)},
        {std::string(key::taskStatus), statusText(TaskStatus::Ok)},
        {std::string(key::tags), std::move(fields.tags)},
        {std::string(key::taskCompletion), std::move(fields.completion)},
        {std::string(key::taskDueDate), std::move(fields.dueDate)},
    };
    setFidelityFields(record, fields);
    if (!fields.rrule.empty())
        record.set(std::string(key::rrule), std::move(fields.rrule));
    return record;
}

// A calendar record carries the calendar UID and status ADD but no series id or repeat rule.
Value TaskRecord::fromCalendar(std::string calendarUid, Fields fields) {
    Dict record{
        {std::string(key::taskName), std::move(fields.name)},
        {std::string(key::tags), std::move(fields.tags)},
        {std::string(key::taskCompletion), std::move(fields.completion)},
        {std::string(key::taskDueDate), std::move(fields.dueDate)},
        {std::string(key::taskUid), std::move(calendarUid)},
        {std::string(key::taskStatus), statusText(TaskStatus::Add)},
    };
    setFidelityFields(record, fields);
    return record;
}

void TaskRecord::setStatus(Dict& record, TaskStatus status) {
    record.set(std::string(key::taskStatus), statusText(status));
}

void TaskRecord::markEdited(Dict& record, std::string_view word) {
    Value* words = record.find(key::edited);
    // A missing key, or one holding anything other than an array, is replaced by a one-word array.
    if (words == nullptr || !words->isArray()) {
        record.set(std::string(key::edited), Array{std::string(word)});
        return;
    }
    // A word already present leaves the list as it is, so marking twice keeps one entry.
    for (const Value& existing : *words->array())
        if (existing.stringOr("") == word)
            return;
    words->array()->push_back(std::string(word));
}

void TaskRecord::unmarkEdited(Dict& record, std::string_view word) {
    Value* words = record.find(key::edited);
    if (words == nullptr || !words->isArray())
        return;
    Array& list = *words->array();
    // Every copy of word is removed. An emptied list takes its key away, so a record with nothing
    // left to send has no "edited" key at all.
    std::erase_if(list, [&](const Value& v) { return v.stringOr("") == word; });
    if (list.empty())
        record.erase(key::edited);
}

StatusChange TaskRecord::applyEvent(Dict& record, TaskEvent event) {
    const Value* status = record.find(key::taskStatus);
    // A record without a status reads as Other, and the table's "other" column then decides the
    // change. Only a Set is stored here.
    const StatusChange change =
        statusChange(statusFromText(status != nullptr ? status->stringOr("") : ""), event);
    if (change.action == StatusAction::Set)
        setStatus(record, change.status);
    return change;
}

} // namespace corvane
