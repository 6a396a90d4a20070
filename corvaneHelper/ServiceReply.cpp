/*
 * Helpers that read the service's JSON replies. items() and first() accept a field given either as
 * one object or as an array of them. text() returns a string field with unwritable characters
 * already removed. parseTimestamp() reads the service's UTC timestamps.
 */
#include "ServiceReply.h"

#include "platform/PropertyList.h"

#include <cstdio>

namespace corvane {

// One object becomes a one-element vector. A missing field, or any type other than an array or
// object, yields an empty vector.
std::vector<const Value*> ServiceReply::items(const Value* value) {
    std::vector<const Value*> out;
    if (value == nullptr)
        return out;
    if (const Array* array = value->array()) {
        out.reserve(array->size());
        for (const Value& v : *array)
            out.push_back(&v);
    } else if (value->isDict()) {
        out.push_back(value);
    }
    return out;
}

const Value* ServiceReply::first(const Value* value) {
    if (value == nullptr)
        return nullptr;
    if (const Array* array = value->array())
        return array->empty() ? nullptr : &array->front();
    return value->isDict() ? value : nullptr;
}

std::string ServiceReply::text(const Value& object, std::string_view key) {
    const Value* v = object.get(key);
    std::string text = v != nullptr ? std::string(v->stringOr("")) : std::string();
    // A control character in one task's name must not make every later
    // database write fail.
    PropertyList::removeUnwritableCharacters(text);
    return text;
}

// Only the exact 20-character form YYYY-MM-DDTHH:MM:SSZ is accepted, read as UTC.
std::optional<std::time_t> ServiceReply::parseTimestamp(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    std::tm tm{};
    char tail = 0;
    const std::string s(text);
    // All seven conversions must succeed, ending on the 'Z'.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 7 ||
        tail != 'Z')
        return std::nullopt;
    // A second of 60 is allowed. The day is checked only against 31; timegm normalizes an
    // overflowing day into the next month.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

} // namespace corvane
