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
std::string rruleOf(const QVJsonNode& series) {
    const QVJsonNode* rule = series.get("rrule");
    if (rule == nullptr)
        return {};
    if (rule->isString())
        return writable(std::string(rule->stringOr("")));
    return rule->isDict() ? writable(ServiceReply::text(*rule, "$t")) : std::string();
}

Array tagsOf(const QVJsonNode& series) {
    Array tags;
    const QVJsonNode* tagsValue = series.get("tags");
    if (tagsValue == nullptr || !tagsValue->isDict())
        return tags;
    const QVJsonNode* tag = tagsValue->get("tag");
    if (tag == nullptr)
        return tags;
    if (tag->isArray()) {
        for (const QVJsonNode& t : tag->elements())
            if (t.isString())
                tags.emplace_back(writable(std::string(t.stringOr(""))));
    } else if (tag->isString()) {
        tags.emplace_back(writable(std::string(tag->stringOr(""))));
    }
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

std::string priorityOf(const QVJsonNode& task) {
    std::string priority = ServiceReply::text(task, "priority");
    return priority == "1" || priority == "2" || priority == "3" ? priority : "N";
}

bool recentlyModified(const QVJsonNode& series, std::time_t now, std::int64_t intervalMinutes) {
    const auto modified = ServiceReply::parseTimestamp(ServiceReply::text(series, "modified"));
    if (!modified)
        return false;
    return *modified >= now - static_cast<std::time_t>(60 * intervalMinutes);
}

bool sameText(const Value& record, std::string_view key, const std::string& text) {
    const Value* stored = record.get(key);
    return stored != nullptr && stored->isString() && *stored->string() == text;
}

// The series keeps its calendar task for life: the export rewrites that
// task in place instead of making a new one and dropping the old, which
// would lose what other calendar clients added to it. So does a record made
// afresh from the service keep what the stored one knows of that calendar
// task, and the calendar's copy waiting for the next occurrence.
void keepCalendarSide(const Value& stored, Value& fresh) {
    for (const std::string_view calendarSide :
         {key::taskUid, key::notesShown, key::nextOccurrenceUid})
        if (const Value* kept = stored.get(calendarSide); kept != nullptr && kept->isString())
            fresh.dict()->set(std::string(calendarSide), *kept->string());
}

// The record no longer shows what the service has: a change made while the
// agent was stopped, or in a cycle whose download failed. Compared field by
// field with what recordFor() would make, without making it.
bool differsFromService(const Value& stored, const QVJsonNode& series, const QVJsonNode& task) {
    const Value* tags = stored.get(key::tags);
    const Value* notes = stored.get(key::taskNotes);
    const Array serviceNotes = notesOf(series);
    return !sameText(stored, key::taskName, ServiceReply::text(series, "name")) ||
           !sameText(stored, key::taskSeriesId, ServiceReply::text(series, "id")) ||
           !sameText(stored, key::taskDueDate, ServiceReply::text(task, "due")) ||
           !sameText(stored, key::hasDueTime,
                     std::string(ServiceReply::text(task, "has_due_time") == "1" ? flag::yes
                                                                                 : flag::no)) ||
           !sameText(stored, key::taskPriority, priorityOf(task)) ||
           !sameText(stored, key::taskCompletion, ServiceReply::text(task, "completed")) ||
           TaskRecord(stored).rrule() != rruleOf(series) || tags == nullptr || !tags->isArray() ||
           *tags->array() != tagsOf(series) ||
           (notes != nullptr ? *notes != Value(serviceNotes) : !serviceNotes.empty());
}

// Whether the series goes into the database over what is stored: nothing
// yet, or a record the status table lets the service's state replace.
bool needsStoring(const Value* stored, const QVJsonNode& series, const QVJsonNode& task,
                  std::time_t now, std::int64_t intervalMinutes) {
    if (stored == nullptr)
        return true;
    const TaskStatus status = TaskRecord(*stored).status();
    auto replaces = [&](TaskEvent event) {
        return statusChange(status, event).action == StatusAction::Set;
    };
    // Recently modified, often by this agent's own upload: a series the
    // record already shows costs no locked read and copy of the database.
    if (recentlyModified(series, now, intervalMinutes)) {
        if (!replaces(TaskEvent::ServiceModifiedRecently))
            return false;
        Value fresh = GetTasks::recordFor(series, task);
        keepCalendarSide(*stored, fresh);
        return *stored != fresh;
    }
    return replaces(TaskEvent::ServiceDiffers) && differsFromService(*stored, series, task);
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

// A list the reply shows is judged by its own series (a task the reply shows
// in another list follows it there); other lists by the whole reply.
struct ReplyIds {
    std::unordered_map<std::string, std::unordered_set<std::string>> byList;
    std::unordered_set<std::string> all;

    const std::unordered_set<std::string>& survivorsOf(const std::string& listId) const {
        auto own = byList.find(listId);
        return own != byList.end() ? own->second : all;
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
        auto& listIds = ids.byList[listId];
        for (const QVJsonNode* series : ServiceReply::items(list->get("taskseries")))
            for (const QVJsonNode* task : ServiceReply::items(series->get("task"))) {
                std::string taskId = ServiceReply::text(*task, "id");
                if (taskId.empty())
                    continue;
                listIds.insert(taskId);
                ids.all.insert(taskId);
                // A list without an entry: its tasks are not stored.
                if (tasks == nullptr)
                    continue;
                const Value* stored = tasks->find(taskId);
                if (stored == nullptr) {
                    if (const std::string_view other = recordLists.of(taskId); !other.empty()) {
                        elsewhere.insert(taskId);
                        byList[listId].stores.push_back(
                            {series, task, std::move(taskId), std::string(other)});
                        continue;
                    }
                } else if (!TaskRecord(*stored).movedFrom().empty()) {
                    byList[listId].settledMoves.push_back(taskId);
                }
                if (needsStoring(stored, *series, *task, now, interval))
                    byList[listId].stores.push_back({series, task, std::move(taskId)});
            }
    }
    if (listsPresent && lists != nullptr)
        for (const Member& list : *lists) {
            const Dict* tasks = tasksIn(list.value);
            if (tasks == nullptr)
                continue;
            const auto& survivors = ids.survivorsOf(list.key);
            for (const Member& entry : *tasks) {
                const TaskRecord record(entry.value);
                if (record.addSent())
                    byList[list.key].sentMarks.push_back(entry.key);
                if (!record.nextOccurrenceUid().empty())
                    byList[list.key].nextOccurrences.push_back(entry.key);
                if (survivors.count(entry.key) == 0 && elsewhere.count(entry.key) == 0 &&
                    goneAtService(entry.value))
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
    // without the lock and without a copy of the whole database.
    context_.database.applyChanges(
        changesFor(lists, listsPresent, *context_.database.read(), std::time(nullptr)),
        [](Value& root, const ListChanges& change) {
            const Outcome outcome = apply(change, root);
            return outcome.stored > 0 || outcome.removed > 0;
        });
}

} // namespace corvane
