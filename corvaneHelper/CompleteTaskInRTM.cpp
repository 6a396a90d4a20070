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
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer)
        return;
    TaskUpload::rekey(context_, change.listId, change.taskId, answer->taskId, [&](Dict& record) {
        record.set(std::string(key::taskCompletion), answer->completed);
        record.set(std::string(key::taskSeriesId), answer->taskSeriesId);
        TaskRecord::applyEvent(record, TaskEvent::ServiceCompletedTask);
    });
}

} // namespace corvane
