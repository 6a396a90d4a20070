#include "DeleteTaskFromRTM.h"

#include "TaskUpload.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/ServiceReply.h"

namespace corvane {

void DeleteTaskFromRTM::deleteTask(const Value& job) {
    const std::string listId = ServiceReply::text(job, "list_id");
    const std::string key = ServiceReply::text(job, "task_id");
    const TaskIds ids{listId, ServiceReply::text(job, "taskseries_id"), key};
    TaskUpload::Result result =
        TaskUpload::send(context_, [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::deleteTask(token, ids, timeline);
        });
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    if (!result.reply.isOk())
        return;
    const QVJsonNode* series = ServiceReply::first(result.reply.at("rsp.list.taskseries"));
    Log::line("Task successfully deleted from RTM: " +
              (series != nullptr ? ServiceReply::text(*series, "name") : std::string()));
    context_.database.update([&](Value& root) {
        Value* tasks = mutableValueAtPath(root, {"lists", listId, "tasks"});
        return tasks != nullptr && tasks->isDict() && tasks->dict()->erase(key);
    });
}

} // namespace corvane
