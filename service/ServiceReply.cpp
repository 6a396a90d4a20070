#include "ServiceReply.h"

#include "platform/PropertyList.h"

#include <cstdio>

namespace corvane {

std::vector<const QVJsonNode*> ServiceReply::items(const QVJsonNode* value) {
    std::vector<const QVJsonNode*> out;
    if (value == nullptr)
        return out;
    if (value->isArray()) {
        out.reserve(value->elements().size());
        for (const QVJsonNode& v : value->elements())
            out.push_back(&v);
    } else if (value->isDict()) {
        out.push_back(value);
    }
    return out;
}

const QVJsonNode* ServiceReply::first(const QVJsonNode* value) {
    if (value == nullptr)
        return nullptr;
    if (value->isArray())
        return value->elements().empty() ? nullptr : &value->elements().front();
    return value->isDict() ? value : nullptr;
}

std::string ServiceReply::text(const QVJsonNode& object, std::string_view key) {
    const QVJsonNode* v = object.get(key);
    std::string text = v != nullptr ? std::string(v->stringOr("")) : std::string();
    // A control character in one task's name must not make every later
    // database write fail.
    PropertyList::removeUnwritableCharacters(text);
    return text;
}

std::optional<std::time_t> ServiceReply::parseTimestamp(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    std::tm tm{};
    char tail = 0;
    const std::string s(text);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 7 ||
        tail != 'Z')
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

} // namespace corvane
