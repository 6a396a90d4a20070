/*
 * Sends one task request to the service and takes in its answer. send fetches a fresh timeline,
 * lets the caller check once more, then sends what the builder makes of token and timeline.
 * successfulAnswer pulls the series and task ids from an accepted reply. adopt turns the uploaded
 * record into one the service holds, marking what must still follow. rekey builds the database
 * change that moves a record to the key the service gave it.
 */
#include "TaskUpload.h"

#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "service/GetTimeline.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

namespace corvane {

TaskUpload::Result TaskUpload::send(AgentContext& context, const Builder& build,
                                    const std::function<bool()>& beforeSending) {
    const std::string token(context.service.authToken());
    std::optional<std::string> timeline = GetTimeline(context.service).getTL(token);
    if (!timeline || timeline->empty()) {
        // A request without a timeline can only be refused; it waits for
        // the next cycle instead.
        Log::line("no timeline from RTM; the change waits for the next sync");
        return {Outcome::NoTimeline, RtmReply()};
    }
    if (beforeSending && !beforeSending())
        return {Outcome::NotSent, RtmReply()};
    RtmReply reply = context.service.send(build(token, *timeline));
    // Sent only means an answer arrived; whether the service took the request is for
    // successfulAnswer to tell.
    const Outcome outcome = reply.transferred() ? Outcome::Sent : Outcome::TransferFailed;
    return {outcome, std::move(reply)};
}

std::optional<TaskUpload::Answer> TaskUpload::successfulAnswer(const RtmReply& reply) {
    if (!reply.isOk())
        return std::nullopt;
    // Only the first series and its first task are read; an answer whose series or task id is
    // missing or empty counts as unsuccessful.
    const QVJsonNode* series = ServiceReply::first(reply.at("rsp.list.taskseries"));
    if (series == nullptr)
        return std::nullopt;
    const QVJsonNode* task = ServiceReply::first(series->get("task"));
    if (task == nullptr)
        return std::nullopt;
    Answer answer{ServiceReply::text(*series, "id"), ServiceReply::text(*task, "id"),
                  ServiceReply::text(*series, "name"), ServiceReply::text(*task, "completed")};
    if (answer.taskSeriesId.empty() || answer.taskId.empty())
        return std::nullopt;
    return answer;
}

void TaskUpload::adopt(Dict& record, const std::string& taskSeriesId) {
    record.set(std::string(key::taskSeriesId), taskSeriesId);
    record.erase(key::addSent);
    // The add carried the name alone; what else the calendar task has
    // follows with its own requests.
    const Value* tags = record.find(key::tags);
    if (tags != nullptr && tags->isArray() && !tags->array()->empty())
        TaskRecord::markEdited(record, edited::tags);
    const Value* due = record.find(key::taskDueDate);
    if (due != nullptr && !due->stringOr("").empty())
        TaskRecord::markEdited(record, edited::due);
    const Value* priority = record.find(key::taskPriority);
    // Only priorities 1, 2 and 3 are sent after the add; any other value, an empty one included,
    // is not marked.
    const std::string_view level = priority != nullptr ? priority->stringOr("") : "";
    if (level == "1" || level == "2" || level == "3")
        TaskRecord::markEdited(record, edited::priority);
    const Value* completion = record.find(key::taskCompletion);
    if (completion != nullptr && completion->stringOr("") == completedInCalendar)
        TaskRecord::markEdited(record, edited::completion);
    // The event depends on whether the record carries any edited marks, whether made here or
    // earlier, since any mark leaves work for the service.
    TaskRecord::applyEvent(record, record.find(key::edited) != nullptr
                                       ? TaskEvent::ServiceMadeTaskToFinish
                                       : TaskEvent::ServiceMadeTask);
}

UploadRecords::Change TaskUpload::rekey(std::string listId, std::string oldKey, std::string newKey,
                                        std::function<void(Dict&)> change) {
    return [listId = std::move(listId), oldKey = std::move(oldKey), newKey = std::move(newKey),
            change = std::move(change)](Value& root) {
        Dict* tasks = tasksAt(root, listId);
        Value* record = tasks != nullptr ? tasks->find(oldKey) : nullptr;
        // A record that is gone or not a dict means the outcome no longer applies; false tells the
        // caller nothing changed.
        if (record == nullptr || !record->isDict())
            return false;
        // The change works on the record while it is out of the tree; the old key is erased before
        // the new one is set, so with equal keys the record stays in place.
        Value updated = std::move(*record);
        change(*updated.dict());
        tasks->erase(oldKey);
        tasks->set(newKey, std::move(updated));
        return true;
    };
}

} // namespace corvane
