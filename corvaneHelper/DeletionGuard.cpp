/*
 * Counts, per list, the pending deletions of tasks the service has, and holds a list's unconfirmed
 * deletions when they look like a mass deletion. holdMassDeletions marks the held records with
 * heldKey, maySend filters the upload against the returned set, waiting reports what still needs
 * the user, confirmAll adds confirmedKey to every waiting record, and dropHeldDeletion removes
 * both marks for a task that came back. Both marks are fields of the task records themselves, so a
 * hold stays in the database from one cycle to the next.
 */
#include "DeletionGuard.h"

#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"

namespace corvane {

namespace {

bool isDeletion(const Value& record) {
    return TaskRecord(record).status() == TaskStatus::Delete;
}

// A deletion that would reach the service: one of a task it has.
bool goesToService(const Value& record) {
    return isDeletion(record) && !TaskRecord(record).seriesId().empty();
}

bool confirmed(const Value& record) {
    // Only presence matters: any value stored under confirmedKey confirms the record.
    return record.get(DeletionGuard::confirmedKey) != nullptr;
}

// Held, and neither confirmed nor taken back yet.
bool waitsForUser(const Value& record) {
    return isDeletion(record) && record.get(DeletionGuard::heldKey) != nullptr &&
           !confirmed(record);
}

} // namespace

// The tasks count includes every record with a series id, whatever its status, so deletions are
// weighed against all of the list's tasks at the service; lists without a tasks dict, or without
// an unconfirmed deletion, are left out, and a missing name becomes "".
std::vector<DeletionGuard::ListDeletions> DeletionGuard::count(const Value& root) {
    std::vector<ListDeletions> out;
    forEachList(root, [&](const Member& list) {
        const Dict* tasks = tasksIn(list.value);
        if (tasks == nullptr)
            return;
        const std::string* name = ListRecord(list.value).name();
        ListDeletions one{list.key, name != nullptr ? *name : std::string()};
        for (const Member& task : *tasks) {
            if (!TaskRecord(task.value).seriesId().empty())
                ++one.tasks;
            if (goesToService(task.value) && !confirmed(task.value))
                ++one.deletions;
        }
        if (one.deletions > 0)
            out.push_back(std::move(one));
    });
    return out;
}

// Deleting the only task of a list is an everyday thing, deleting all of
// several is not.
bool DeletionGuard::trips(const ListDeletions& list) {
    // Examples: 2 of 2 trips wholeList, 1 of 1 does not; 10 of 40 trips many (4 × 10 = 40 ≥ 40),
    // 10 of 41 does not, and 9 of 30 trips neither.
    const bool wholeList = list.deletions >= 2 && list.deletions >= list.tasks;
    const bool many = list.deletions >= 10 && 4 * list.deletions >= list.tasks;
    return wholeList || many;
}

std::set<std::string> DeletionGuard::heldLists(const Value& root) {
    std::set<std::string> held;
    for (const ListDeletions& list : count(root))
        if (trips(list))
            held.insert(list.listId);
    return held;
}

std::set<std::string> DeletionGuard::holdMassDeletions(ProgramDatabase& database) {
    // The lists are decided on a read snapshot with the same rule as heldLists, before the update
    // marks anything.
    const std::vector<ListDeletions> counts = count(*database.read());
    std::set<std::string> held;
    for (const ListDeletions& list : counts)
        if (trips(list))
            held.insert(list.listId);
    if (held.empty())
        return held;
    int newlyHeld = 0;
    database.update([&](Value& root) {
        // Reset inside the callback, so the count reflects the last run of it rather than adding
        // up runs.
        newlyHeld = 0;
        forEachTask(root, [&](const Member& list, Member& task) {
            if (held.count(list.key) != 0 && goesToService(task.value) && !confirmed(task.value) &&
                task.value.get(heldKey) == nullptr) {
                task.value.dict()->set(std::string(heldKey), flag::yes);
                ++newlyHeld;
            }
        });
        return newlyHeld > 0;
    });
    // The log names every held list with its counts from before the update, for example 12 of 30
    // in "Work", including lists whose records were all held in an earlier cycle.
    if (newlyHeld > 0) {
        std::string what;
        for (const ListDeletions& list : counts)
            if (held.count(list.listId) != 0)
                what += (what.empty() ? "" : ", ") + std::to_string(list.deletions) + " of " +
                        std::to_string(list.tasks) + " in \"" + list.listName + "\"";
        Log::line("holding the deletion of many tasks at RTM (" + what +
                  "): they are sent once confirmed with corvaneHelper --confirm-deletions, and "
                  "dropped if the tasks come back in the calendar");
    }
    // The whole held set is returned even when nothing was newly marked, so already held lists
    // stay filtered.
    return held;
}

bool DeletionGuard::maySend(const Value& record, const std::string& listId,
                            const std::set<std::string>& held) {
    // A list outside held sends freely; inside a held list only a confirmed record may go.
    return held.count(listId) == 0 || confirmed(record);
}

std::vector<SyncOutcome::HeldDeletions> DeletionGuard::waiting(const Value& root) {
    std::vector<SyncOutcome::HeldDeletions> out;
    forEachList(root, [&](const Member& list) {
        const Dict* tasks = tasksIn(list.value);
        if (tasks == nullptr)
            return;
        int count = 0;
        for (const Member& task : *tasks)
            count += waitsForUser(task.value) ? 1 : 0;
        if (count == 0)
            return;
        const std::string* name = ListRecord(list.value).name();
        out.push_back({list.key, name != nullptr ? *name : std::string(), count});
    });
    return out;
}

// Only held, unconfirmed deletions get confirmedKey; a second call right after the first finds
// none and returns 0.
int DeletionGuard::confirmAll(ProgramDatabase& database) {
    int confirmedNow = 0;
    database.update([&](Value& root) {
        confirmedNow = 0;
        forEachTask(root, [&](const Member&, Member& task) {
            if (waitsForUser(task.value)) {
                task.value.dict()->set(std::string(confirmedKey), flag::yes);
                ++confirmedNow;
            }
        });
        return confirmedNow > 0;
    });
    return confirmedNow;
}

bool DeletionGuard::dropHeldDeletion(Dict& record) {
    const Value* status = record.find(key::taskStatus);
    if (record.find(heldKey) == nullptr || status == nullptr ||
        statusFromText(status->stringOr("")) != TaskStatus::Delete)
        return false;
    const Value* completion = record.find(key::taskCompletion);
    // A completion made in the calendar that had not been sent yet brings the status back to
    // Update rather than Ok, so the record still has a change to send.
    const bool completionPending =
        completion != nullptr && completion->stringOr("") == completedInCalendar;
    TaskRecord::setStatus(record, completionPending ? TaskStatus::Update : TaskStatus::Ok);
    // Both marks go, so a later deletion of the same task is judged afresh by trips.
    record.erase(heldKey);
    record.erase(confirmedKey);
    return true;
}

} // namespace corvane
