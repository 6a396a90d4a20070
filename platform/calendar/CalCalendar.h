#pragma once

#include <string>

namespace corvane {

// A calendar of the store: a folder of the vdir. Its UID is the folder name,
// its title the folder's `displayname` file.
struct CalCalendar {
    std::string uid;
    std::string title;

    bool operator==(const CalCalendar&) const = default;
};

} // namespace corvane
