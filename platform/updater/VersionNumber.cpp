/*
 * Parses dotted decimal versions into digit strings with leading zeros stripped, and orders them
 * by comparing those strings part by part.
 */
#include "VersionNumber.h"

namespace corvane {

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    VersionNumber version;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // An empty part refuses the whole text: "", "1..2" and "1." all give nullopt.
        if (part.empty())
            return std::nullopt;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        // Stripping turns "007" into "7" and "0" into "", so equal numbers always have equal
        // strings.
        while (!part.empty() && part.front() == '0')
            part.remove_prefix(1);
        version.parts_.emplace_back(part);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return version;
}

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
    const std::size_t count = std::max(parts_.size(), other.parts_.size());
    static const std::string zero;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& a = i < parts_.size() ? parts_[i] : zero;
        const std::string& b = i < other.parts_.size() ? other.parts_[i] : zero;
        // With no leading zeros a longer string is a larger number, so "10" beats "9" on size
        // alone; equal sizes compare as text.
        if (a.size() != b.size())
            return a.size() <=> b.size();
        if (const int c = a.compare(b); c != 0)
            return c <=> 0;
    }
    return std::strong_ordering::equal;
}

} // namespace corvane
