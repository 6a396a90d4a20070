#pragma once

#include "json/QVJsonDocument.h"
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// What one service call came back with: a transport failure (no reply, a
// time-out, a 503), or a reply whose body has been decoded once, after the
// whole transfer, as UTF-8 JSON. A body that is not JSON, like a failure reply
// from the service, carries none of the method's fields.
class RtmReply {
  public:
    struct ServiceError {
        std::string code;
        std::string message;
    };

    static RtmReply transportFailure(std::string reason, long httpStatus = 0);
    static RtmReply fromBody(long httpStatus, std::string_view body);

    // False: the call did not complete, and nothing may be read from it.
    bool transferred() const { return transferred_; }
    const std::string& failure() const { return failure_; }
    long httpStatus() const { return httpStatus_; }

    // The body read as JSON, kept as read (a task list of tens of thousands
    // of series is only walked once); problem() says why not.
    bool decoded() const { return document_.has_value(); }
    const std::string& problem() const { return problem_; }
    const QVJsonNode* document() const { return document_ ? &document_->root() : nullptr; }

    // A field by dot-separated key path ("rsp.auth.token"); nullptr when any
    // step is missing or not an object.
    const QVJsonNode* at(std::string_view keyPath) const;
    // The string at keyPath; nullopt when absent or not a string.
    std::optional<std::string> stringAt(std::string_view keyPath) const;
    // "rsp.stat" is "ok".
    bool isOk() const;
    // Code and message of a failure reply ("rsp.stat" "fail").
    std::optional<ServiceError> serviceError() const;

  private:
    bool transferred_ = false;
    std::string failure_;
    long httpStatus_ = 0;
    std::optional<QVJsonDocument> document_;
    std::string problem_;
};

} // namespace corvane
