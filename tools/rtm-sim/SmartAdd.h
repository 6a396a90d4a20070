#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::rtmsim {

// The part of the service's Smart Add that the agent relies on: a due date
// written as "May 03" (the next such day, today included) and tags written as
// "#tag" are taken out of the name. Everything else stays in the name.
struct SmartAddResult {
    std::string name;
    std::vector<std::string> tags;
    std::string due; // "yyyy-MM-ddT00:00:00Z", or "" without a date
};

SmartAddResult smartAdd(std::string_view text, std::time_t now);

} // namespace corvane::rtmsim
