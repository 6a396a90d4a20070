#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::rtmsim {

// A due as the service stores it: an instant in UTC ("2028-03-14T23:00:00Z",
// midnight of the user's zone for a date-only due) and "has_due_time".
struct SimDueValue {
    std::string due;
    std::string hasDueTime = "0";
};

// How rtm.tasks.setDueDate reads its "due" argument.
class SimDue {
  public:
    // ISO 8601, as sent without parse=1: "2028-03-15" (a date-only due),
    // "2028-03-15T16:30:00Z" or "...+01:00" (an instant), "2028-03-15T17:30:00"
    // (the user's wall clock). With has_due_time "1" the time is kept; else
    // the due is the day the instant falls on for the user. nullopt when the
    // text is none of these.
    static std::optional<SimDueValue> iso(std::string_view text, bool hasDueTime,
                                          const std::string& zone);
    // With parse=1: the ISO forms above, or a date as Smart Add reads one
    // ("May 03": the next such day).
    static std::optional<SimDueValue> natural(std::string_view text, std::time_t now,
                                              const std::string& zone);
    // Midnight of a day in the zone, in the service's form.
    static std::optional<std::string> midnight(int year, int month, int day,
                                               const std::string& zone);
};

} // namespace corvane::rtmsim
