#include "AddTasksToiCal.h"

#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"
#include "service/ServiceReply.h"

#include <unordered_set>

namespace corvane {

namespace {

std::string_view field(const Value& entry, std::string_view key) {
    const Value* v = entry.get(key);
    return v != nullptr ? v->stringOr("") : std::string_view();
}

struct NewUid {
    std::string listId;
    std::string taskKey;
    std::string uid;
};

// Records the new calendar UIDs, each only where its record still is.
void storeUids(ProgramDatabase& database, std::vector<NewUid>& batch) {
    if (batch.empty())
        return;
    database.update([&](Value& root) {
        bool changed = false;
        for (const NewUid& n : batch) {
            Value* record = mutableValueAtPath(root, {"lists", n.listId, "tasks", n.taskKey});
            if (record == nullptr || !record->isDict())
                continue;
            record->dict()->set("task_uid", n.uid);
            changed = true;
        }
        return changed;
    });
    batch.clear();
}

// A record that needs a calendar task, with the task's title.
struct Missing {
    const Member* entry;
    std::string title;
};

// A record is shown when it holds a UID and some calendar task bears its
// title; every other record of the list needs a new task.
std::vector<Missing> missingTasks(const Dict& tasks,
                                  const std::unordered_set<std::string_view>& titles) {
    std::vector<Missing> missing;
    for (const Member& entry : tasks) {
        if (!entry.value.isDict())
            continue;
        std::string title = AddTasksToiCal::calendarTitle(entry.value);
        if (entry.value.get("task_uid") == nullptr || titles.count(title) == 0)
            missing.push_back({&entry, std::move(title)});
    }
    return missing;
}

// The store refuses tasks without a calendar: one line for the list rather
// than two for each of its tasks, every cycle, until the list has one.
bool hasCalendar(CalCalendarStore& store, const Member& list, const std::string& calendarUid,
                 std::size_t waiting) {
    if (!calendarUid.empty() && store.calendarWithUID(calendarUid))
        return true;
    Log::line("no calendar for the list \"" + std::string(field(list.value, "list_name")) + "\" (" +
              list.key + "): " + std::to_string(waiting) + " tasks not shown");
    return false;
}

CalTask newTaskFor(CalCalendarStore& store, const Missing& m, const std::string& calendarUid) {
    const Value& record = m.entry->value;
    CalTask task = store.newTask();
    task.setCompletedDate(
        AddTasksToiCal::completedDateFor(field(record, "task_date_of_completion")));
    task.calendarUid = calendarUid;
    task.title = m.title;
    task.dueDate = AddTasksToiCal::dueDateFor(field(record, "task_due_date"));
    return task;
}

} // namespace

std::string AddTasksToiCal::calendarTitle(const Value& record) {
    std::string title(field(record, "task_name"));
    if (const Value* tags = record.get("tags"); tags != nullptr && tags->isArray())
        for (const Value& tag : *tags->array()) {
            title += " @";
            title += tag.stringOr("");
        }
    return title;
}

std::optional<std::time_t> AddTasksToiCal::dueDateFor(std::string_view serviceText) {
    auto instant = ServiceReply::parseTimestamp(serviceText);
    if (!instant)
        return std::nullopt;
    return *instant + 43200;
}

std::optional<std::time_t> AddTasksToiCal::completedDateFor(std::string_view serviceText) {
    return ServiceReply::parseTimestamp(serviceText);
}

void AddTasksToiCal::createTasksIniCal() {
    Log::line("adding tasks to iCal...");
    std::vector<std::string> all;
    for (const CalCalendar& c : context_.store.calendars())
        all.push_back(c.uid);
    const std::vector<CalTask> snapshot = context_.store.tasksInCalendars(all);
    std::unordered_set<std::string_view> titles; // views into the snapshot
    titles.reserve(snapshot.size());
    for (const CalTask& t : snapshot)
        titles.insert(t.title);
    std::shared_ptr<const Value> root = context_.database.read();
    const Value* lists = root->get("lists");
    if (lists == nullptr || !lists->isDict())
        return;

    // The UIDs are written in batches after their tasks are saved: a crash
    // in between leaves calendar tasks no record holds, which the removal
    // step takes away, and their records get fresh tasks next time.
    std::vector<NewUid> batch;
    std::size_t batchLimit = uidBatchSize;
    for (const Member& list : *lists->dict()) {
        const Value* tasks = list.value.get("tasks");
        if (field(list.value, "sync_list") == "NO" || tasks == nullptr || !tasks->isDict())
            continue;
        const std::vector<Missing> missing = missingTasks(*tasks->dict(), titles);
        const std::string calendarUid(field(list.value, "list_uid"));
        if (missing.empty() || !hasCalendar(context_.store, list, calendarUid, missing.size()))
            continue;
        for (const Missing& m : missing) {
            const CalTask task = newTaskFor(context_.store, m, calendarUid);
            if (!context_.store.saveTask(task)) {
                Log::line("could not save the calendar task \"" + task.title + "\"");
                continue;
            }
            batch.push_back({list.key, m.entry->key, task.uid});
            if (batch.size() >= batchLimit) {
                batchLimit *= 2;
                storeUids(context_.database, batch);
            }
        }
    }
    storeUids(context_.database, batch);
}

void AddTasksToiCal::removeTasksFromiCalWhenDeleted() {
    Log::line("checking for deleted tasks...");
    std::shared_ptr<const Value> root = context_.database.read();
    const Value* lists = root->get("lists");
    if (lists == nullptr || !lists->isDict())
        return;
    std::vector<std::string> calendars;
    std::unordered_set<std::string_view> held; // views into root
    for (const Member& list : *lists->dict()) {
        const std::string_view uid = field(list.value, "list_uid");
        if (!uid.empty() && context_.store.calendarWithUID(uid))
            calendars.emplace_back(uid);
        if (const Value* tasks = list.value.get("tasks"); tasks != nullptr && tasks->isDict())
            for (const Member& entry : *tasks->dict())
                if (const Value* taskUid = entry.value.get("task_uid");
                    taskUid && taskUid->isString())
                    held.insert(*taskUid->string());
    }
    if (calendars.empty())
        return;
    for (const CalTask& task : context_.store.tasksInCalendars(calendars)) {
        if (held.count(task.uid) != 0)
            continue;
        Log::line("task deleted from iCal: " + task.title);
        context_.store.removeTask(task.uid);
    }
}

} // namespace corvane
