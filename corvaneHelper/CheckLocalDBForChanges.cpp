#include "CheckLocalDBForChanges.h"

#include "AddTaskToRTM.h"
#include "CompleteTaskInRTM.h"
#include "DeleteTaskFromRTM.h"
#include "TaskUpload.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"

namespace corvane {

namespace {

std::string_view field(const Value& entry, std::string_view key) {
    const Value* v = entry.get(key);
    return v != nullptr ? v->stringOr("") : std::string_view();
}

// A deletion of a task the service never had: nothing to send, and the
// service could only refuse it, leaving it pending for good.
void dropUnsentDeletion(ProgramDatabase& database, const std::string& listId,
                        const std::string& taskKey, const Value& entry) {
    Log::line("dropping deletion of a task never sent to RTM: " +
              std::string(field(entry, "task_name")));
    database.update([&](Value& root) {
        Value* tasks = mutableValueAtPath(root, {"lists", listId, "tasks"});
        if (tasks == nullptr || !tasks->isDict())
            return false;
        const Value* current = tasks->dict()->find(taskKey);
        if (current == nullptr || field(*current, "task_status") != "DELETE")
            return false;
        return tasks->dict()->erase(taskKey);
    });
}

} // namespace

void CheckLocalDBForChanges::checkLocalDBForChanges() {
    // The walk runs over this snapshot while the uploads change the file.
    std::shared_ptr<const Value> root = context_.database.read();
    const Value* lists = root->get("lists");
    if (lists == nullptr || !lists->isDict())
        return;
    for (const Member& list : *lists->dict()) {
        const Value* tasks = list.value.get("tasks");
        if (tasks == nullptr || !tasks->isDict())
            continue;
        for (const Member& entry : *tasks->dict()) {
            const std::string_view status = field(entry.value, "task_status");
            Value job = entry.value;
            if (!job.isDict())
                continue;
            job.dict()->set("list_id", list.key);
            if (status == "DELETE") {
                if (field(entry.value, "taskseries_id").empty()) {
                    dropUnsentDeletion(context_.database, list.key, entry.key, entry.value);
                    continue;
                }
                Log::line("deleting task...");
                job.dict()->set("task_id", entry.key);
                DeleteTaskFromRTM(context_).deleteTask(job);
            } else if (status == "UPDATE") {
                if (entry.value.get("task_date_of_completion") == nullptr)
                    continue;
                Log::line("completing task...");
                job.dict()->set("task_id", entry.key);
                CompleteTaskInRTM(context_).completeTask(job);
            } else if (status == "ADD") {
                if (entry.value.get(TaskUpload::addSentKey) != nullptr) {
                    // Sent before without a known outcome: the task download
                    // finds out whether the service made it.
                    Log::line("not adding again a task RTM may already have: " +
                              std::string(field(entry.value, "task_name")));
                    continue;
                }
                Log::line("adding task...");
                job.dict()->set("task_id", entry.key);
                AddTaskToRTM(context_).addTask(job);
            }
        }
    }
}

} // namespace corvane
