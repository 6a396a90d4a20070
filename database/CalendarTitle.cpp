#include "CalendarTitle.h"

#include "DatabaseWalk.h"
#include "platform/PropertyList.h"

#include <vector>

namespace corvane {

namespace {

// Characters the program database cannot hold are dropped, or every later
// write of it would fail.
std::string writable(std::string_view part) {
    std::string text(part);
    PropertyList::removeUnwritableCharacters(text);
    return text;
}

} // namespace

std::string CalendarTitle::of(const Value& record) {
    std::string title(field(record, key::taskName));
    if (const Value* tags = record.get(key::tags); tags != nullptr && tags->isArray())
        for (const Value& tag : *tags->array()) {
            title += separator;
            title += tag.stringOr("");
        }
    return title;
}

namespace {

bool isTagWord(std::string_view word) {
    return !word.empty() && word.find_first_of(" \t\r\n\f\v") == std::string_view::npos;
}

bool isBlank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

} // namespace

CalendarTitle::Parts CalendarTitle::split(std::string_view title) {
    // Walk back over the " @word" items at the end; the first item that is no
    // word ends the tags, and everything before it is the name.
    std::string_view name = title;
    std::vector<std::string_view> tags; // last first
    for (;;) {
        const std::size_t cut = name.rfind(separator);
        if (cut == std::string_view::npos)
            break;
        const std::string_view word = name.substr(cut + separator.size());
        if (!isTagWord(word) || isBlank(name.substr(0, cut)))
            break;
        tags.push_back(word);
        name = name.substr(0, cut);
    }
    Parts parts{writable(name), {}};
    for (auto tag = tags.rbegin(); tag != tags.rend(); ++tag)
        parts.tags.emplace_back(writable(*tag));
    return parts;
}

} // namespace corvane
