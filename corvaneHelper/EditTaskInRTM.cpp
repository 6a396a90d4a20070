#include "EditTaskInRTM.h"

#include "CalendarDateText.h"
#include "TaskUpload.h"
#include "database/DatabaseKeys.h"
#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "service/ServiceReply.h"

#include <algorithm>

namespace corvane {

namespace {

// A move goes first, so that the other requests name the list the series is
// then in. Completion goes last: completing a repeating task makes its next
// occurrence, which should carry the other changes already.
constexpr std::string_view order[] = {edited::list, edited::name,     edited::tags,
                                      edited::due,  edited::priority, edited::completion};

// The service's "Cannot move task.": the series is in the list it was to go
// to already, as after a move whose answer was lost.
constexpr std::string_view alreadyInThatList = "4010";

// Whether the record still holds the value that was sent for word; a newer
// edit made meanwhile keeps its mark and goes at the next sync.
bool stillAsSent(const Value& record, const PendingChange& sent, std::string_view word) {
    const TaskRecord now(record);
    if (word == edited::name)
        return now.name() == sent.name;
    if (word == edited::tags) {
        const std::vector<std::string_view> tags = now.tags();
        return std::equal(tags.begin(), tags.end(), sent.tags.begin(), sent.tags.end());
    }
    if (word == edited::due)
        return now.dueDate() == sent.dueDate && now.hasDueTime() == sent.hasDueTime;
    if (word == edited::priority)
        return now.priority() == sent.priority;
    if (word == edited::completion)
        return now.isCompleted() == (sent.completion && !sent.completion->empty());
    if (word == edited::list)
        return now.movedFrom() == sent.movedFrom;
    return true;
}

} // namespace

std::optional<ServiceDue> EditTaskInRTM::dueToSend(std::string_view recordDue,
                                                   std::optional<bool> hasDueTime) {
    if (recordDue.empty())
        return ServiceDue{};
    const std::optional<std::time_t> instant = CalendarDateText::parse(recordDue);
    if (!instant)
        return std::nullopt;
    const std::optional<CivilTime> local = ZonedTime::civil(*instant, "");
    if (!local)
        return std::nullopt;
    CalendarDue due;
    // A record of an earlier agent does not say whether the calendar's due
    // was a day: local midnight stands for one.
    const bool isDate =
        hasDueTime ? !*hasDueTime : local->hour == 0 && local->minute == 0 && local->second == 0;
    if (isDate) {
        due.form = CalendarDue::Form::Date;
        due.time = {local->year, local->month, local->day, 0, 0, 0};
    } else {
        const std::optional<CivilTime> utc = ZonedTime::civil(*instant, "UTC");
        if (!utc)
            return std::nullopt;
        due.form = CalendarDue::Form::Utc;
        due.time = *utc;
    }
    DueDate::ForService out = DueDate::forService(due, "");
    if (!out.error.empty())
        return std::nullopt;
    return out.due;
}

void EditTaskInRTM::settle(const PendingChange& change, std::string_view word,
                           const std::string& completed) {
    records_.record([change, word, completed](Value& root) {
        Value* record = taskAt(root, change.listId, change.taskId);
        if (record == nullptr || !record->isDict() ||
            TaskRecord(*record).status() != TaskStatus::Edit || !stillAsSent(*record, change, word))
            return false;
        Dict& fields = *record->dict();
        if (!completed.empty())
            fields.set(std::string(key::taskCompletion), completed);
        if (word == edited::list)
            fields.erase(key::movedFrom);
        TaskRecord::unmarkEdited(fields, word);
        if (TaskRecord(*record).edited().empty() &&
            TaskRecord::applyEvent(fields, TaskEvent::ServiceTookEdits).action == StatusAction::Set)
            // The export shows the record's tags from now on.
            fields.erase(key::tagsShown);
        return true;
    });
}

bool EditTaskInRTM::send(const PendingChange& change, std::string_view word) {
    const TaskIds ids{change.listId, change.seriesId, change.taskId};
    const bool complete = change.completion && !change.completion->empty();
    const std::optional<ServiceDue> due = word == edited::due
                                              ? dueToSend(change.dueDate, change.hasDueTime)
                                              : std::optional<ServiceDue>();
    if (word == edited::list && (change.movedFrom.empty() || change.movedFrom == change.listId)) {
        // Nowhere to move from: the mark goes.
        settle(change, word, {});
        return true;
    }
    if (word == edited::due && !due) {
        // Nothing sensible to send: the mark goes, the service's due stays.
        Log::line("the due of \"" + change.name + "\" is not a date: " + change.dueDate);
        settle(change, word, {});
        return true;
    }
    TaskUpload::Result result = TaskUpload::send(context_, [&](const std::string& token,
                                                               const std::string& timeline) {
        if (word == edited::list)
            return ServiceRequest::moveTo(token, {change.movedFrom, change.seriesId, change.taskId},
                                          change.listId, timeline);
        if (word == edited::name)
            return ServiceRequest::setName(token, ids, change.name, timeline);
        if (word == edited::tags)
            return ServiceRequest::setTags(token, ids, change.tags, timeline);
        if (word == edited::due)
            return ServiceRequest::setDueDate(token, ids, due->due, due->hasDueTime, timeline);
        if (word == edited::priority)
            return ServiceRequest::setPriority(token, ids, change.priority, timeline);
        return complete ? ServiceRequest::completeTask(token, ids, timeline)
                        : ServiceRequest::uncompleteTask(token, ids, timeline);
    });
    if (result.outcome != TaskUpload::Outcome::Sent)
        return false;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    const auto error = result.reply.serviceError();
    if (!answer && word == edited::list && error && error->code == alreadyInThatList) {
        Log::line("task already in its new list at RTM: " + change.name);
        settle(change, word, {});
        return true;
    }
    if (!answer) {
        Log::line("RTM did not take the " + std::string(word) + " of \"" + change.name + "\"" +
                  (error ? " (" + error->code + " " + error->message + ")" : "") +
                  "; it is sent again at the next sync");
        return false;
    }
    Log::line("task changed in RTM (" + std::string(word) + "): " + answer->name);
    settle(change, word, word == edited::completion && complete ? answer->completed : "");
    return true;
}

void EditTaskInRTM::editTask(const PendingChange& change) {
    for (const std::string_view word : order)
        if (std::find(change.edited.begin(), change.edited.end(), word) != change.edited.end())
            if (!send(change, word))
                return;
    if (change.edited.empty())
        // Nothing listed (an older program's record): nothing to send.
        records_.record([listId = change.listId, taskId = change.taskId](Value& root) {
            Value* record = taskAt(root, listId, taskId);
            return record != nullptr && record->isDict() &&
                   TaskRecord::applyEvent(*record->dict(), TaskEvent::ServiceTookEdits).action ==
                       StatusAction::Set;
        });
}

} // namespace corvane
