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
#include "platform/calendar/TaskCodec.h"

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
    // The list whose calendar the task was moved to; "" when it was not.
    std::string toList{};
};

// The synchronised list whose calendar is calendarUid; "" for none.
std::string listWithCalendar(const Value& root, std::string_view calendarUid) {
    std::string found;
    forEachList(root, [&](const Member& list) {
        const ListRecord record(list.value);
        if (found.empty() && !calendarUid.empty() && record.calendarUid() == calendarUid &&
            record.isSynced() && record.tasks() != nullptr)
            found = list.key;
    });
    return found;
}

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
// corvane::edited); none when there is nothing to upload. moved: the task
// is now in another list's calendar.
std::vector<std::string_view> differences(const CalTask& task, const Value& record,
                                          CalendarFields& shown, bool moved) {
    const TaskRecord stored(record);
    std::vector<std::string_view> words;
    if (moved)
        words.push_back(edited::list);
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
StatusChange decide(const CalTask& task, const Value& record, CalendarFields& shown, bool moved) {
    const StatusChange change =
        statusChange(TaskRecord(record).status(), TaskEvent::CalendarEdited);
    if (change.action != StatusAction::Refresh && differences(task, record, shown, moved).empty())
        return {};
    // The service would take an add sent before (its answer unknown) in the
    // old list: the move waits until that add is settled.
    if (moved && change.action == StatusAction::Refresh && TaskRecord(record).addSent())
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
        if (word == edited::list)
            continue; // moveRecord()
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

// The record goes under the list whose calendar the task was moved to. One
// at the service remembers where the service has it until rtm.tasks.moveTo
// went; moved back there, nothing is left to send.
bool moveRecord(Value& root, const RecordChange& change, bool atService) {
    Dict* from = tasksAt(root, change.listId);
    Dict* to = tasksAt(root, change.toList);
    Value* record = from != nullptr ? from->find(change.taskKey) : nullptr;
    if (record == nullptr || to == nullptr || to->find(change.taskKey) != nullptr)
        return false;
    Value moved = std::move(*record);
    from->erase(change.taskKey);
    Dict& fields = *moved.dict();
    if (atService) {
        if (TaskRecord(moved).movedFrom().empty())
            fields.set(std::string(key::movedFrom), change.listId);
        if (TaskRecord(moved).movedFrom() == change.toList) {
            fields.erase(key::movedFrom);
            TaskRecord::unmarkEdited(fields, edited::list);
        } else {
            TaskRecord::markEdited(fields, edited::list);
        }
    }
    Log::line("task moved to another list in iCal: " + std::string(TaskRecord(moved).name()));
    to->set(change.taskKey, std::move(moved));
    return true;
}

// Carries out what decide() found, on the fresh root.
bool applyUpdate(Value& root, const RecordChange& change) {
    const CalTask& task = *change.task;
    Value* record = stillThere(root, change, task.uid);
    if (record == nullptr)
        return false;
    const bool moved = !change.toList.empty() && listAt(root, change.toList) != nullptr;
    CalendarFields shown = CalendarFields::of(root);
    const StatusChange decided = decide(task, *record, shown, moved);
    Dict& fields = *record->dict();
    switch (decided.action) {
    case StatusAction::Refresh:
        refreshAddedEntry(fields, task);
        if (moved)
            moveRecord(root, change, false);
        return true;
    case StatusAction::Set:
        markEdits(fields, task, differences(task, *record, shown, moved));
        TaskRecord::setStatus(fields, decided.status);
        if (moved)
            moveRecord(root, change, true);
        return true;
    case StatusAction::Keep:
    case StatusAction::Remove:
        break;
    }
    return false;
}

// Completing a repeating task, a calendar application makes a copy of it for
// the next occurrence (todoman: a new UID in the same calendar, with the same
// title and rule, written in the same change as the completion, which loses
// its rule). The service makes that occurrence itself, so the copy is not a
// new task: it is recognised by an open task with the rule and title of a
// record of its list whose completion in the calendar waits to be sent, and
// noted in that record for the service's next occurrence to take. Matched by
// rule and title, not by due: applications count the next due differently.
bool takeAsNextOccurrence(Dict& tasks, const CalTask& task) {
    if (task.rrule.empty() || task.isCompleted())
        return false;
    for (Member& entry : tasks) {
        const TaskRecord record(entry.value);
        if (!entry.value.isDict() || record.rrule().empty() ||
            record.completion() != completedInCalendar ||
            !(record.status() == TaskStatus::Edit || record.status() == TaskStatus::Update) ||
            !record.nextOccurrenceUid().empty() || CalendarTitle::of(entry.value) != task.title ||
            TaskCodec::recurrence(record.rrule()) != task.rrule)
            continue;
        entry.value.dict()->set(std::string(key::nextOccurrenceUid), task.uid);
        Log::line("the next occurrence of a repeating task, made in iCal: " + task.title);
        return true;
    }
    return false;
}

} // namespace

Value UpdateRTMForiCalChanges::calendarMadeEntry(const CalTask& task) {
    // The add goes up open; a completion the task already has follows once
    // the service has made it, and the record keeps it so that the export
    // never reopens the task meanwhile.
    return TaskRecord::fromCalendar(task.uid, CalendarFields::fieldsOf(task));
}

bool UpdateRTMForiCalChanges::tasksChanged(const TaskChanges& changes) {
    Log::line("a task has changed...");
    if (!changes.deleted.empty())
        tasksDeleted(changes.deleted);
    if (!changes.updated.empty())
        tasksUpdated(changes.updated);
    return !changes.inserted.empty() && tasksInserted(changes.inserted);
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
        if (std::string to = listWithCalendar(*root, change.task->calendarUid); to != change.listId)
            change.toList = std::move(to);
        if (decide(*change.task, record, shown, !change.toList.empty()).action !=
            StatusAction::Keep)
            changes.push_back(std::move(change));
    }
    context_.database.applyChanges(changes, applyUpdate);
    std::vector<std::string> completedIn;
    for (const RecordChange& change : changes)
        if (change.task->isCompleted() && change.toList.empty())
            completedIn.push_back(change.listId);
    if (!completedIn.empty())
        copiesMadeBefore(completedIn);
}

// todoman writes its copy of a repeating task before the completion; when
// the store reports the two in separate changes, the copy became an "ADD"
// record first. Not yet sent, it is taken back as the next occurrence.
void UpdateRTMForiCalChanges::copiesMadeBefore(const std::vector<std::string>& listIds) {
    std::vector<CalTask> copies;
    std::vector<RecordChange> candidates;
    {
        const std::shared_ptr<const Value> root = context_.database.read();
        for (const std::string& listId : listIds)
            if (const Value* list = listAt(*root, listId); list != nullptr && tasksIn(*list))
                for (const Member& entry : *tasksIn(*list)) {
                    const TaskRecord record(entry.value);
                    if (record.status() != TaskStatus::Add || record.addSent())
                        continue;
                    auto task = context_.store.taskWithUID(record.calendarUid());
                    if (task && !task->rrule.empty() && !task->isCompleted()) {
                        copies.push_back(std::move(*task));
                        candidates.push_back({listId, entry.key});
                    }
                }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i)
        candidates[i].task = &copies[i];
    context_.database.applyChanges(candidates, [](Value& root, const RecordChange& change) {
        Dict* tasks = tasksAt(root, change.listId);
        const Value* record = tasks != nullptr ? tasks->find(change.taskKey) : nullptr;
        if (record == nullptr || TaskRecord(*record).status() != TaskStatus::Add ||
            TaskRecord(*record).addSent() || !takeAsNextOccurrence(*tasks, *change.task))
            return false;
        tasks->erase(change.taskKey);
        return true;
    });
}

// A task that comes back in the calendar (a file restored) takes back a
// deletion the guard was holding for it.
bool UpdateRTMForiCalChanges::deletionsTakenBack(const std::vector<std::string>& uids) {
    return context_.database.applyChanges(
        recordsWithUid(*context_.database.read(), uids),
        [&](Value& root, const RecordChange& change) {
            Value* record = taskAt(root, change.listId, change.taskKey);
            if (record == nullptr || !contains(uids, TaskRecord(*record).calendarUid()) ||
                !DeletionGuard::dropHeldDeletion(*record->dict()))
                return false;
            Log::line("task back in iCal, its deletion is dropped: " +
                      std::string(TaskRecord(*record).name()));
            return true;
        });
}

bool UpdateRTMForiCalChanges::tasksInserted(const std::vector<std::string>& uids) {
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
    bool heldDropped = false;
    if (!known.empty()) {
        heldDropped = deletionsTakenBack(known);
        tasksUpdated(known);
    }
    std::vector<CalTask> found;
    for (const std::string& uid : unknown)
        if (auto task = context_.store.taskWithUID(uid))
            found.push_back(*task);
    if (found.empty())
        return heldDropped;
    // Each new task goes to the list whose calendar holds it, unless a
    // record already holds it (then it is not new, and adding it again
    // would make it twice at the service).
    std::shared_ptr<const Value> current = context_.database.read();
    std::unordered_set<std::string_view> held; // views into current
    forEachTask(*current, [&](const Member&, const Member& entry) {
        held.insert(TaskRecord(entry.value).calendarUid());
        held.insert(TaskRecord(entry.value).nextOccurrenceUid());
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
        if (takeAsNextOccurrence(*tasksIn(*list), *change.task))
            return true;
        tasksIn(*list)->set(change.taskKey, calendarMadeEntry(*change.task));
        return true;
    });
    return heldDropped;
}

} // namespace corvane
