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
void dropUnsentDeletion(UploadRecords& records, const PendingChange& change) {
    Log::line("dropping deletion of a task never sent to RTM: " + change.name);
    records.record([listId = change.listId, taskId = change.taskId](Value& root) {
        Dict* tasks = tasksAt(root, listId);
        const Value* current = tasks != nullptr ? tasks->find(taskId) : nullptr;
        if (current == nullptr ||
            statusChange(TaskRecord(*current).status(), TaskEvent::DeletionNeverSent).action !=
                StatusAction::Remove)
            return false;
        return tasks->erase(taskId);
    });
}

// Asked of the record as it is now: answers written meanwhile may have
// changed or removed it.
bool maySend(ProgramDatabase& database, const PendingChange& change,
             const std::set<std::string>& held) {
    const std::shared_ptr<const Value> root = database.read();
    const Value* record = taskAt(*root, change.listId, change.taskId);
    return record != nullptr && DeletionGuard::maySend(*record, change.listId, held);
}

} // namespace

void CheckLocalDBForChanges::checkLocalDBForChanges() {
    // Many deletions at once wait for the user's word (DeletionGuard).
    const std::set<std::string> held = DeletionGuard::holdMassDeletions(context_.database);
    // Taken from one read, which is let go before the answers are written (a
    // batch at a time, and what waits when the walk ends as it ends): a write
    // changes the tree in place when no one holds it, instead of copying it.
    const std::vector<PendingChange> pending = PendingChange::in(*context_.database.read());
    UploadRecords records(context_.database);
    for (const PendingChange& change : pending) {
        switch (change.status) {
        case TaskStatus::Delete:
            if (change.seriesId.empty()) {
                dropUnsentDeletion(records, change);
                continue;
            }
            if (!maySend(context_.database, change, held))
                continue;
            Log::line("deleting task...");
            DeleteTaskFromRTM(context_, records).deleteTask(change);
            break;
        case TaskStatus::Update:
            if (!change.completion)
                continue;
            Log::line("completing task...");
            CompleteTaskInRTM(context_, records).completeTask(change);
            break;
        case TaskStatus::Add:
            if (change.addSent) {
                // Sent before without a known outcome: the task download
                // finds out whether the service made it.
                Log::line("not adding again a task RTM may already have: " + change.name);
                continue;
            }
            if (AddTaskToRTM(context_, records).nameTooLong(change))
                continue;
            Log::line("adding task...");
            // Tags, due and completion of a task just added go right after it.
            if (const auto added = AddTaskToRTM(context_, records).addTask(change);
                added && added->status == TaskStatus::Edit)
                EditTaskInRTM(context_, records).editTask(*added);
            break;
        case TaskStatus::Edit:
            Log::line("changing task...");
            EditTaskInRTM(context_, records).editTask(change);
            break;
        case TaskStatus::Ok:
        case TaskStatus::Other:
            break;
        }
    }
}

} // namespace corvane
