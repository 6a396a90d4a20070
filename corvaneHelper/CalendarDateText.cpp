/*
 * Writes and reads the calendar's date text: format renders an instant as local wall-clock time
 * with its UTC offset, and parse accepts only that exact shape and returns the instant it names.
 */
#include "CalendarDateText.h"

#include <cstdio>

namespace corvane {

std::string CalendarDateText::format(std::time_t instant) {
    std::tm local{};
    localtime_r(&instant, &local);
    // tm_gmtoff is seconds east of UTC; e.g. 7200 prints +0200, from 7200/3600 = 2 hours and
    // (7200%3600)/60 = 0 minutes.
    const long offset = local.tm_gmtoff;
    const long magnitude = offset < 0 ? -offset : offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 3600,
                  (magnitude % 3600) / 60);
    return buffer;
}

std::optional<std::time_t> CalendarDateText::parse(std::string_view text) {
    std::tm tm{};
    char sign = 0;
    int offsetHours = 0;
    int offsetMinutes = 0;
    int consumed = 0;
    const std::string s(text);
    // %n records how many characters were read, so any trailing text makes consumed differ from
    // the size and the text is refused.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%2d%2d%n", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sign, &offsetHours,
                    &offsetMinutes, &consumed) != 9 ||
        static_cast<std::size_t>(consumed) != s.size() || (sign != '+' && sign != '-'))
        return std::nullopt;
    // Only field ranges are checked; a day is not checked against its month's length.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60 || offsetHours > 23 || offsetMinutes > 59)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const long offset = (offsetHours * 3600L + offsetMinutes * 60L) * (sign == '-' ? -1 : 1);
    // timegm reads the fields as UTC, then the offset is taken off: 00:00:00 +0200 becomes 22:00
    // UTC the day before.
    return timegm(&tm) - offset;
}

} // namespace corvane
