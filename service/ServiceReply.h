#pragma once

#include "platform/Value.h"

#include "json/QVJsonNode.h"
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Reading the service's replies, which fold an element that occurs once into
// an object and several into an array.
class ServiceReply {
  public:
    // The elements at value: an array's elements, a lone object as a list of
    // one, nothing for anything else (absent, "", []).
    static std::vector<const QVJsonNode*> items(const QVJsonNode* value);
    // The first element of the same folding, or nullptr.
    static const QVJsonNode* first(const QVJsonNode* value);
    // A string field, or "" when absent or not a string; characters that the
    // program database cannot hold are dropped.
    static std::string text(const QVJsonNode& object, std::string_view key);
    // "yyyy-MM-ddTHH:mm:ssZ" as an instant (the service's times are UTC).
    static std::optional<std::time_t> parseTimestamp(std::string_view text);
};

} // namespace corvane
