#include "AddTasksToiCal.h"

#include "CalendarFields.h"
#include "UpdateRTMForiCalChanges.h"
#include "database/CalendarTitle.h"
#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "platform/calendar/CalCalendarStore.h"
#include "platform/calendar/TaskCodec.h"
#include "service/MD5Gen.h"
#include "service/ServiceReply.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace corvane {

namespace {

// A record's calendar task: a new one (its UID stored before its file is
// written), or one the record takes or already holds, rewritten.
struct Shown {
    std::string listId;
    std::string taskKey;
    CalTask task;
    // The record's new "notes_shown" ("" to remove it); nullopt: unchanged.
    std::optional<std::string> notesShown;
};

void noteNotesShown(Dict& record, const std::optional<std::string>& notesShown) {
    if (!notesShown)
        return;
    if (notesShown->empty())
        record.erase(key::notesShown);
    else
        record.set(std::string(key::notesShown), *notesShown);
}

// Stores the UIDs of new calendar tasks before their files are written: a
// crash in between leaves a record whose task is missing, which gets a new
// one next time, never a calendar task that nothing tells corvane made.
// Returns the tasks whose record was still there.
std::vector<const Shown*> storeUids(ProgramDatabase& database, const std::vector<Shown>& batch) {
    std::vector<const Shown*> stored;
    database.applyChanges(batch, [&](Value& root, const Shown& n) {
        Value* record = taskAt(root, n.listId, n.taskKey);
        if (record == nullptr || !record->isDict())
            return false;
        record->dict()->set(std::string(key::taskUid), n.task.uid);
        noteNotesShown(*record->dict(), n.notesShown);
        stored.push_back(&n);
        return true;
    });
    return stored;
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

// A calendar task as the export would have it: the one shown, copied only
// when something is to change, since nearly every task already shows its
// record.
class Draft {
  public:
    explicit Draft(const CalTask& shown) : shown_(shown) {}
    const CalTask& get() const { return copy_ ? *copy_ : shown_; }
    CalTask& change() {
        if (!copy_)
            copy_ = shown_;
        return *copy_;
    }
    bool changed() const { return copy_.has_value(); }
    CalTask take() { return std::move(*copy_); }

  private:
    const CalTask& shown_;
    std::optional<CalTask> copy_;
};

// DESCRIPTION follows the series' notes, but only when they change: a
// description the user edited in the calendar is not sent, and stays until
// the notes at the service change; one of a series without notes is left
// alone, and one the notes' removal leaves is removed only if it is still
// as corvane wrote it. A new calendar task gets the notes.
void showNotes(Shown& shown, Draft& draft, const TaskRecord& record, bool fresh) {
    const std::string notes = CalendarFields::notesText(record.notesValue());
    const std::string notesHash = notes.empty() ? "" : MD5Gen::returnMD5Hash(notes);
    const std::string_view noted = field(record.value(), key::notesShown);
    // A new calendar task has shown nothing yet.
    const std::string_view written = fresh ? std::string_view() : noted;
    if (notesHash == written) {
        if (noted != notesHash)
            shown.notesShown = notesHash;
        return;
    }
    shown.notesShown = notesHash;
    const std::string& description = draft.get().description;
    if (!notes.empty() && description != notes)
        draft.change().description = notes;
    else if (notes.empty() && !written.empty() && !description.empty() &&
             MD5Gen::returnMD5Hash(description) == written)
        draft.change().description.clear();
}

// The record's tags as CATEGORIES: all of them in order, empty ones left out.
bool showsTags(const CalTask& task, const Value* tags) {
    auto category = task.categories.begin();
    for (const Value& value : tags != nullptr && tags->isArray() ? *tags->array() : Array()) {
        const std::string_view tag = value.stringOr("");
        if (tag.empty())
            continue;
        if (category == task.categories.end() || *category != tag)
            return false;
        ++category;
    }
    return category == task.categories.end();
}

// Gives shown.task what the record says, starting from `current`; false
// when `current` already shows it (shown.task is then left alone), so that
// an unchanged task is never copied nor written again. A completion date
// the calendar holds is kept as long as both say completed.
bool showRecord(Shown& shown, const CalTask& current, const TaskRecord& record,
                const std::string& title, const std::string& calendarUid, CalendarFields& fields,
                bool fresh) {
    Draft task(current);
    if (task.get().calendarUid != calendarUid)
        task.change().calendarUid = calendarUid;
    if (task.get().title != title)
        task.change().title = title;
    const CalendarFields::Due due = fields.dueOf(record);
    if (!CalendarFields::shows(task.get(), due))
        CalendarFields::show(task.change(), due);
    // A completion made in the calendar and sent, whose date the service
    // has not yet told, shows as completed; a date that does not parse as open.
    const std::optional<std::time_t> completed =
        AddTasksToiCal::completedDateFor(record.completion());
    const bool done = completed.has_value() || record.completion() == completedInCalendar;
    if (task.get().isCompleted() != done) {
        CalTask& changed = task.change();
        changed.setCompletedDate(completed);
        changed.completed = done;
    }
    if (const int priority = CalendarFields::calendarPriority(record.priority());
        task.get().priority != priority)
        task.change().priority = priority;
    if (!showsTags(task.get(), record.tagsValue())) {
        std::vector<std::string>& categories = task.change().categories;
        categories.clear();
        for (const std::string_view tag : record.tags())
            if (!tag.empty())
                categories.emplace_back(tag);
    }
    // The open occurrence carries the series' rule; a completed one none, as
    // calendar applications leave it when they make the next occurrence. A
    // series without a rule leaves the item's own alone: a rule a calendar
    // application added cannot go to the service, and is the user's.
    if (!record.rrule().empty()) {
        const std::string rrule = done ? std::string() : TaskCodec::recurrence(record.rrule());
        if (task.get().rrule != rrule)
            task.change().rrule = rrule;
    }
    showNotes(shown, task, record, fresh);
    if (!task.changed())
        return false;
    shown.task = task.take();
    return true;
}

// The calendar tasks records hold: their own, and the copies calendar
// applications made for the next occurrence of a repeating task, which wait
// for the service's occurrence and are nobody's new task. Found once by UID
// and then told by their place in the store's picture, which spares a string
// for each task of each calendar.
const CalTask* heldAt(const CalCalendarStore& store, const Value& record, std::string_view key) {
    const Value* uid = record.get(key);
    return uid != nullptr && uid->isString() ? store.findTask(*uid->string()) : nullptr;
}

void noteHeld(std::vector<const CalTask*>& held, const CalCalendarStore& store,
              const Value& record) {
    for (const std::string_view key : {key::taskUid, key::nextOccurrenceUid})
        if (const CalTask* task = heldAt(store, record, key))
            held.push_back(task);
}

std::vector<const CalTask*> heldTasks(const Value& root, const CalCalendarStore& store) {
    std::vector<const CalTask*> held;
    forEachTask(root,
                [&](const Member&, const Member& entry) { noteHeld(held, store, entry.value); });
    std::sort(held.begin(), held.end());
    return held;
}

bool holds(const std::vector<const CalTask*>& held, const CalTask* task) {
    return std::binary_search(held.begin(), held.end(), task);
}

// What the export does for one list: new tasks, tasks to rewrite.
struct ListWork {
    std::vector<Shown> created;
    std::vector<Shown> rewritten;
    std::size_t size() const { return created.size() + rewritten.size(); }
};

} // namespace

std::optional<std::time_t> AddTasksToiCal::completedDateFor(std::string_view serviceText) {
    return ServiceReply::parseTimestamp(serviceText);
}

void AddTasksToiCal::createTasksIniCal() {
    Log::line("adding tasks to iCal...");
    std::vector<std::string> all; // in UID order
    for (const CalCalendar& c : context_.store.calendars())
        all.push_back(c.uid);
    const auto isCalendar = [&](std::string_view uid) {
        return std::binary_search(all.begin(), all.end(), uid);
    };
    std::shared_ptr<const Value> root = context_.database.read();
    // Every record's tasks as the walk finds them, for the removal pass; and,
    // only when a record lacks its task, all of them before the walk ends.
    std::vector<const CalTask*> heldSeen;
    std::optional<std::vector<const CalTask*>> held;
    CalendarFields fields = CalendarFields::of(*root);

    std::vector<ListWork> lists;
    std::vector<Shown> notesNoted; // rewritten, or not, with a new "notes_shown"
    forEachList(*root, [&](const Member& list) {
        const ListRecord record(list.value);
        const Dict* tasks = record.tasks();
        if (tasks == nullptr)
            return;
        if (!record.isSynced()) {
            for (const Member& entry : *tasks)
                noteHeld(heldSeen, context_.store, entry.value);
            return;
        }
        const std::string calendarUid(record.calendarUid());
        // A task in the list's own calendar that no record holds but bears a
        // record's title was made for it by a run that stopped before the
        // record learned its UID: taken, not made twice.
        std::unordered_map<std::string_view, const CalTask*> unheldByTitle;
        bool unheldKnown = false;
        ListWork work;
        for (const Member& entry : *tasks) {
            // Views into the store's picture: nothing is saved until the walk
            // over the records is done.
            const CalTask* own = heldAt(context_.store, entry.value, key::taskUid);
            if (own != nullptr)
                heldSeen.push_back(own);
            if (const CalTask* next = heldAt(context_.store, entry.value, key::nextOccurrenceUid))
                heldSeen.push_back(next);
            if (!entry.value.isDict())
                continue;
            const TaskRecord task(entry.value);
            const TaskStatus status = task.status();
            // Deleted in the calendar, the deletion still to be sent: not
            // shown again.
            if (status == TaskStatus::Delete)
                continue;
            std::string title = CalendarTitle::of(entry.value);
            const CalTask* found = own != nullptr && isCalendar(own->calendarUid) ? own : nullptr;
            if (found == nullptr) {
                if (!unheldKnown && (unheldKnown = true) && isCalendar(calendarUid)) {
                    if (!held)
                        held = heldTasks(*root, context_.store);
                    for (const CalTask* t : context_.store.taskPointersInCalendars({calendarUid}))
                        if (!holds(*held, t))
                            unheldByTitle.emplace(t->title, t);
                }
                Shown made{list.key, entry.key, {}, std::nullopt};
                if (auto same = unheldByTitle.find(title); same != unheldByTitle.end()) {
                    made.task = *same->second;
                    unheldByTitle.erase(same);
                } else {
                    made.task = context_.store.newTask();
                }
                const CalTask base = made.task;
                showRecord(made, base, task, title, calendarUid, fields, true);
                work.created.push_back(std::move(made));
                continue;
            }
            // Changes made in the calendar and not yet uploaded stay.
            if (status != TaskStatus::Ok)
                continue;
            Shown shown{list.key, entry.key, {}, std::nullopt};
            if (showRecord(shown, *found, task, title, calendarUid, fields, false)) {
                work.rewritten.push_back(std::move(shown));
            } else if (shown.notesShown) {
                shown.task.uid = found->uid;
                notesNoted.push_back(std::move(shown));
            }
        }
        if (work.size() != 0 && hasCalendar(context_.store, list, calendarUid, work.size()))
            lists.push_back(std::move(work));
    });

    std::sort(heldSeen.begin(), heldSeen.end());
    held_ = HeldTasks{root, context_.store.changeCount(), std::move(heldSeen)};

    std::vector<Shown> batch;
    std::size_t batchLimit = uidBatchSize;
    auto flush = [&] {
        for (const Shown* n : storeUids(context_.database, batch))
            if (!context_.store.saveTask(n->task))
                Log::line("could not save the calendar task \"" + n->task.title + "\"");
        batch.clear();
    };
    for (ListWork& work : lists) {
        // In place: same UID, same file, what other programs added kept.
        for (Shown& r : work.rewritten) {
            if (!context_.store.saveTask(r.task))
                Log::line("could not save the calendar task \"" + r.task.title + "\"");
            else if (r.notesShown)
                notesNoted.push_back(std::move(r));
        }
        for (Shown& n : work.created) {
            batch.push_back(std::move(n));
            if (batch.size() >= batchLimit) {
                batchLimit *= 2;
                flush();
            }
        }
    }
    flush();
    // After the files: a crash before this write shows the notes again.
    context_.database.applyChanges(notesNoted, [](Value& fresh, const Shown& n) {
        Value* record = taskAt(fresh, n.listId, n.taskKey);
        if (record == nullptr || !record->isDict() ||
            TaskRecord(*record).calendarUid() != n.task.uid)
            return false;
        noteNotesShown(*record->dict(), n.notesShown);
        return true;
    });
}

void AddTasksToiCal::removeTasksFromiCalWhenDeleted() {
    Log::line("checking for deleted tasks...");
    std::shared_ptr<const Value> root = context_.database.read();
    std::vector<std::string> calendars;
    std::unordered_set<std::string_view> gone; // views into root
    std::vector<std::string> listsWithGone;
    forEachList(*root, [&](const Member& list) {
        const ListRecord record(list.value);
        const std::string_view uid = record.calendarUid();
        if (!uid.empty() && context_.store.calendarWithUID(uid))
            calendars.emplace_back(uid);
        const std::vector<std::string_view> uids = record.goneTaskUids();
        gone.insert(uids.begin(), uids.end());
        if (!uids.empty())
            listsWithGone.push_back(list.key);
    });
    // What the export just found, unless the database or the store changed
    // since.
    const std::vector<const CalTask*> held =
        held_ && held_->root == root && held_->storeChanges == context_.store.changeCount()
            ? std::move(held_->tasks)
            : heldTasks(*root, context_.store);
    held_.reset();
    std::vector<std::string> kept; // gone, but their removal failed: tried again
    std::vector<std::string> strangers;
    // Which to remove is settled before the first removal changes the
    // store's picture, which the pointers view.
    std::vector<std::pair<std::string, std::string>> removed; // UID, title
    for (const CalTask* task : context_.store.taskPointersInCalendars(calendars)) {
        if (holds(held, task))
            continue;
        if (gone.count(task->uid) == 0) {
            // Not made by corvane for a series that is gone: the user's.
            Log::line("a task not made by corvane is added to RTM: " + task->title);
            strangers.push_back(task->uid);
            continue;
        }
        removed.emplace_back(task->uid, task->title);
    }
    for (const auto& [uid, title] : removed) {
        Log::line("task deleted from iCal: " + title);
        if (!context_.store.removeTask(uid))
            kept.push_back(uid);
    }
    std::vector<std::string> done;
    for (std::string_view uid : gone)
        if (std::find(kept.begin(), kept.end(), uid) == kept.end())
            done.emplace_back(uid);
    context_.database.applyChanges(listsWithGone, [&](Value& fresh, const std::string& listId) {
        Value* list = listAt(fresh, listId);
        return list != nullptr && list->isDict() &&
               ListRecord::forgetGoneTasks(*list->dict(), done);
    });
    if (!strangers.empty())
        UpdateRTMForiCalChanges(context_).tasksChanged({std::move(strangers), {}, {}});
}

} // namespace corvane
