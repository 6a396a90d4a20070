#include "DeletionGuard.h"

#include "database/ProgramDatabase.h"
#include "platform/Log.h"

namespace corvane {

namespace {

std::string_view text(const Value& record, std::string_view key) {
    const Value* v = record.get(key);
    return v != nullptr ? v->stringOr("") : std::string_view();
}

bool isDeletion(const Value& record) {
    return text(record, "task_status") == "DELETE";
}

// A deletion that would reach the service: one of a task it has.
bool goesToService(const Value& record) {
    return isDeletion(record) && !text(record, "taskseries_id").empty();
}

bool confirmed(const Value& record) {
    return record.get(DeletionGuard::confirmedKey) != nullptr;
}

} // namespace

std::vector<DeletionGuard::ListDeletions> DeletionGuard::count(const Value& root) {
    std::vector<ListDeletions> out;
    const Value* lists = root.get("lists");
    if (lists == nullptr || !lists->isDict())
        return out;
    for (const Member& list : *lists->dict()) {
        const Value* tasks = list.value.get("tasks");
        if (tasks == nullptr || !tasks->isDict())
            continue;
        ListDeletions one{list.key, std::string(text(list.value, "list_name"))};
        for (const Member& task : *tasks->dict()) {
            if (!text(task.value, "taskseries_id").empty())
                ++one.tasks;
            if (goesToService(task.value) && !confirmed(task.value))
                ++one.deletions;
        }
        if (one.deletions > 0)
            out.push_back(std::move(one));
    }
    return out;
}

// Deleting the only task of a list is an everyday thing, deleting all of
// several is not.
bool DeletionGuard::trips(const ListDeletions& list) {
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
    const std::vector<ListDeletions> counts = count(*database.read());
    std::set<std::string> held;
    for (const ListDeletions& list : counts)
        if (trips(list))
            held.insert(list.listId);
    if (held.empty())
        return held;
    int newlyHeld = 0;
    database.update([&](Value& root) {
        newlyHeld = 0;
        Value* lists = root.get("lists");
        if (lists == nullptr || !lists->isDict())
            return false;
        for (const std::string& listId : held) {
            Value* tasks = mutableValueAtPath(root, {"lists", listId, "tasks"});
            if (tasks == nullptr || !tasks->isDict())
                continue;
            for (Member& task : *tasks->dict())
                if (goesToService(task.value) && !confirmed(task.value) &&
                    task.value.get(heldKey) == nullptr && task.value.isDict()) {
                    task.value.dict()->set(std::string(heldKey), "YES");
                    ++newlyHeld;
                }
        }
        return newlyHeld > 0;
    });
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
    return held;
}

bool DeletionGuard::maySend(const Value& record, const std::string& listId,
                            const std::set<std::string>& held) {
    return held.count(listId) == 0 || confirmed(record);
}

int DeletionGuard::confirmAll(ProgramDatabase& database) {
    int confirmedNow = 0;
    database.update([&](Value& root) {
        confirmedNow = 0;
        Value* lists = root.get("lists");
        if (lists == nullptr || !lists->isDict())
            return false;
        for (Member& list : *lists->dict()) {
            Value* tasks = list.value.get("tasks");
            if (tasks == nullptr || !tasks->isDict())
                continue;
            for (Member& task : *tasks->dict())
                if (isDeletion(task.value) && task.value.get(heldKey) != nullptr &&
                    !confirmed(task.value)) {
                    task.value.dict()->set(std::string(confirmedKey), "YES");
                    ++confirmedNow;
                }
        }
        return confirmedNow > 0;
    });
    return confirmedNow;
}

bool DeletionGuard::dropHeldDeletion(Dict& record) {
    const Value* status = record.find("task_status");
    if (record.find(heldKey) == nullptr || status == nullptr || status->stringOr("") != "DELETE")
        return false;
    const Value* completion = record.find("task_date_of_completion");
    const bool completionPending = completion != nullptr && completion->stringOr("") == "COMPLETED";
    record.set("task_status", completionPending ? "UPDATE" : "OK");
    record.erase(heldKey);
    record.erase(confirmedKey);
    return true;
}

} // namespace corvane
