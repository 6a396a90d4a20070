/*
 * Copies the pending task records of the database root into self-contained PendingChange values
 * for the upload. in walks every task of every list and keeps the dictionaries whose status is
 * pending. of copies each field out of a TaskRecord view into owned members, so the result does
 * not point into the root.
 */
#include "PendingChange.h"

#include "DatabaseWalk.h"
#include "TaskRecord.h"

namespace corvane {

PendingChange PendingChange::of(std::string listId, std::string taskId, const Value& record) {
    const TaskRecord task(record);
    PendingChange change;
    change.listId = std::move(listId);
    change.seriesId = task.seriesId();
    change.taskId = std::move(taskId);
    change.name = task.name();
    // Tags and edited words come as views into the record, so each is copied into an owned string.
    for (const std::string_view tag : task.tags())
        change.tags.emplace_back(tag);
    change.dueDate = task.dueDate();
    change.hasDueTime = task.hasDueTime();
    change.priority = task.priority();
    // completion stays nullopt when the key is absent, which tells a record without one apart from
    // one with an empty value.
    if (task.hasCompletionKey())
        change.completion = std::string(task.completion());
    change.status = task.status();
    change.calendarUid = task.calendarUid();
    change.addSent = task.addSent();
    change.movedFrom = task.movedFrom();
    for (const std::string_view word : task.edited())
        change.edited.emplace_back(word);
    return change;
}

std::vector<PendingChange> PendingChange::in(const Value& root) {
    std::vector<PendingChange> pending;
    forEachTask(root, [&](const Member& list, const Member& task) {
        // Entries that are not dictionaries are skipped before TaskRecord reads them.
        if (task.value.isDict() && isPending(TaskRecord(task.value).status()))
            pending.push_back(of(list.key, task.key, task.value));
    });
    return pending;
}

} // namespace corvane
