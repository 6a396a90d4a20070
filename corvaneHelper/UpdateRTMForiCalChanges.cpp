#include "UpdateRTMForiCalChanges.h"

#include "CalendarFields.h"
#include "DeletionGuard.h"
#include "database/CalendarTitle.h"
#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace corvane {

namespace {

bool contains(const std::vector<std::string>& uids, std::string_view uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// A record to change, by where it sits, and the calendar task that changed.
struct RecordChange {
    std::string listId;
    std::string taskKey;
    const CalTask* task = nullptr;
};

// The records of root whose "task_uid" is among uids.
std::vector<RecordChange> recordsWithUid(const Value& root, const std::vector<std::string>& uids) {
    std::vector<RecordChange> found;
    forEachTask(root, [&](const Member& list, const Member& task) {
        if (const Value* uid = task.value.get(key::taskUid);
            uid != nullptr && uid->isString() && contains(uids, *uid->string()))
            found.push_back({list.key, task.key, nullptr});
    });
    return found;
}

// The record a change names in the fresh root, as long as it still belongs
// to the same calendar task.
Value* stillThere(Value& root, const RecordChange& change, std::string_view uid) {
    Value* record = taskAt(root, change.listId, change.taskKey);
    return record != nullptr && TaskRecord(*record).calendarUid() == uid ? record : nullptr;
}

// What of the record the calendar task says otherwise (words of
// corvane::edited); none when there is nothing to upload.
std::vector<std::string_view> differences(const CalTask& task, const Value& record,
                                          CalendarFields& shown) {
    const TaskRecord stored(record);
    std::vector<std::string_view> words;
    if (task.title != CalendarTitle::of(record) &&
        CalendarTitle::split(task.title).name != stored.name())
        words.push_back(edited::name);
    if (CalendarFields::editedTags(task, record))
        words.push_back(edited::tags);
    if (!CalendarFields::shows(task, shown.dueOf(stored)))
        words.push_back(edited::due);
    if (CalendarFields::servicePriority(task.priority) != stored.priority())
        words.push_back(edited::priority);
    if (task.isCompleted() != stored.isCompleted())
        words.push_back(edited::completion);
    return words;
}

// What the calendar task's change makes of the record; Keep when nothing.
StatusChange decide(const CalTask& task, const Value& record, CalendarFields& shown) {
    const StatusChange change =
        statusChange(TaskRecord(record).status(), TaskEvent::CalendarEdited);
    if (change.action != StatusAction::Refresh && differences(task, record, shown).empty())
        return {};
    return change;
}

void setDue(Dict& record, TaskRecord::Fields& fields) {
    if (fields.dueDate.empty()) {
        record.erase(key::taskDueDate);
        record.erase(key::hasDueTime);
        return;
    }
    record.set(std::string(key::taskDueDate), std::move(fields.dueDate));
    record.set(std::string(key::hasDueTime),
               std::string(fields.hasDueTime.value_or(true) ? flag::yes : flag::no));
}

// A task not yet at the service takes the calendar's state whole: tags too,
// and a reopened task loses its completion marker, or it would be completed
// at the service right after the add.
void refreshAddedEntry(Dict& record, const CalTask& task) {
    Log::line("updating added task...");
    TaskRecord::Fields fields = CalendarFields::fieldsOf(task);
    record.set(std::string(key::taskName), std::move(fields.name));
    record.set(std::string(key::tags), std::move(fields.tags));
    record.set(std::string(key::taskCompletion), std::move(fields.completion));
    record.set(std::string(key::taskPriority), std::move(fields.priority));
    setDue(record, fields);
}

// An uploaded task changed in the calendar: the record takes the calendar's
// values of what changed, each marked to be sent.
void markEdits(Dict& record, const CalTask& task, const std::vector<std::string_view>& words) {
    Log::line("task changed in iCal: " + task.title);
    TaskRecord::Fields fields = CalendarFields::fieldsOf(task);
    const Value current = record;
    // What the calendar showed stays known until the edit is sent and shown.
    if (!isPending(TaskRecord(current).status()) || record.find(key::tagsShown) == nullptr)
        record.set(std::string(key::tagsShown), CalendarFields::tagsShown(current));
    for (const std::string_view word : words) {
        if (word == edited::name) {
            record.set(std::string(key::taskName), fields.name);
        } else if (word == edited::tags) {
            if (auto tags = CalendarFields::editedTags(task, current))
                record.set(std::string(key::tags), std::move(*tags));
        } else if (word == edited::due) {
            if (fields.dueDate.empty())
                record.set(std::string(key::taskDueDate), std::string());
            else
                setDue(record, fields);
        } else if (word == edited::priority) {
            record.set(std::string(key::taskPriority), fields.priority);
        } else if (word == edited::completion) {
            record.set(std::string(key::taskCompletion), fields.completion);
        }
        TaskRecord::markEdited(record, word);
    }
}

// Carries out what decide() found, on the fresh root.
bool applyUpdate(Value& root, const RecordChange& change) {
    const CalTask& task = *change.task;
    Value* record = stillThere(root, change, task.uid);
    if (record == nullptr)
        return false;
    CalendarFields shown = CalendarFields::of(root);
    const StatusChange decided = decide(task, *record, shown);
    Dict& fields = *record->dict();
    switch (decided.action) {
    case StatusAction::Refresh:
        refreshAddedEntry(fields, task);
        return true;
    case StatusAction::Set:
        markEdits(fields, task, differences(task, *record, shown));
        TaskRecord::setStatus(fields, decided.status);
        return true;
    case StatusAction::Keep:
    case StatusAction::Remove:
        break;
    }
    return false;
}

} // namespace

Value UpdateRTMForiCalChanges::calendarMadeEntry(const CalTask& task) {
    TaskRecord::Fields fields = CalendarFields::fieldsOf(task);
    fields.completion.clear(); // a new task goes up open; its completion follows
    return TaskRecord::fromCalendar(task.uid, std::move(fields));
}

void UpdateRTMForiCalChanges::tasksChanged(const TaskChanges& changes) {
    Log::line("a task has changed...");
    if (!changes.deleted.empty())
        tasksDeleted(changes.deleted);
    if (!changes.updated.empty())
        tasksUpdated(changes.updated);
    if (!changes.inserted.empty())
        tasksInserted(changes.inserted);
}

void UpdateRTMForiCalChanges::tasksDeleted(const std::vector<std::string>& uids) {
    const std::vector<RecordChange> changes = recordsWithUid(*context_.database.read(), uids);
    context_.database.applyChanges(changes, [&](Value& root, const RecordChange& change) {
        Value* record = taskAt(root, change.listId, change.taskKey);
        if (record == nullptr || !contains(uids, TaskRecord(*record).calendarUid()))
            return false;
        Log::line("task deleted in iCal: " + std::string(TaskRecord(*record).name()));
        return TaskRecord::applyEvent(*record->dict(), TaskEvent::CalendarDeleted).action ==
               StatusAction::Set;
    });
}

void UpdateRTMForiCalChanges::tasksUpdated(const std::vector<std::string>& uids) {
    std::vector<CalTask> found;
    std::vector<std::string> present;
    for (const std::string& uid : uids)
        if (auto task = context_.store.taskWithUID(uid)) {
            found.push_back(*task);
            present.push_back(uid);
        }
    if (present.empty())
        return;
    std::shared_ptr<const Value> root = context_.database.read();
    CalendarFields shown = CalendarFields::of(*root);
    std::vector<RecordChange> changes;
    for (RecordChange& change : recordsWithUid(*root, present)) {
        const Value& record = *taskAt(*root, change.listId, change.taskKey);
        change.task = &*std::find_if(found.begin(), found.end(), [&](const CalTask& t) {
            return t.uid == TaskRecord(record).calendarUid();
        });
        if (decide(*change.task, record, shown).action != StatusAction::Keep)
            changes.push_back(std::move(change));
    }
    context_.database.applyChanges(changes, applyUpdate);
}

// A task that comes back in the calendar (a file restored) takes back a
// deletion the guard was holding for it.
void UpdateRTMForiCalChanges::deletionsTakenBack(const std::vector<std::string>& uids) {
    context_.database.applyChanges(recordsWithUid(*context_.database.read(), uids),
                                   [&](Value& root, const RecordChange& change) {
                                       Value* record = taskAt(root, change.listId, change.taskKey);
                                       if (record == nullptr ||
                                           !contains(uids, TaskRecord(*record).calendarUid()) ||
                                           !DeletionGuard::dropHeldDeletion(*record->dict()))
                                           return false;
                                       Log::line("task back in iCal, its deletion is dropped: " +
                                                 std::string(TaskRecord(*record).name()));
                                       return true;
                                   });
}

void UpdateRTMForiCalChanges::tasksInserted(const std::vector<std::string>& uids) {
    // A task some record already holds is not new: a file restored, or the
    // store's index rebuilt. It counts as changed, and is never added twice.
    std::vector<std::string> known;
    std::vector<std::string> unknown;
    {
        const std::shared_ptr<const Value> root = context_.database.read();
        std::set<std::string_view> held;
        for (const RecordChange& record : recordsWithUid(*root, uids))
            held.insert(TaskRecord(*taskAt(*root, record.listId, record.taskKey)).calendarUid());
        for (const std::string& uid : uids)
            (held.count(uid) != 0 ? known : unknown).push_back(uid);
    }
    if (!known.empty()) {
        deletionsTakenBack(known);
        tasksUpdated(known);
    }
    std::vector<CalTask> found;
    for (const std::string& uid : unknown)
        if (auto task = context_.store.taskWithUID(uid))
            found.push_back(*task);
    if (found.empty())
        return;
    // Each new task goes to the list whose calendar holds it, unless a
    // record already holds it (then it is not new, and adding it again
    // would make it twice at the service).
    std::shared_ptr<const Value> current = context_.database.read();
    std::unordered_set<std::string_view> held; // views into current
    forEachTask(*current, [&](const Member&, const Member& entry) {
        held.insert(TaskRecord(entry.value).calendarUid());
    });
    std::erase_if(found, [&](const CalTask& task) { return held.count(task.uid) != 0; });
    std::vector<RecordChange> changes;
    forEachList(*current, [&](const Member& list) {
        const std::string_view listUid = ListRecord(list.value).calendarUid();
        if (listUid.empty() || tasksIn(list.value) == nullptr)
            return;
        for (const CalTask& task : found)
            if (task.calendarUid == listUid)
                changes.push_back({list.key, task.uid, &task});
    });
    context_.database.applyChanges(changes, [](Value& root, const RecordChange& change) {
        Value* list = listAt(root, change.listId);
        if (list == nullptr || ListRecord(*list).calendarUid() != change.task->calendarUid ||
            tasksIn(*list) == nullptr || tasksIn(*list)->find(change.taskKey) != nullptr)
            return false;
        tasksIn(*list)->set(change.taskKey, calendarMadeEntry(*change.task));
        return true;
    });
}

} // namespace corvane
