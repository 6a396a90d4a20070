#pragma once

#include "AgentContext.h"
#include "UploadRecords.h"
#include "platform/Value.h"
#include "service/RtmReply.h"
#include "service/ServiceRequest.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What the three uploads share: a timeline of its own for each request, the
// request itself, and moving the uploaded record to the service's task id.
class TaskUpload {
  public:
    enum class Outcome { Sent, NoTimeline, NotSent, TransferFailed };
    struct Result {
        Outcome outcome;
        RtmReply reply;
    };
    using Builder =
        std::function<ServiceRequest(const std::string& token, const std::string& timeline)>;

    // beforeSending runs once the timeline is there, right before the request
    // goes out; when it returns false nothing is sent (NotSent).
    static Result send(AgentContext& context, const Builder& build,
                       const std::function<bool()>& beforeSending = {});

    // The ids of a successful answer: "rsp"."stat" "ok" with the series and
    // its task.
    struct Answer {
        std::string taskSeriesId;
        std::string taskId;
        std::string name;
        std::string completed;
    };
    static std::optional<Answer> successfulAnswer(const RtmReply& reply);

    // An entry the service has just made a task of, under taskSeriesId: in
    // step ("OK"), or "EDIT" with its tags, due and completion (completed in
    // the calendar before or meanwhile) to follow.
    static void adopt(Dict& record, const std::string& taskSeriesId);

    // The outcome that moves the record at lists/listId/tasks/oldKey to
    // newKey and lets change adjust it; it changes nothing when the record
    // is gone.
    static UploadRecords::Change rekey(std::string listId, std::string oldKey, std::string newKey,
                                       std::function<void(Dict&)> change);
};

} // namespace corvane
