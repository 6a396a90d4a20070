#pragma once

#include "AgentContext.h"
#include "RtmReply.h"
#include "ServiceRequest.h"
#include "platform/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace corvane {

// What the three uploads share: a timeline of its own for each request, the
// request itself, and moving the uploaded record to the service's task id.
class TaskUpload {
  public:
    enum class Outcome { Sent, NoTimeline, TransferFailed };
    struct Result {
        Outcome outcome;
        RtmReply reply;
    };
    using Builder =
        std::function<ServiceRequest(const std::string& token, const std::string& timeline)>;

    static Result send(AgentContext& context, const Builder& build);

    // The ids of a successful answer: "rsp"."stat" "ok" with the series and
    // its task.
    struct Answer {
        std::string taskSeriesId;
        std::string taskId;
        std::string name;
        std::string completed;
    };
    static std::optional<Answer> successfulAnswer(const RtmReply& reply);

    // Moves the record at lists/listId/tasks/oldKey to newKey and lets
    // change adjust it, in one locked write. False when the record is gone.
    static bool rekey(AgentContext& context, const std::string& listId, const std::string& oldKey,
                      const std::string& newKey, const std::function<void(Dict&)>& change);
};

} // namespace corvane
