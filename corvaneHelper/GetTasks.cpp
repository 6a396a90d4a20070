#include "GetTasks.h"

#include "TaskUpload.h"
#include "database/DatabaseWalk.h"
#include "database/ListRecord.h"
#include "database/ProgramDatabase.h"
#include "database/TaskRecord.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "service/ReplyShape.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace corvane {

namespace {

std::string writable(std::string text) {
    PropertyList::removeUnwritableCharacters(text);
    return text;
}

// The repeat rule: {"every", "$t"} as the service folds it; a plain text
// is taken too.
std::string rruleOf(const QVJsonNode* rule) {
    if (rule == nullptr)
        return {};
    if (rule->isString())
        return writable(std::string(rule->stringOr("")));
    return rule->isDict() ? writable(ServiceReply::text(*rule, "$t")) : std::string();
}

std::string rruleOf(const QVJsonNode& series) {
    return rruleOf(series.get("rrule"));
}

// The tag nodes of the service's "tags": {"tag": "a"} or {"tag": ["a", "b"]};
// anything but strings is passed over.
template <typename Visit> void forEachTag(const QVJsonNode* tagsValue, Visit&& visit) {
    if (tagsValue == nullptr || !tagsValue->isDict())
        return;
    const QVJsonNode* tag = tagsValue->get("tag");
    if (tag == nullptr)
        return;
    if (tag->isArray()) {
        for (const QVJsonNode& t : tag->elements())
            if (t.isString())
                visit(t.stringOr(""));
    } else if (tag->isString()) {
        visit(tag->stringOr(""));
    }
}

Array tagsOf(const QVJsonNode& series) {
    Array tags;
    forEachTag(series.get("tags"),
               [&](std::string_view tag) { tags.emplace_back(writable(std::string(tag))); });
    return tags;
}

// The series' notes, as "task_notes" holds them.
Array notesOf(const QVJsonNode& series) {
    Array notes;
    const QVJsonNode* notesValue = series.get("notes");
    if (notesValue == nullptr || !notesValue->isDict())
        return notes;
    for (const QVJsonNode* n : ServiceReply::items(notesValue->get("note"))) {
        if (!n->isDict())
            continue;
        notes.emplace_back(Dict{{std::string(note::id), ServiceReply::text(*n, "id")},
                                {std::string(note::title), ServiceReply::text(*n, "title")},
                                {std::string(note::text), ServiceReply::text(*n, "$t")}});
    }
    return notes;
}

std::string_view priorityText(std::string_view priority) {
    return priority == "1" || priority == "2" || priority == "3" ? priority : "N";
}

std::string priorityOf(const QVJsonNode& task) {
    return std::string(priorityText(ServiceReply::text(task, "priority")));
}

// Text of the reply as the database holds it (as ServiceReply::text makes
// it), without a copy unless it holds what a property list cannot.
std::string_view storedForm(std::string_view raw, std::string& spare) {
    if (PropertyList::isWritable(raw))
        return raw;
    spare.assign(raw);
    PropertyList::removeUnwritableCharacters(spare);
    return spare;
}

std::string_view storedForm(const QVJsonNode* value, std::string& spare) {
    return storedForm(value != nullptr ? value->stringOr("") : std::string_view(), spare);
}

// What the record of a series' task is made of, found in one pass over the
// series and one over the task: every task of every download is compared
// with its record. Of repeated keys the last counts, as for get().
struct ReplyFields {
    const QVJsonNode* seriesId = nullptr;
    const QVJsonNode* name = nullptr;
    const QVJsonNode* modified = nullptr;
    const QVJsonNode* rrule = nullptr;
    const QVJsonNode* tags = nullptr;
    const QVJsonNode* notes = nullptr;
    const QVJsonNode* due = nullptr;
    const QVJsonNode* hasDueTime = nullptr;
    const QVJsonNode* priority = nullptr;
    const QVJsonNode* completed = nullptr;

    ReplyFields(const QVJsonNode& series, const QVJsonNode& task) {
        for (const QVJsonMember& m : series.members()) {
            const std::string_view key = m.key.stringOr("");
            const QVJsonNode** slot = key == "id"         ? &seriesId
                                      : key == "name"     ? &name
                                      : key == "modified" ? &modified
                                      : key == "rrule"    ? &rrule
                                      : key == "tags"     ? &tags
                                      : key == "notes"    ? &notes
                                                          : nullptr;
            if (slot != nullptr)
                *slot = &m.value;
        }
        for (const QVJsonMember& m : task.members()) {
            const std::string_view key = m.key.stringOr("");
            const QVJsonNode** slot = key == "due"            ? &due
                                      : key == "has_due_time" ? &hasDueTime
                                      : key == "priority"     ? &priority
                                      : key == "completed"    ? &completed
                                                              : nullptr;
            if (slot != nullptr)
                *slot = &m.value;
        }
    }
};

bool recentlyModified(const ReplyFields& reply, std::time_t now, std::int64_t intervalMinutes) {
    std::string spare;
    const auto modified = ServiceReply::parseTimestamp(storedForm(reply.modified, spare));
    if (!modified)
        return false;
    return *modified >= now - static_cast<std::time_t>(60 * intervalMinutes);
}

// The fields of a stored record the download compares, found in one pass:
// every record is compared at every download.
struct StoredFields {
    const Value* name = nullptr;
    const Value* seriesId = nullptr;
    const Value* due = nullptr;
    const Value* hasDueTime = nullptr;
    const Value* priority = nullptr;
    const Value* completion = nullptr;
    const Value* rrule = nullptr;
    const Value* tags = nullptr;
    const Value* notes = nullptr;
    const Value* status = nullptr;

    explicit StoredFields(const Value& record) {
        const Dict* fields = record.dict();
        if (fields == nullptr)
            return;
        for (const Member& m : *fields) {
            const std::string_view key = m.key;
            const Value** slot = key == key::taskName         ? &name
                                 : key == key::taskSeriesId   ? &seriesId
                                 : key == key::taskDueDate    ? &due
                                 : key == key::hasDueTime     ? &hasDueTime
                                 : key == key::taskPriority   ? &priority
                                 : key == key::taskCompletion ? &completion
                                 : key == key::rrule          ? &rrule
                                 : key == key::tags           ? &tags
                                 : key == key::taskNotes      ? &notes
                                 : key == key::taskStatus     ? &status
                                                              : nullptr;
            if (slot != nullptr)
                *slot = &m.value;
        }
    }
};

bool sameText(const Value* stored, std::string_view text) {
    return stored != nullptr && stored->isString() && *stored->string() == text;
}

bool sameText(const Value* stored, const QVJsonNode* reply) {
    std::string spare;
    return sameText(stored, storedForm(reply, spare));
}

std::string_view textOf(const Value* stored) {
    return stored != nullptr ? stored->stringOr("") : std::string_view();
}

bool sameTags(const Value* stored, const QVJsonNode* reply) {
    if (stored == nullptr || !stored->isArray())
        return false;
    const Array& tags = *stored->array();
    std::size_t i = 0;
    bool same = true;
    forEachTag(reply, [&](std::string_view tag) {
        std::string spare;
        same = same && i < tags.size() && tags[i].isString() &&
               *tags[i].string() == storedForm(tag, spare);
        ++i;
    });
    return same && i == tags.size();
}

// The record no longer shows what the service has: a change made while the
// agent was stopped, or in a cycle whose download failed. Compared field by
// field with what recordFor() would make, without making it.
bool differsFromService(const StoredFields& stored, const ReplyFields& reply,
                        const QVJsonNode& series) {
    std::string spareFlag;
    std::string sparePriority;
    // Notes are rare: made for comparing only when the service has some.
    const Array serviceNotes =
        reply.notes != nullptr && reply.notes->isDict() ? notesOf(series) : Array();
    const bool notesDiffer =
        stored.notes != nullptr ? *stored.notes != Value(serviceNotes) : !serviceNotes.empty();
    return !sameText(stored.name, reply.name) || !sameText(stored.seriesId, reply.seriesId) ||
           !sameText(stored.due, reply.due) ||
           !sameText(stored.hasDueTime,
                     storedForm(reply.hasDueTime, spareFlag) == "1" ? flag::yes : flag::no) ||
           !sameText(stored.priority, priorityText(storedForm(reply.priority, sparePriority))) ||
           !sameText(stored.completion, reply.completed) ||
           textOf(stored.rrule) != rruleOf(reply.rrule) || !sameTags(stored.tags, reply.tags) ||
           notesDiffer;
}

// Whether the series goes into the database over what is stored: nothing
// yet, or a record the status table lets the service's state replace.
bool needsStoring(const Value* stored, const QVJsonNode& series, const QVJsonNode& task,
                  std::time_t now, std::int64_t intervalMinutes) {
    if (stored == nullptr)
        return true;
    const StoredFields fields(*stored);
    const TaskStatus status = statusFromText(textOf(fields.status));
    auto replaces = [&](TaskEvent event) {
        return statusChange(status, event).action == StatusAction::Set;
    };
    const ReplyFields reply(series, task);
    if (recentlyModified(reply, now, intervalMinutes))
        return replaces(TaskEvent::ServiceModifiedRecently);
    return replaces(TaskEvent::ServiceDiffers) && differsFromService(fields, reply, series);
}

// The service's folding of one item (an object) or several (an array), as
// ServiceReply::items() reads it, without a list of them.
template <typename Visit> void forEachItem(const QVJsonNode* value, Visit&& visit) {
    if (value == nullptr)
        return;
    if (value->isArray()) {
        for (const QVJsonNode& item : value->elements())
            visit(&item);
    } else if (value->isDict()) {
        visit(value);
    }
}

// Whether the deletion check removes a record the reply does not show.
bool goneAtService(const Value& record) {
    return statusChange(TaskRecord(record).status(), TaskEvent::ServiceLacksTask).action ==
           StatusAction::Remove;
}

std::int64_t syncInterval(const Value& root) {
    std::int64_t interval = 0;
    if (const Value* v = root.get(key::syncInterval))
        v->toInteger(interval);
    return interval;
}

// Which records the reply shows. A list the reply shows is judged by its
// own series, marked on its records as they are looked up (a task the reply
// shows in another list follows it there); other lists by the whole reply.
class ReplyIds {
  public:
    // The marks of a list's records, one per member of tasks in order.
    std::vector<bool>& marksOf(const std::string& listId, const Dict* tasks) {
        std::vector<bool>& marks = shown_[listId];
        if (tasks != nullptr && marks.size() != tasks->size())
            marks.assign(tasks->size(), false);
        return marks;
    }
    void add(std::string taskId) { all_.push_back(std::move(taskId)); }

    // The marks of a list the reply shows; nullptr for another list.
    const std::vector<bool>* shownIn(const std::string& listId) const {
        const auto own = shown_.find(listId);
        return own != shown_.end() ? &own->second : nullptr;
    }
    // Whether the reply shows the record at position index of a list
    // (marks: its shownIn()).
    bool shows(const std::vector<bool>* marks, std::size_t index, const std::string& taskKey) {
        if (marks != nullptr)
            return index < marks->size() && (*marks)[index];
        if (allSet_.empty() && !all_.empty())
            allSet_.insert(all_.begin(), all_.end());
        return allSet_.count(taskKey) != 0;
    }

  private:
    std::unordered_map<std::string, std::vector<bool>> shown_;
    std::vector<std::string> all_;
    std::unordered_set<std::string_view> allSet_; // of all_, made when a list is not shown
};

// Position of key among the members of tasks, or npos.
std::size_t indexOf(const Dict& tasks, std::string_view key) {
    const auto it = std::lower_bound(tasks.begin(), tasks.end(), key,
                                     [](const Member& m, std::string_view k) { return m.key < k; });
    return it != tasks.end() && it->key == key ? static_cast<std::size_t>(it - tasks.begin())
                                               : std::string::npos;
}

// What the deletion check reads of a record, found in one pass.
struct PendingMarks {
    bool addSent = false;
    bool nextOccurrence = false;
    TaskStatus status = TaskStatus::Other;

    explicit PendingMarks(const Value& record) {
        const Dict* fields = record.dict();
        if (fields == nullptr)
            return;
        for (const Member& m : *fields) {
            const std::string_view key = m.key;
            if (key == key::addSent)
                addSent = true;
            else if (key == key::nextOccurrenceUid)
                nextOccurrence = !m.value.stringOr("").empty();
            else if (key == key::taskStatus)
                status = statusFromText(m.value.stringOr(""));
        }
    }
};

// An add whose answer never arrived (lost, or the agent died): the series
// the service made of it is taken as that record's, instead of a new record
// that the upload would then add a second time.
Value* sentAddFor(Dict& tasks, const Value& fresh, std::string& taskKey) {
    for (Member& entry : tasks) {
        const TaskRecord record(entry.value);
        if (record.status() != TaskStatus::Add || !record.addSent())
            continue;
        const Value* name = entry.value.get(key::taskName);
        // The add carries the name alone; its tags may or may not have
        // followed yet.
        const Value* tags = entry.value.get(key::tags);
        const Value& freshTags = *fresh.get(key::tags);
        if (name != nullptr && *name == *fresh.get(key::taskName) && tags != nullptr &&
            (*tags == freshTags || (freshTags.isArray() && freshTags.array()->empty()))) {
            taskKey = entry.key;
            return &entry.value;
        }
    }
    return nullptr;
}

bool hasSentAdds(const Dict& tasks) {
    for (const Member& entry : tasks)
        if (TaskRecord(entry.value).addSent())
            return true;
    return false;
}

// A new open task of the service that is the next occurrence of a repeating
// task completed in the calendar takes the copy the calendar application
// made for it: same series ("every" rules), or a new series of the same name
// and rule ("after" rules, which make a series per occurrence).
void claimCalendarCopy(Dict& tasks, Value& fresh) {
    const TaskRecord next(fresh);
    if (next.isCompleted() || next.rrule().empty())
        return;
    for (Member& entry : tasks) {
        const TaskRecord done(entry.value);
        if (done.nextOccurrenceUid().empty() || !done.isCompleted() ||
            !(done.seriesId() == next.seriesId() ||
              (done.name() == next.name() && done.rrule() == next.rrule())))
            continue;
        fresh.dict()->set(std::string(key::taskUid), std::string(done.nextOccurrenceUid()));
        entry.value.dict()->erase(key::nextOccurrenceUid);
        Log::line("the next occurrence of a repeating task keeps its calendar task: " +
                  std::string(next.name()));
        return;
    }
}

// The series keeps its calendar task for life: the export rewrites that
// task in place instead of making a new one and dropping the old, which
// would lose what other calendar clients added to it. So does the fresh
// record keep what the stored one knows of that calendar task, and the
// calendar's copy waiting for the next occurrence.
void keepCalendarSide(const Value& stored, Value& fresh) {
    for (const std::string_view calendarSide :
         {key::taskUid, key::notesShown, key::nextOccurrenceUid})
        if (const Value* kept = stored.get(calendarSide); kept != nullptr && kept->isString())
            fresh.dict()->set(std::string(calendarSide), *kept->string());
}

// A series modified recently at the service is stored again unless its
// record already shows it (the usual case: the change was this agent's own
// upload). Told apart on the read, so that a download that changes nothing
// does not lock and write.
bool storedAlready(const Value& stored, const QVJsonNode& series, const QVJsonNode& task) {
    Value fresh = GetTasks::recordFor(series, task);
    keepCalendarSide(stored, fresh);
    return stored == fresh;
}

// Stores the series, or adopts an unanswered add of it.
bool store(Dict& tasks, const GetTasks::Store& change, bool lookForSentAdds,
           bool lookForNextOccurrences) {
    Value fresh = GetTasks::recordFor(*change.series, *change.task);
    std::string sentKey;
    if (lookForSentAdds && tasks.find(change.taskId) == nullptr)
        if (Value* sent = sentAddFor(tasks, fresh, sentKey)) {
            Value adopted = std::move(*sent);
            TaskUpload::adopt(*adopted.dict(), std::string(TaskRecord(fresh).seriesId()));
            tasks.erase(sentKey);
            tasks.set(change.taskId, std::move(adopted));
            Log::line("RTM had made the task of an unanswered add: " +
                      std::string(TaskRecord(fresh).name()));
            return true;
        }
    if (const Value* stored = tasks.find(change.taskId)) {
        keepCalendarSide(*stored, fresh);
        if (*stored == fresh)
            return false; // modified recently, but already as stored
    } else if (lookForNextOccurrences) {
        claimCalendarCopy(tasks, fresh);
    }
    tasks.set(change.taskId, std::move(fresh));
    return true;
}

// After a full download, a sent add the service shows nothing of was not
// made: it goes again at the next upload.
bool clearSentMark(Dict& tasks, const std::string& taskKey) {
    Value* entry = tasks.find(taskKey);
    if (entry == nullptr || !entry->isDict() || !entry->dict()->erase(key::addSent))
        return false;
    Log::line("RTM has no task for an add sent before; it is sent again: " +
              std::string(TaskRecord(*entry).name()));
    return true;
}

// The calendar task of a removed record is noted in its list, for the
// export to remove: it is the one calendar task it may remove, as corvane
// made or took it for a series that is gone.
bool removeGone(Value& root, const std::string& listId, const std::string& taskKey) {
    Dict* tasks = tasksAt(root, listId);
    const Value* entry = tasks != nullptr ? tasks->find(taskKey) : nullptr;
    if (entry == nullptr || !goneAtService(*entry))
        return false;
    const std::string uid(TaskRecord(*entry).calendarUid());
    tasks->erase(taskKey);
    // Noted after the erase: adding the key may move the list's members.
    ListRecord::noteGoneTask(*listAt(root, listId)->dict(), uid);
    return true;
}

// Which list each record sits in, looked up only once the reply shows a task
// its own list does not hold (a new task, or one moved between lists).
class RecordLists {
  public:
    explicit RecordLists(const Value& root) : root_(root) {}
    std::string_view of(const std::string& taskKey) {
        if (!built_) {
            built_ = true;
            forEachTask(root_, [&](const Member& list, const Member& task) {
                listOf_.emplace(task.key, list.key);
            });
        }
        auto found = listOf_.find(taskKey);
        return found != listOf_.end() ? found->second : std::string_view();
    }

  private:
    const Value& root_;
    bool built_ = false;
    std::unordered_map<std::string_view, std::string_view> listOf_; // views into root_
};

// The service shows a record's task in listId, not in the record's list.
// Moved at the service: the record follows, keeping its calendar task
// (which the export moves to that list's calendar). A move made in the
// calendar and not yet sent stays; when the service moved the task
// meanwhile, the move starts from where it now is.
bool followMove(Value& root, const std::string& listId, const GetTasks::Store& s) {
    Dict* from = tasksAt(root, s.recordList);
    Value* record = from != nullptr ? from->find(s.taskId) : nullptr;
    Dict* to = tasksAt(root, listId);
    if (record == nullptr || !record->isDict() || to == nullptr || to->find(s.taskId) != nullptr)
        return false;
    const std::string movedFrom(TaskRecord(*record).movedFrom());
    if (!movedFrom.empty()) {
        if (movedFrom == listId)
            return false;
        record->dict()->set(std::string(key::movedFrom), listId);
        return true;
    }
    Value moved = std::move(*record);
    from->erase(s.taskId);
    Log::line("task moved to another list at RTM: " + std::string(TaskRecord(moved).name()));
    // A list not shown in the calendar: its calendar task goes.
    std::string uid;
    if (!ListRecord(*listAt(root, listId)).isSynced()) {
        uid = TaskRecord(moved).calendarUid();
        moved.dict()->erase(key::taskUid);
    }
    to->set(s.taskId, std::move(moved));
    // Last: adding the key may move the list's members.
    if (!uid.empty())
        ListRecord::noteGoneTask(*listAt(root, s.recordList)->dict(), uid);
    return true;
}

// A move made in the calendar whose answer was lost: the service shows the
// task in its new list already, so there is nothing left to send.
bool settleMove(Dict& tasks, const std::string& taskKey) {
    Value* record = tasks.find(taskKey);
    if (record == nullptr || !record->isDict() || TaskRecord(*record).movedFrom().empty())
        return false;
    Dict& fields = *record->dict();
    fields.erase(key::movedFrom);
    TaskRecord::unmarkEdited(fields, edited::list);
    if (TaskRecord(*record).edited().empty())
        TaskRecord::applyEvent(fields, TaskEvent::ServiceTookEdits);
    Log::line("task already in its new list at RTM: " + std::string(TaskRecord(*record).name()));
    return true;
}

// The completion went up and this download shows no next occurrence for the
// calendar's copy (the rule ran out, or the series repeats no more): the copy
// goes, as the service has no such task.
bool dropUnclaimedCopy(Value& root, const std::string& listId, const std::string& taskKey) {
    Value* record = taskAt(root, listId, taskKey);
    if (record == nullptr || !record->isDict() || TaskRecord(*record).status() != TaskStatus::Ok)
        return false;
    const std::string uid(TaskRecord(*record).nextOccurrenceUid());
    if (uid.empty())
        return false;
    Log::line("RTM made no next occurrence of \"" + std::string(TaskRecord(*record).name()) +
              "\"; the calendar's copy goes");
    record->dict()->erase(key::nextOccurrenceUid);
    ListRecord::noteGoneTask(*listAt(root, listId)->dict(), uid);
    return true;
}

} // namespace

Value GetTasks::recordFor(const QVJsonNode& series, const QVJsonNode& task) {
    TaskRecord::Fields fields(ServiceReply::text(series, "name"), tagsOf(series),
                              ServiceReply::text(task, "due"),
                              ServiceReply::text(task, "completed"));
    fields.hasDueTime = ServiceReply::text(task, "has_due_time") == "1";
    fields.priority = priorityOf(task);
    fields.notes = notesOf(series);
    fields.rrule = rruleOf(series);
    return TaskRecord::fromService(ServiceReply::text(series, "id"), std::move(fields));
}

std::vector<GetTasks::ListChanges>
GetTasks::changesFor(const std::vector<const QVJsonNode*>& replyLists, bool listsPresent,
                     const Value& root, std::time_t now) {
    const std::int64_t interval = syncInterval(root);
    const Dict* lists = listsIn(root);
    std::map<std::string, ListChanges> byList;
    ReplyIds ids; // task ids of the reply, per list and overall
    // Records the reply shows in another list than theirs: they move, or
    // wait for their own move to go up; either way they are not gone.
    std::unordered_set<std::string> elsewhere;
    RecordLists recordLists(root);
    for (const QVJsonNode* list : replyLists) {
        const std::string listId = ServiceReply::text(*list, "id");
        const Value* entry = lists != nullptr ? lists->find(listId) : nullptr;
        const Dict* tasks = entry != nullptr ? tasksIn(*entry) : nullptr;
        std::vector<bool>& marks = ids.marksOf(listId, tasks);
        for (const QVJsonNode* series : ServiceReply::items(list->get("taskseries")))
            forEachItem(series->get("task"), [&](const QVJsonNode* task) {
                std::string taskId = ServiceReply::text(*task, "id");
                if (taskId.empty())
                    return;
                ids.add(taskId);
                // A list without an entry: its tasks are not stored.
                if (tasks == nullptr)
                    return;
                const std::size_t at = indexOf(*tasks, taskId);
                const Value* stored = nullptr;
                if (at != std::string::npos) {
                    marks[at] = true;
                    stored = &(tasks->begin() + static_cast<std::ptrdiff_t>(at))->value;
                }
                if (stored == nullptr) {
                    if (const std::string_view other = recordLists.of(taskId); !other.empty()) {
                        elsewhere.insert(taskId);
                        byList[listId].stores.push_back(
                            {series, task, std::move(taskId), std::string(other)});
                        return;
                    }
                } else if (!TaskRecord(*stored).movedFrom().empty()) {
                    byList[listId].settledMoves.push_back(taskId);
                }
                if (needsStoring(stored, *series, *task, now, interval) &&
                    (stored == nullptr || !storedAlready(*stored, *series, *task)))
                    byList[listId].stores.push_back({series, task, std::move(taskId)});
            });
    }
    if (listsPresent && lists != nullptr)
        for (const Member& list : *lists) {
            const Dict* tasks = tasksIn(list.value);
            if (tasks == nullptr)
                continue;
            const std::vector<bool>* marks = ids.shownIn(list.key);
            std::size_t index = 0;
            for (const Member& entry : *tasks) {
                const PendingMarks record(entry.value);
                if (record.addSent)
                    byList[list.key].sentMarks.push_back(entry.key);
                if (record.nextOccurrence)
                    byList[list.key].nextOccurrences.push_back(entry.key);
                if (!ids.shows(marks, index++, entry.key) && elsewhere.count(entry.key) == 0 &&
                    statusChange(record.status, TaskEvent::ServiceLacksTask).action ==
                        StatusAction::Remove)
                    byList[list.key].removals.push_back(entry.key);
            }
        }
    std::vector<ListChanges> changes;
    for (auto& [listId, change] : byList) {
        change.listId = listId;
        change.now = now;
        change.interval = interval;
        changes.push_back(std::move(change));
    }
    return changes;
}

GetTasks::Outcome GetTasks::apply(const ListChanges& change, Value& root) {
    Outcome outcome;
    if (tasksAt(root, change.listId) == nullptr)
        return outcome;
    // Unanswered adds are rare: look for them only in lists that have one.
    const bool lookForSentAdds =
        !change.sentMarks.empty() && hasSentAdds(*tasksAt(root, change.listId));
    const bool lookForNextOccurrences = !change.nextOccurrences.empty();
    for (const Store& s : change.stores) {
        if (!s.recordList.empty()) {
            outcome.stored += followMove(root, change.listId, s) ? 1 : 0;
            if (tasksAt(root, change.listId)->find(s.taskId) == nullptr)
                continue; // its own move is still to go up
        }
        Dict& tasks = *tasksAt(root, change.listId);
        if (needsStoring(tasks.find(s.taskId), *s.series, *s.task, change.now, change.interval) &&
            store(tasks, s, lookForSentAdds, lookForNextOccurrences))
            ++outcome.stored;
    }
    Dict& tasks = *tasksAt(root, change.listId);
    for (const std::string& taskKey : change.settledMoves)
        outcome.stored += settleMove(tasks, taskKey) ? 1 : 0;
    // Marks of adds adopted just now went with their old keys.
    for (const std::string& taskKey : change.sentMarks)
        outcome.stored += clearSentMark(tasks, taskKey) ? 1 : 0;
    for (const std::string& taskKey : change.nextOccurrences)
        outcome.stored += dropUnclaimedCopy(root, change.listId, taskKey) ? 1 : 0;
    for (const std::string& taskKey : change.removals)
        outcome.removed += removeGone(root, change.listId, taskKey) ? 1 : 0;
    return outcome;
}

GetTasks::Outcome GetTasks::merge(const std::vector<const QVJsonNode*>& replyLists,
                                  bool listsPresent, Value& root, std::time_t now) {
    Outcome outcome;
    for (const ListChanges& change : changesFor(replyLists, listsPresent, root, now)) {
        const Outcome one = apply(change, root);
        outcome.stored += one.stored;
        outcome.removed += one.removed;
    }
    return outcome;
}

void GetTasks::getAllTasks() {
    const RtmReply reply =
        context_.service.send(ServiceRequest::getTasks(context_.service.authToken()));
    if (!reply.transferred()) {
        Log::line("Error getting tasks from RTM...");
        return;
    }
    // Tasks the reply lacks are removed: a reply that is not a valid task
    // list is refused whole, before anything is read from it.
    if (const std::string problem = ReplyShape::taskListProblem(reply); !problem.empty()) {
        Log::line("the task list from RTM is refused (" + problem + "); nothing changes");
        return;
    }
    Log::line("Succeeded getting tasks!");
    const QVJsonNode* listValue = reply.at("rsp.tasks.list");
    const std::vector<const QVJsonNode*> lists = ServiceReply::items(listValue);
    const bool listsPresent = listValue != nullptr;
    if (listsPresent)
        Log::line("checking for deletions...");
    // The usual cycle changes nothing: that is decided on the shared read,
    // without the lock. The read is let go before the write, which then
    // changes the tree in place instead of copying it.
    std::vector<ListChanges> changes =
        changesFor(lists, listsPresent, *context_.database.read(), std::time(nullptr));
    context_.database.applyChanges(changes, [](Value& root, const ListChanges& change) {
        const Outcome outcome = apply(change, root);
        return outcome.stored > 0 || outcome.removed > 0;
    });
}

} // namespace corvane
