#pragma once

// A calendar change waiting in the database to be uploaded, as the upload
// receives it: the record's fields with the list and task keys it sits
// under. The record itself stays in the database; the upload writes its
// outcome there by these keys.

#include "TaskStatus.h"
#include "platform/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct PendingChange {
    std::string listId;
    std::string seriesId; // "" until the service has the task
    std::string taskId;   // the record's key
    std::string name;
    std::vector<std::string> tags;
    std::string dueDate;
    std::optional<bool> hasDueTime; // nullopt in a record of an earlier agent
    std::string priority = "N";
    std::optional<std::string> completion; // nullopt when the record has none
    TaskStatus status = TaskStatus::Other;
    std::string calendarUid;
    bool addSent = false;            // sent before, the answer unknown
    std::vector<std::string> edited; // an "EDIT" record's words still to send
    std::string movedFrom;           // the service's list while a move waits

    static PendingChange of(std::string listId, std::string taskId, const Value& record);

    // Every record of the root with a pending status, in list and key order.
    static std::vector<PendingChange> in(const Value& root);
};

} // namespace corvane
