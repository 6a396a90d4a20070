#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A wall-clock reading: a date and a time of day, in no zone of its own.
struct CivilTime {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const CivilTime&) const = default;
};

// Conversions between instants and wall clocks in a named zone of the TZ
// database ("Europe/Berlin"; "UTC" needs no database); the empty name is the
// process's own local zone.
// The C library knows one zone at a time, so each call switches TZ under a
// lock and switches it back: other threads must not read local time (TZ,
// localtime_r, mktime) meanwhile. Both programs that use it read local time
// on one thread only.
class ZonedTime {
  public:
    // Whether the TZ database has a zone of this name ("UTC" included). An
    // unknown name would silently be taken as UTC by the C library.
    static bool known(std::string_view zone);

    // The wall clock in `zone` at `instant`; nullopt for an unknown zone.
    static std::optional<CivilTime> civil(std::time_t instant, std::string_view zone);

    // The instant at which the wall clock in `zone` reads `civil`. A reading
    // skipped by a daylight-saving change is taken as the reading that far
    // after the change (02:30 on a night that jumps from 02:00 to 03:00 is
    // 03:30); a reading that occurs twice is its first occurrence. nullopt for
    // an unknown zone or a reading that is not a date.
    static std::optional<std::time_t> instant(const CivilTime& civil, std::string_view zone);

    // Whether the fields name a real date and time of day (60 seconds allowed).
    static bool valid(const CivilTime& civil);
    // "yyyy-MM-ddTHH:mm:ssZ", the service's UTC time text, as an instant;
    // nullopt for anything else.
    static std::optional<std::time_t> parseUtcTimestamp(std::string_view text);
};

} // namespace corvane
