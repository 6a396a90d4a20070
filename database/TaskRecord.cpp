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

Value TaskRecord::fromService(std::string seriesId, Fields fields) {
    Value record = Dict{
        {std::string(key::taskSeriesId), std::move(seriesId)},
        {std::string(key::taskName), std::move(fields.name)},
        {std::string(key::taskStatus), statusText(TaskStatus::Ok)},
        {std::string(key::tags), std::move(fields.tags)},
        {std::string(key::taskCompletion), std::move(fields.completion)},
        {std::string(key::taskDueDate), std::move(fields.dueDate)},
    };
    if (!fields.rrule.empty())
        record.dict()->set(std::string(key::rrule), std::move(fields.rrule));
    return record;
}

Value TaskRecord::fromCalendar(std::string calendarUid, Fields fields) {
    return Dict{
        {std::string(key::taskName), std::move(fields.name)},
        {std::string(key::tags), std::move(fields.tags)},
        {std::string(key::taskCompletion), std::move(fields.completion)},
        {std::string(key::taskDueDate), std::move(fields.dueDate)},
        {std::string(key::taskUid), std::move(calendarUid)},
        {std::string(key::taskStatus), statusText(TaskStatus::Add)},
    };
}

void TaskRecord::setStatus(Dict& record, TaskStatus status) {
    record.set(std::string(key::taskStatus), statusText(status));
}

void TaskRecord::markEdited(Dict& record, std::string_view word) {
    Value* words = record.find(key::edited);
    if (words == nullptr || !words->isArray()) {
        record.set(std::string(key::edited), Array{std::string(word)});
        return;
    }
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
    std::erase_if(list, [&](const Value& v) { return v.stringOr("") == word; });
    if (list.empty())
        record.erase(key::edited);
}

StatusChange TaskRecord::applyEvent(Dict& record, TaskEvent event) {
    const Value* status = record.find(key::taskStatus);
    const StatusChange change =
        statusChange(statusFromText(status != nullptr ? status->stringOr("") : ""), event);
    if (change.action == StatusAction::Set)
        setStatus(record, change.status);
    return change;
}

} // namespace corvane
