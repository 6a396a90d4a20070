/*
 * Sends a pending deletion to the service through TaskUpload and, only when the reply is a
 * success, removes the task's record through UploadRecords. A request that was not sent, or a
 * reply that is not a success, returns at once and leaves the record unchanged.
 */
#include "DeleteTaskFromRTM.h"

#include "TaskUpload.h"
#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "service/ServiceReply.h"

namespace corvane {

void DeleteTaskFromRTM::deleteTask(const PendingChange& change) {
    const TaskIds ids{change.listId, change.seriesId, change.taskId};
    TaskUpload::Result result =
        TaskUpload::send(context_, [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::deleteTask(token, ids, timeline);
        });
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    if (!result.reply.isOk())
        return;
    // The reply's first task series only supplies the name for the log line; a success reply
    // without one still leads to the record being removed, with an empty name logged.
    const QVJsonNode* series = ServiceReply::first(result.reply.at("rsp.list.taskseries"));
    Log::line("Task successfully deleted from RTM: " +
              (series != nullptr ? ServiceReply::text(*series, "name") : std::string()));
    // The list and task are looked up again inside the callback, and the record is erased only
    // when its current status maps ServiceDeletedTask to Remove; a missing record or any other
    // status leaves the root unchanged and the callback returns false.
    records_.record([listId = change.listId, taskId = change.taskId](Value& root) {
        Dict* tasks = tasksAt(root, listId);
        const Value* current = tasks != nullptr ? tasks->find(taskId) : nullptr;
        return current != nullptr &&
               statusChange(TaskRecord(*current).status(), TaskEvent::ServiceDeletedTask).action ==
                   StatusAction::Remove &&
               tasks->erase(taskId);
    });
}

} // namespace corvane
