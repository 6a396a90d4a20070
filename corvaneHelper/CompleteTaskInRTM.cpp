/*
 * Sends the completion of a pending change to the service and, on a successful answer, records
 * what the service returned against the task id given in the answer.
 */
#include "CompleteTaskInRTM.h"

#include "TaskUpload.h"
#include "database/DatabaseKeys.h"
#include "database/TaskRecord.h"

namespace corvane {

void CompleteTaskInRTM::completeTask(const PendingChange& change) {
    const TaskIds ids{change.listId, change.seriesId, change.taskId};
    TaskUpload::Result result =
        TaskUpload::send(context_, [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::completeTask(token, ids, timeline);
        });
    // Any outcome but Sent, or an answer that does not read as a success, leaves the record as it
    // was.
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer)
        return;
    // The callback stores the service's completion value and series id, then applies
    // ServiceCompletedTask to the record's status.
    records_.record(TaskUpload::rekey(
        change.listId, change.taskId, answer->taskId,
        [completed = answer->completed, seriesId = answer->taskSeriesId](Dict& record) {
            record.set(std::string(key::taskCompletion), completed);
            record.set(std::string(key::taskSeriesId), seriesId);
            TaskRecord::applyEvent(record, TaskEvent::ServiceCompletedTask);
        }));
}

} // namespace corvane
