#include "CheckLocalDBForChanges.h"

#include "AddTaskToRTM.h"
#include "CompleteTaskInRTM.h"
#include "DeleteTaskFromRTM.h"
#include "DeletionGuard.h"
#include "EditTaskInRTM.h"
#include "database/DatabaseWalk.h"
#include "database/PendingChange.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"

namespace corvane {

namespace {

// A deletion of a task the service never had: nothing to send, and the
// service could only refuse it, leaving it pending for good.
void dropUnsentDeletion(ProgramDatabase& database, const PendingChange& change) {
    Log::line("dropping deletion of a task never sent to RTM: " + change.name);
    database.update([&](Value& root) {
        Dict* tasks = tasksAt(root, change.listId);
        const Value* current = tasks != nullptr ? tasks->find(change.taskId) : nullptr;
        if (current == nullptr ||
            statusChange(TaskRecord(*current).status(), TaskEvent::DeletionNeverSent).action !=
                StatusAction::Remove)
            return false;
        return tasks->erase(change.taskId);
    });
}

// Tags, due and completion of a task just added go right after it.
void finishAdd(AgentContext& context, const std::string& listId, const std::string& key) {
    const std::shared_ptr<const Value> root = context.database.read();
    const Value* record = taskAt(*root, listId, key);
    if (record != nullptr && record->isDict() && TaskRecord(*record).status() == TaskStatus::Edit)
        EditTaskInRTM(context).editTask(PendingChange::of(listId, key, *record));
}

} // namespace

void CheckLocalDBForChanges::checkLocalDBForChanges() {
    // Many deletions at once wait for the user's word (DeletionGuard).
    const std::set<std::string> held = DeletionGuard::holdMassDeletions(context_.database);
    // Taken from one read; the uploads then change the file record by record.
    const std::shared_ptr<const Value> root = context_.database.read();
    for (const PendingChange& change : PendingChange::in(*root)) {
        switch (change.status) {
        case TaskStatus::Delete:
            if (change.seriesId.empty()) {
                dropUnsentDeletion(context_.database, change);
                continue;
            }
            if (!DeletionGuard::maySend(*taskAt(*root, change.listId, change.taskId), change.listId,
                                        held))
                continue;
            Log::line("deleting task...");
            DeleteTaskFromRTM(context_).deleteTask(change);
            break;
        case TaskStatus::Update:
            if (!change.completion)
                continue;
            Log::line("completing task...");
            CompleteTaskInRTM(context_).completeTask(change);
            break;
        case TaskStatus::Add:
            if (change.addSent) {
                // Sent before without a known outcome: the task download
                // finds out whether the service made it.
                Log::line("not adding again a task RTM may already have: " + change.name);
                continue;
            }
            if (AddTaskToRTM(context_).nameTooLong(change))
                continue;
            Log::line("adding task...");
            if (const auto key = AddTaskToRTM(context_).addTask(change))
                finishAdd(context_, change.listId, *key);
            break;
        case TaskStatus::Edit:
            Log::line("changing task...");
            EditTaskInRTM(context_).editTask(change);
            break;
        case TaskStatus::Ok:
        case TaskStatus::Other:
            break;
        }
    }
}

} // namespace corvane
