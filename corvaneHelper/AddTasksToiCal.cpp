#include "AddTasksToiCal.h"

#include "database/CalendarTitle.h"
#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"
#include "service/ServiceReply.h"

#include <unordered_set>

namespace corvane {

namespace {

struct NewUid {
    std::string listId;
    std::string taskKey;
    std::string uid;
};

// Records the new calendar UIDs, each only where its record still is.
void storeUids(ProgramDatabase& database, std::vector<NewUid>& batch) {
    database.applyChanges(batch, [](Value& root, const NewUid& n) {
        Value* record = taskAt(root, n.listId, n.taskKey);
        if (record == nullptr)
            return false;
        record->dict()->set(std::string(key::taskUid), n.uid);
        return true;
    });
    batch.clear();
}

// A record that needs a calendar task, with the task's title.
struct Missing {
    const Member* entry;
    std::string title;
};

// A record is shown when it holds a UID and some calendar task bears its
// title; every other record of the list needs a new task, but one waiting to
// be deleted at the service (a held deletion among them): the user took its
// task away.
std::vector<Missing> missingTasks(const Dict& tasks,
                                  const std::unordered_set<std::string_view>& titles) {
    std::vector<Missing> missing;
    for (const Member& entry : tasks) {
        if (!entry.value.isDict() || TaskRecord(entry.value).status() == TaskStatus::Delete)
            continue;
        std::string title = CalendarTitle::of(entry.value);
        if (!TaskRecord(entry.value).hasCalendarUid() || titles.count(title) == 0)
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
    Log::line("no calendar for the list \"" + std::string(field(list.value, key::listName)) +
              "\" (" + list.key + "): " + std::to_string(waiting) + " tasks not shown");
    return false;
}

CalTask newTaskFor(CalCalendarStore& store, const Missing& m, const std::string& calendarUid) {
    const TaskRecord record(m.entry->value);
    CalTask task = store.newTask();
    task.setCompletedDate(AddTasksToiCal::completedDateFor(record.completion()));
    task.calendarUid = calendarUid;
    task.title = m.title;
    task.dueDate = AddTasksToiCal::dueDateFor(record.dueDate());
    return task;
}

} // namespace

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

    // The UIDs are written in batches after their tasks are saved: a crash
    // in between leaves calendar tasks no record holds, which the removal
    // step takes away, and their records get fresh tasks next time.
    std::vector<NewUid> batch;
    std::size_t batchLimit = uidBatchSize;
    forEachList(*root, [&](const Member& list) {
        const ListRecord record(list.value);
        const Dict* tasks = record.tasks();
        if (!record.isSynced() || tasks == nullptr)
            return;
        const std::vector<Missing> missing = missingTasks(*tasks, titles);
        const std::string calendarUid(record.calendarUid());
        if (missing.empty() || !hasCalendar(context_.store, list, calendarUid, missing.size()))
            return;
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
    });
    storeUids(context_.database, batch);
}

void AddTasksToiCal::removeTasksFromiCalWhenDeleted() {
    Log::line("checking for deleted tasks...");
    std::shared_ptr<const Value> root = context_.database.read();
    std::vector<std::string> calendars;
    forEachList(*root, [&](const Member& list) {
        const std::string_view uid = ListRecord(list.value).calendarUid();
        if (!uid.empty() && context_.store.calendarWithUID(uid))
            calendars.emplace_back(uid);
    });
    std::unordered_set<std::string_view> held; // views into root
    forEachTask(*root, [&](const Member&, const Member& entry) {
        if (const Value* taskUid = entry.value.get(key::taskUid); taskUid && taskUid->isString())
            held.insert(*taskUid->string());
    });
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
