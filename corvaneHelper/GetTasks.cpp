#include "GetTasks.h"

#include "TaskUpload.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "service/RtmService.h"
#include "service/ServiceReply.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

namespace corvane {

namespace {

std::string writable(std::string text) {
    PropertyList::removeUnwritableCharacters(text);
    return text;
}

const QVJsonNode* firstTaskOf(const QVJsonNode& series) {
    return ServiceReply::first(series.get("task"));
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

bool recentlyModified(const QVJsonNode& series, std::time_t now, std::int64_t intervalMinutes) {
    const auto modified = ServiceReply::parseTimestamp(ServiceReply::text(series, "modified"));
    if (!modified)
        return false;
    return *modified >= now - static_cast<std::time_t>(60 * intervalMinutes);
}

bool isPending(const Value& record) {
    const std::string_view status = record.get("task_status") != nullptr
                                        ? record.get("task_status")->stringOr("")
                                        : std::string_view();
    return status == "ADD" || status == "UPDATE" || status == "DELETE";
}

bool sameText(const Value& record, std::string_view key, const std::string& text) {
    const Value* stored = record.get(key);
    return stored != nullptr && stored->isString() && *stored->string() == text;
}

// A record in step with the service that no longer shows what the service
// has: a change made while the agent was stopped, or in a cycle whose
// download failed. Compared field by field with what recordFor() would
// make, without making it.
bool differsFromService(const Value& stored, const QVJsonNode& series, const QVJsonNode& task) {
    if (stored.get("task_status") == nullptr || stored.get("task_status")->stringOr("") != "OK")
        return false;
    const Value* tags = stored.get("tags");
    return !sameText(stored, "task_name", ServiceReply::text(series, "name")) ||
           !sameText(stored, "taskseries_id", ServiceReply::text(series, "id")) ||
           !sameText(stored, "task_due_date", ServiceReply::text(task, "due")) ||
           !sameText(stored, "task_date_of_completion", ServiceReply::text(task, "completed")) ||
           tags == nullptr || !tags->isArray() || *tags->array() != tagsOf(series);
}

// Whether the series goes into the database over what is stored (nothing,
// or a record the service has changed). A change made in the calendar and
// not yet uploaded is kept for the upload rather than overwritten.
bool needsStoring(const Value* stored, const QVJsonNode& series, const QVJsonNode& task,
                  std::time_t now, std::int64_t intervalMinutes) {
    if (stored == nullptr)
        return true;
    if (isPending(*stored))
        return false;
    return recentlyModified(series, now, intervalMinutes) ||
           differsFromService(*stored, series, task);
}

std::int64_t syncInterval(const Value& root) {
    std::int64_t interval = 0;
    if (const Value* v = root.get("sync_interval"))
        v->toInteger(interval);
    return interval;
}

const Dict* taskDictOf(const Value* listEntry) {
    const Value* tasks = listEntry != nullptr ? listEntry->get("tasks") : nullptr;
    return tasks != nullptr ? tasks->dict() : nullptr;
}

// The keys of a list's records that the deletion check removes: tasks the
// reply does not show, except adds never uploaded, which the service
// cannot know.
std::vector<std::string> goneFrom(const Dict& taskDict,
                                  const std::unordered_set<std::string>& survivors) {
    std::vector<std::string> gone;
    for (const Member& task : taskDict) {
        if (survivors.count(task.key) != 0)
            continue;
        const Value* status = task.value.get("task_status");
        if (status != nullptr && status->stringOr("") == "ADD")
            continue;
        gone.push_back(task.key);
    }
    return gone;
}

// A list the reply shows is judged by its own series, so a task moved to
// another list leaves this one; other lists by the whole reply.
struct ReplyIds {
    std::unordered_map<std::string, std::unordered_set<std::string>> byList;
    std::unordered_set<std::string> all;

    const std::unordered_set<std::string>& survivorsOf(const std::string& listId) const {
        auto own = byList.find(listId);
        return own != byList.end() ? own->second : all;
    }
};

struct ReplySeries {
    const QVJsonNode* series;
    const QVJsonNode* task; // its first
    std::string taskId;
};

// The list's series that have a first task with an id, each id noted in ids.
std::vector<ReplySeries> seriesOf(const QVJsonNode& list, const std::string& listId,
                                  ReplyIds& ids) {
    std::vector<ReplySeries> found;
    auto& listIds = ids.byList[listId];
    for (const QVJsonNode* series : ServiceReply::items(list.get("taskseries"))) {
        const QVJsonNode* task = firstTaskOf(*series);
        if (task == nullptr)
            continue;
        std::string taskId = ServiceReply::text(*task, "id");
        if (taskId.empty())
            continue;
        listIds.insert(taskId);
        ids.all.insert(taskId);
        found.push_back({series, task, std::move(taskId)});
    }
    return found;
}

// An add whose answer never arrived (lost, or the agent died): the series
// the service made of it is taken as that entry's, instead of a new record
// that the upload would then add a second time.
Value* sentAddFor(Dict& tasks, const Value& fresh, std::string& key) {
    for (Member& entry : tasks) {
        const Value* status = entry.value.get("task_status");
        if (status == nullptr || status->stringOr("") != "ADD" ||
            entry.value.get(TaskUpload::addSentKey) == nullptr)
            continue;
        const Value* name = entry.value.get("task_name");
        const Value* tags = entry.value.get("tags");
        if (name != nullptr && *name == *fresh.get("task_name") && tags != nullptr &&
            *tags == *fresh.get("tags")) {
            key = entry.key;
            return &entry.value;
        }
    }
    return nullptr;
}

// After a full download, a sent add the service shows nothing of was not
// made: it goes again at the next upload.
int clearSentMarks(Dict& lists) {
    int cleared = 0;
    for (Member& list : lists) {
        Value* tasks = list.value.get("tasks");
        if (tasks == nullptr || !tasks->isDict())
            continue;
        for (Member& entry : *tasks->dict())
            if (entry.value.isDict() && entry.value.dict()->erase(TaskUpload::addSentKey)) {
                Log::line("RTM has no task for an add sent before; it is sent again: " +
                          std::string(entry.value.get("task_name") != nullptr
                                          ? entry.value.get("task_name")->stringOr("")
                                          : ""));
                ++cleared;
            }
    }
    return cleared;
}

} // namespace

Value GetTasks::recordFor(const QVJsonNode& series, const QVJsonNode& firstTask) {
    return Dict{
        {"taskseries_id", ServiceReply::text(series, "id")},
        {"task_name", ServiceReply::text(series, "name")},
        {"task_status", "OK"},
        {"tags", tagsOf(series)},
        {"task_date_of_completion", ServiceReply::text(firstTask, "completed")},
        {"task_due_date", ServiceReply::text(firstTask, "due")},
    };
}

bool GetTasks::wouldChange(const std::vector<const QVJsonNode*>& replyLists, bool listsPresent,
                           const Value& root, std::time_t now) {
    const std::int64_t interval = syncInterval(root);
    const Value* lists = root.get("lists");
    const Dict* listDict = lists != nullptr ? lists->dict() : nullptr;
    ReplyIds ids;
    for (const QVJsonNode* list : replyLists) {
        const std::string listId = ServiceReply::text(*list, "id");
        const Dict* taskDict = taskDictOf(listDict != nullptr ? listDict->find(listId) : nullptr);
        for (const ReplySeries& r : seriesOf(*list, listId, ids))
            if (taskDict != nullptr &&
                needsStoring(taskDict->find(r.taskId), *r.series, *r.task, now, interval))
                return true;
    }
    if (!listsPresent || listDict == nullptr)
        return false;
    for (const Member& list : *listDict) {
        const Dict* taskDict = taskDictOf(&list.value);
        if (taskDict == nullptr)
            continue;
        for (const Member& entry : *taskDict)
            if (entry.value.get(TaskUpload::addSentKey) != nullptr)
                return true; // its mark goes
        if (!goneFrom(*taskDict, ids.survivorsOf(list.key)).empty())
            return true;
    }
    return false;
}

GetTasks::Outcome GetTasks::merge(const std::vector<const QVJsonNode*>& replyLists,
                                  bool listsPresent, Value& root, std::time_t now) {
    Outcome outcome;
    const std::int64_t interval = syncInterval(root);
    Value* lists = root.get("lists");
    Dict* listDict = lists != nullptr ? lists->dict() : nullptr;

    // Task ids of the reply, per list and overall, for the deletion check.
    ReplyIds ids;

    for (const QVJsonNode* list : replyLists) {
        const std::string listId = ServiceReply::text(*list, "id");
        Value* entry = listDict != nullptr ? listDict->find(listId) : nullptr;
        Value* tasks = entry != nullptr ? entry->get("tasks") : nullptr;
        Dict* taskDict = tasks != nullptr ? tasks->dict() : nullptr;
        // Unanswered adds are rare: look for them only in lists that have one.
        bool hasSentAdds = false;
        if (taskDict != nullptr)
            for (const Member& e : *taskDict)
                hasSentAdds = hasSentAdds || e.value.get(TaskUpload::addSentKey) != nullptr;
        for (const ReplySeries& r : seriesOf(*list, listId, ids)) {
            if (taskDict == nullptr)
                continue; // a list without an entry: its tasks are not stored
            const std::string& taskId = r.taskId;
            Value* stored = taskDict->find(taskId);
            if (!needsStoring(stored, *r.series, *r.task, now, interval))
                continue;
            Value fresh = recordFor(*r.series, *r.task);
            std::string sentKey;
            if (stored == nullptr && hasSentAdds)
                if (Value* sent = sentAddFor(*taskDict, fresh, sentKey)) {
                    Value adopted = std::move(*sent);
                    TaskUpload::adopt(*adopted.dict(), ServiceReply::text(fresh, "taskseries_id"));
                    taskDict->erase(sentKey);
                    taskDict->set(taskId, std::move(adopted));
                    Log::line("RTM had made the task of an unanswered add: " +
                              ServiceReply::text(fresh, "task_name"));
                    ++outcome.stored;
                    continue;
                }
            taskDict->set(taskId, std::move(fresh));
            ++outcome.stored;
        }
    }

    if (!listsPresent || listDict == nullptr)
        return outcome;
    outcome.stored += clearSentMarks(*listDict);
    for (Member& list : *listDict) {
        Value* tasks = list.value.get("tasks");
        Dict* taskDict = tasks != nullptr ? tasks->dict() : nullptr;
        if (taskDict == nullptr)
            continue;
        const std::vector<std::string> gone = goneFrom(*taskDict, ids.survivorsOf(list.key));
        for (const std::string& key : gone)
            taskDict->erase(key);
        outcome.removed += static_cast<int>(gone.size());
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
    Log::line("Succeeded getting tasks!");
    const QVJsonNode* listValue = reply.at("rsp.tasks.list");
    const std::vector<const QVJsonNode*> lists = ServiceReply::items(listValue);
    const bool listsPresent = listValue != nullptr;
    if (listsPresent)
        Log::line("checking for deletions...");
    const std::time_t now = std::time(nullptr);
    // The usual cycle changes nothing: that is decided on the shared read,
    // without the lock and without a copy of the whole database.
    if (!wouldChange(lists, listsPresent, *context_.database.read(), now))
        return;
    context_.database.update([&](Value& root) {
        const Outcome outcome = merge(lists, listsPresent, root, now);
        return outcome.stored > 0 || outcome.removed > 0;
    });
}

} // namespace corvane
