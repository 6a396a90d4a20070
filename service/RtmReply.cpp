#include "RtmReply.h"

#include "json/QVJSON.h"

namespace corvane {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            low = c == 0xe0 ? 0xa0 : 0x80;
            high = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            low = c == 0xf0 ? 0x90 : 0x80;
            high = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        }
        p += extra + 1;
    }
    return true;
}

} // namespace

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
