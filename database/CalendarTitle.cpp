#include "CalendarTitle.h"

#include "DatabaseWalk.h"
#include "platform/PropertyList.h"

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

CalendarTitle::Parts CalendarTitle::split(std::string_view title) {
    std::size_t cut = title.find(separator);
    Parts parts{writable(title.substr(0, cut)), {}};
    while (cut != std::string_view::npos) {
        const std::size_t start = cut + separator.size();
        cut = title.find(separator, start);
        parts.tags.emplace_back(
            writable(title.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    }
    return parts;
}

} // namespace corvane
