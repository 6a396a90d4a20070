#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::rtmsim {

// The part of the service's Smart Add that the agent relies on: a due date
// written as "May 03" (the next such day in the user's zone, today included)
// and tags written as "#tag" are taken out of the name. Everything else stays
// in the name.
struct SmartAddResult {
    std::string name;
    std::vector<std::string> tags;
    std::string due; // midnight of the day in the user's zone, in UTC; "" without a date
};

SmartAddResult smartAdd(std::string_view text, std::time_t now, const std::string& zone = "UTC");

// A text that is only a date phrase ("May 03") as a due, or "".
std::string smartDate(std::string_view text, std::time_t now, const std::string& zone);

} // namespace corvane::rtmsim
