#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The text form of a date made in the calendar, "2010-05-03 00:00:00 +0200":
// local wall-clock time with its own offset, so it reads back to the same
// instant in any zone.
class CalendarDateText {
  public:
    static std::string format(std::time_t instant);
    static std::optional<std::time_t> parse(std::string_view text);
};

} // namespace corvane
