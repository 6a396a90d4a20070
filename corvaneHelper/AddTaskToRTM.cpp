#include "AddTaskToRTM.h"

#include "CalendarDateText.h"
#include "ServiceReply.h"
#include "TaskUpload.h"
#include "platform/Log.h"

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

void AddTaskToRTM::addTask(const Value& job) {
    const std::string listId = ServiceReply::text(job, "list_id");
    const std::string key = ServiceReply::text(job, "task_id");
    const std::string name = nameToSend(job);
    TaskUpload::Result result =
        TaskUpload::send(context_, [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::addTask(token, listId, name, timeline);
        });
    if (result.outcome == TaskUpload::Outcome::TransferFailed)
        Log::line("Error adding task to RTM...");
    if (result.outcome != TaskUpload::Outcome::Sent)
        return;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer) {
        Log::line("RTM did not add the task \"" + ServiceReply::text(job, "task_name") +
                  "\"; it is sent again at the next sync");
        return;
    }
    Log::line("task successfully added task to RTM: " + answer->name);
    // A success is a success, whatever name Smart Add made of ours: the next
    // download brings the service's name over.
    TaskUpload::rekey(context_, listId, key, answer->taskId, [&](Dict& record) {
        record.set("taskseries_id", answer->taskSeriesId);
        // Completed in the calendar before it was ever sent: the completion
        // goes up next.
        const Value* completion = record.find("task_date_of_completion");
        const bool completed = completion != nullptr && completion->stringOr("") == "COMPLETED";
        record.set("task_status", completed ? "UPDATE" : "OK");
    });
}

} // namespace corvane
