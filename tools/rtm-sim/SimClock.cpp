/*
 * Gives the simulator its current time, either the real clock or an instant a test fixed, and
 * converts between time_t and the service's UTC text.
 */
#include "SimClock.h"

#include "platform/ZonedTime.h"

namespace corvane::rtmsim {

std::time_t SimClock::now() const {
    return fixed_ ? *fixed_ : std::time(nullptr);
}

std::string SimClock::format(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::optional<std::time_t> SimClock::parse(std::string_view text) {
    return ZonedTime::parseUtcTimestamp(text);
}

} // namespace corvane::rtmsim
