#include "UpdateRTMForiCalChanges.h"

#include "AddTasksToiCal.h"
#include "CalendarDateText.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/calendar/CalCalendarStore.h"

#include <algorithm>

namespace corvane {

namespace {

std::string_view field(const Value& entry, std::string_view key) {
    const Value* v = entry.get(key);
    return v != nullptr ? v->stringOr("") : std::string_view();
}

bool contains(const std::vector<std::string>& uids, std::string_view uid) {
    return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// Runs change(list, tasks, key) on every task record whose "task_uid" is
// among uids, in one locked read-modify-write.
template <typename Change>
void forEachRecordWithUid(ProgramDatabase& database, const std::vector<std::string>& uids,
                          Change change) {
    database.update([&](Value& root) {
        bool changed = false;
        Value* lists = root.get("lists");
        if (lists == nullptr || !lists->isDict())
            return false;
        for (Member& list : *lists->dict()) {
            Value* tasks = list.value.get("tasks");
            if (tasks == nullptr || !tasks->isDict())
                continue;
            // Keys first: a change may add records to this list.
            std::vector<std::string> keys;
            for (const Member& entry : *tasks->dict())
                if (const Value* uid = entry.value.get("task_uid");
                    uid != nullptr && uid->isString() && contains(uids, *uid->string()))
                    keys.push_back(entry.key);
            for (const std::string& key : keys)
                changed = change(list.value, *tasks->dict(), key) || changed;
        }
        return changed;
    });
}

// The calendar task shows what the record already says: nothing to upload.
bool matchesRecord(const CalTask& task, const Value& record, const Value& list) {
    if (task.calendarUid != field(list, "list_uid"))
        return false;
    if (task.title != AddTasksToiCal::calendarTitle(record))
        return false;
    if (task.dueDate != AddTasksToiCal::dueDateFor(field(record, "task_due_date")))
        return false;
    return task.isCompleted() == !field(record, "task_date_of_completion").empty();
}

// A task not yet at the service takes the calendar's state whole: tags too,
// and a reopened task loses its completion marker, or it would be completed
// at the service right after the add.
void refreshAddedEntry(Dict& record, const CalTask& task) {
    Log::line("updating added task...");
    auto [name, tags] = UpdateRTMForiCalChanges::splitTitle(task.title);
    record.set("task_name", std::move(name));
    record.set("tags", std::move(tags));
    record.set("task_date_of_completion", task.isCompleted() ? "COMPLETED" : "");
    if (task.dueDate)
        record.set("task_due_date", CalendarDateText::format(*task.dueDate));
    else
        record.erase("task_due_date");
}

} // namespace

std::pair<std::string, Array> UpdateRTMForiCalChanges::splitTitle(std::string_view title) {
    static constexpr std::string_view separator = " @";
    std::size_t cut = title.find(separator);
    // Characters the program database cannot hold are dropped, or every
    // later write of it would fail.
    auto writable = [](std::string_view part) {
        std::string text(part);
        PropertyList::removeUnwritableCharacters(text);
        return text;
    };
    std::string name = writable(title.substr(0, cut));
    Array tags;
    while (cut != std::string_view::npos) {
        const std::size_t start = cut + separator.size();
        cut = title.find(separator, start);
        tags.emplace_back(
            writable(title.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    }
    return {std::move(name), std::move(tags)};
}

Value UpdateRTMForiCalChanges::calendarMadeEntry(const CalTask& task) {
    auto [name, tags] = splitTitle(task.title);
    return Dict{
        {"task_name", std::move(name)},
        {"tags", std::move(tags)},
        {"task_date_of_completion", ""},
        {"task_due_date", task.dueDate ? CalendarDateText::format(*task.dueDate) : std::string()},
        {"task_uid", task.uid},
        {"task_status", "ADD"},
    };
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
    forEachRecordWithUid(
        context_.database, uids, [](const Value&, Dict& tasks, const std::string& key) {
            Value& record = *tasks.find(key);
            Log::line("task deleted in iCal: " + std::string(field(record, "task_name")));
            record.dict()->set("task_status", "DELETE");
            return true;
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
    auto taskFor = [&](const Value& record) -> const CalTask* {
        for (const CalTask& t : found)
            if (t.uid == field(record, "task_uid"))
                return &t;
        return nullptr;
    };
    forEachRecordWithUid(context_.database, present,
                         [&](const Value& list, Dict& tasks, const std::string& key) {
                             Value& recordValue = *tasks.find(key);
                             Dict& record = *recordValue.dict();
                             const CalTask& task = *taskFor(recordValue);
                             const std::string_view status = field(recordValue, "task_status");
                             if (status == "ADD") {
                                 refreshAddedEntry(record, task);
                             } else if (status == "DELETE") {
                                 // The old half of an edit: the calendar task now belongs
                                 // to the new entry, and the old task still has to go.
                                 return false;
                             } else if (matchesRecord(task, recordValue, list)) {
                                 return false;
                             } else if (!task.isCompleted()) {
                                 // An edit reaches the service as the deletion of the old
                                 // task and the addition of a new one.
                                 record.set("task_status", "DELETE");
                                 tasks.set(task.uid, calendarMadeEntry(task));
                             } else {
                                 Log::line("task completed in iCal: " +
                                           std::string(field(recordValue, "task_name")));
                                 record.set("task_date_of_completion", "COMPLETED");
                                 record.set("task_status", "UPDATE");
                             }
                             return true;
                         });
}

void UpdateRTMForiCalChanges::tasksInserted(const std::vector<std::string>& uids) {
    std::vector<CalTask> found;
    for (const std::string& uid : uids)
        if (auto task = context_.store.taskWithUID(uid))
            found.push_back(*task);
    if (found.empty())
        return;
    context_.database.update([&](Value& root) {
        bool changed = false;
        Value* lists = root.get("lists");
        if (lists == nullptr || !lists->isDict())
            return false;
        for (Member& list : *lists->dict()) {
            const std::string_view listUid = field(list.value, "list_uid");
            Value* tasks = list.value.get("tasks");
            if (listUid.empty() || tasks == nullptr || !tasks->isDict())
                continue;
            for (const CalTask& task : found)
                if (task.calendarUid == listUid) {
                    tasks->dict()->set(task.uid, calendarMadeEntry(task));
                    changed = true;
                }
        }
        return changed;
    });
}

} // namespace corvane
