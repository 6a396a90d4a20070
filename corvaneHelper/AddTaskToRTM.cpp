#include "AddTaskToRTM.h"

#include "CalendarDateText.h"
#include "TaskUpload.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/ServiceReply.h"

namespace corvane {

std::string AddTaskToRTM::nameToSend(const Value& job) {
    std::string tagText;
    if (const Value* tags = job.get("tags"); tags != nullptr && tags->isArray())
        for (const Value& tag : *tags->array()) {
            tagText += " #";
            tagText += tag.stringOr("");
        }
    const std::string name = ServiceReply::text(job, "task_name");
    const auto due = CalendarDateText::parse(ServiceReply::text(job, "task_due_date"));
    if (due)
        return name + " " + CalendarDateText::monthDay(*due) + tagText;
    return name + " " + tagText;
}

namespace {

// Sets (or with no value, removes) the sent marker of the entry at
// lists/listId/tasks/key. False when the database could not be written.
bool markSent(AgentContext& context, const std::string& listId, const std::string& key, bool sent) {
    return context.database.update([&](Value& root) {
        Value* entry = mutableValueAtPath(root, {"lists", listId, "tasks", key});
        if (entry == nullptr || !entry->isDict())
            return false;
        if (!sent)
            return entry->dict()->erase(TaskUpload::addSentKey);
        entry->dict()->set(std::string(TaskUpload::addSentKey), "YES");
        return true;
    });
}

} // namespace

void AddTaskToRTM::addTask(const Value& job) {
    const std::string listId = ServiceReply::text(job, "list_id");
    const std::string key = ServiceReply::text(job, "task_id");
    const std::string name = nameToSend(job);
    // Marked before it goes out: should the answer be lost, or the agent die
    // before writing it, the task is looked for at the service instead of
    // being added twice.
    TaskUpload::Result result = TaskUpload::send(
        context_,
        [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::addTask(token, listId, name, timeline);
        },
        [&] { return markSent(context_, listId, key, true); });
    if (result.outcome == TaskUpload::Outcome::TransferFailed)
        Log::line("Error adding task to RTM...");
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer) {
        // A refusal says the service made nothing; anything else leaves the
        // question open for the task download.
        if (result.reply.serviceError())
            markSent(context_, listId, key, false);
        Log::line("RTM did not add the task \"" + ServiceReply::text(job, "task_name") +
                  "\"; it is sent again at the next sync");
        return;
    }
    Log::line("task successfully added task to RTM: " + answer->name);
    // A success is a success, whatever name Smart Add made of ours: the next
    // download brings the service's name over.
    TaskUpload::rekey(context_, listId, key, answer->taskId,
                      [&](Dict& record) { TaskUpload::adopt(record, answer->taskSeriesId); });
}

} // namespace corvane
