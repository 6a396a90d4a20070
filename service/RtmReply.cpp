/*
 * Wraps one service reply in one of two states and reads fields from a decoded one.
 * transportFailure leaves transferred false with only a reason and status; fromBody marks the
 * transfer done and keeps either the parsed document or a problem naming the first check that
 * failed. The readers walk that document by dot-separated key paths and yield nothing when it was
 * never decoded.
 */
#include "RtmReply.h"

#include "platform/Utf8.h"

#include "json/QVJSON.h"

namespace corvane {

RtmReply RtmReply::transportFailure(std::string reason, long httpStatus) {
    RtmReply reply;
    reply.failure_ = std::move(reason);
    reply.httpStatus_ = httpStatus;
    return reply;
}

RtmReply RtmReply::fromBody(long httpStatus, std::string_view body) {
    RtmReply reply;
    reply.transferred_ = true;
    reply.httpStatus_ = httpStatus;
    // The checks run cheapest first and stop at the first failure, so problem_ holds one reason;
    // transferred_ stays true even then.
    if (body.empty()) {
        reply.problem_ = "the reply is empty";
    } else if (body.find('\0') != std::string_view::npos) {
        reply.problem_ = "the reply holds a zero byte";
    } else if (!isValidUtf8(body)) {
        reply.problem_ = "the reply is not valid UTF-8";
    } else {
        QVJsonError error{};
        reply.document_ = QVJSON().documentWithString(body, &error);
        if (!reply.document_)
            reply.problem_ = "the reply is not JSON: " + describeError(error);
    }
    return reply;
}

// For "rsp.err.code" the loop steps into "rsp", then "err", and returns whatever the last step
// "code" gives, possibly nullptr; a missing middle step ends the loop with nullptr.
const QVJsonNode* RtmReply::at(std::string_view keyPath) const {
    const QVJsonNode* v = document();
    while (v != nullptr) {
        const std::size_t dot = keyPath.find('.');
        v = v->get(keyPath.substr(0, dot));
        if (dot == std::string_view::npos)
            return v;
        keyPath.remove_prefix(dot + 1);
    }
    return nullptr;
}

std::optional<std::string> RtmReply::stringAt(std::string_view keyPath) const {
    const QVJsonNode* v = at(keyPath);
    if (v == nullptr || !v->isString())
        return std::nullopt;
    return std::string(v->stringOr(""));
}

bool RtmReply::isOk() const {
    return stringAt("rsp.stat") == "ok";
}

std::optional<RtmReply::ServiceError> RtmReply::serviceError() const {
    if (!decoded() || isOk())
        return std::nullopt;
    return ServiceError{stringAt("rsp.err.code").value_or(""),
                        stringAt("rsp.err.msg").value_or("")};
}

} // namespace corvane
