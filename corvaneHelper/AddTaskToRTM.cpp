#include "AddTaskToRTM.h"

#include "TaskUpload.h"
#include "database/DatabaseKeys.h"
#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "service/MD5Gen.h"

namespace corvane {

namespace {

// Sets (or with no value, removes) the sent marker of the record at
// lists/listId/tasks/key.
UploadRecords::Change markSent(const PendingChange& change, bool sent) {
    return [listId = change.listId, taskId = change.taskId, sent](Value& root) {
        Value* record = taskAt(root, listId, taskId);
        if (record == nullptr || !record->isDict())
            return false;
        if (!sent)
            return record->dict()->erase(key::addSent);
        record->dict()->set(std::string(key::addSent), flag::yes);
        return true;
    };
}

} // namespace

bool AddTaskToRTM::nameTooLong(const PendingChange& change) {
    const std::string& name = change.name;
    if (name.size() <= maxNameBytes)
        return false;
    const std::string digest = MD5Gen::returnMD5Hash(name);
    const Value* record = taskAt(*context_.database.read(), change.listId, change.taskId);
    if (record != nullptr && field(*record, key::addRefused) == digest)
        return true;
    Log::line("not adding the task \"" + change.name.substr(0, 80) + "...\": its name is " +
              std::to_string(name.size()) + " bytes long, more than RTM takes (" +
              std::to_string(maxNameBytes) + "); it waits until it is shortened");
    records_.record([listId = change.listId, taskId = change.taskId, digest](Value& root) {
        Value* fresh = taskAt(root, listId, taskId);
        if (fresh == nullptr || !fresh->isDict())
            return false;
        fresh->dict()->set(std::string(key::addRefused), digest);
        return true;
    });
    return true;
}

std::optional<PendingChange> AddTaskToRTM::addTask(const PendingChange& change) {
    // Marked on disk before it goes out: should the answer be lost, or the
    // agent die before writing it, the task is looked for at the service
    // instead of being added twice.
    TaskUpload::Result result = TaskUpload::send(
        context_,
        [&](const std::string& token, const std::string& timeline) {
            return ServiceRequest::addTask(token, change.listId, change.name, timeline);
        },
        [&] { return records_.writeNow(markSent(change, true)); });
    if (result.outcome == TaskUpload::Outcome::TransferFailed)
        Log::line("Error adding task to RTM...");
    if (result.outcome != TaskUpload::Outcome::Sent)
        return std::nullopt;
    const auto answer = TaskUpload::successfulAnswer(result.reply);
    if (!answer) {
        // A refusal says the service made nothing; anything else leaves the
        // question open for the task download.
        if (result.reply.serviceError())
            records_.record(markSent(change, false));
        Log::line("RTM did not add the task \"" + change.name +
                  "\"; it is sent again at the next sync");
        return std::nullopt;
    }
    Log::line("task successfully added task to RTM: " + answer->name);
    // The record as the mark left it on disk; what follows the add (its
    // tags, due, completion) is sent from it before the move is written.
    const Value* marked = taskAt(*context_.database.read(), change.listId, change.taskId);
    if (marked == nullptr || !marked->isDict())
        return std::nullopt;
    Value adopted = *marked;
    TaskUpload::adopt(*adopted.dict(), answer->taskSeriesId);
    records_.record(TaskUpload::rekey(
        change.listId, change.taskId, answer->taskId,
        [seriesId = answer->taskSeriesId](Dict& record) { TaskUpload::adopt(record, seriesId); }));
    return PendingChange::of(change.listId, answer->taskId, adopted);
}

} // namespace corvane
