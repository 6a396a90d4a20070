#include "CompleteTaskInRTM.h"

#include "TaskUpload.h"
#include "service/ServiceReply.h"

namespace corvane {

void CompleteTaskInRTM::completeTask(const Value& job) {
    const std::string listId = ServiceReply::text(job, "list_id");
    const std::string key = ServiceReply::text(job, "task_id");
    const TaskIds ids{listId, ServiceReply::text(job, "taskseries_id"), key};
    TaskUpload::Result result =
        TaskUpload::send(context_, [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::completeTask(token, ids, timeline);
        });
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer)
        return;
    TaskUpload::rekey(context_, listId, key, answer->taskId, [&](Dict& record) {
        record.set("task_date_of_completion", answer->completed);
        record.set("taskseries_id", answer->taskSeriesId);
        record.set("task_status", "OK");
    });
}

} // namespace corvane
