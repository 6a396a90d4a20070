/*
 * Helpers that read the service's JSON replies, where an element that occurs once arrives as an
 * object and several as an array, plus readers for string fields and UTC times.
 */
#include "ServiceReply.h"

#include "platform/PropertyList.h"
#include "platform/ZonedTime.h"

namespace corvane {

// The pointers point into value's own elements, so they live no longer than the node value belongs
// to.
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

// Same folding as items without building a vector; an empty array gives nullptr.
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
    return ZonedTime::parseUtcTimestamp(text);
}

} // namespace corvane
