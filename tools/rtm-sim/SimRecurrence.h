#pragma once

#include "platform/ZonedTime.h"

#include <optional>
#include <string>

namespace corvane::rtmsim {

// The next due of a repeating series, by its RFC 5545 rule (read with libical).
class SimRecurrence {
  public:
    // Whether libical reads the rule as one that repeats.
    static bool readable(const std::string& rule);
    // The first occurrence after `base` (a wall clock in `zone`), as the
    // service writes a due: midnight of the day for a date-only due. nullopt
    // when the rule is unreadable or has no occurrence left.
    static std::optional<std::string> nextDue(const std::string& rule, const CivilTime& base,
                                              bool dateOnly, const std::string& zone);
};

} // namespace corvane::rtmsim
