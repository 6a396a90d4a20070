/*
 * Turns the due text a setDueDate call sends into the stored pair of a UTC instant and a
 * has-due-time flag. readIso splits ISO 8601 text into wall-clock fields plus how its zone was
 * written, and instantOf resolves those fields to an instant, using the user's zone when none was
 * written. iso then keeps that instant or rounds it to the user's midnight, and natural falls back
 * to Smart Add.
 */
#include "SimDue.h"

#include "SimClock.h"
#include "SmartAdd.h"
#include "platform/ZonedTime.h"

#include <cstdio>

namespace corvane::rtmsim {

namespace {

struct Read {
    CivilTime wall;
    bool hasTime = false;
    enum class Zone { User, Utc, Offset } zone = Zone::User;
    long offsetSeconds = 0;
};

std::optional<Read> readIso(std::string_view text) {
    const std::string s(text);
    Read r;
    int consumed = 0;
    // Date-only form: exactly ten characters with dashes at 4 and 7, %n proving sscanf consumed
    // all ten, and a date ZonedTime::valid accepts.
    if (s.size() == 10) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &r.wall.year, &r.wall.month, &r.wall.day,
                        &consumed) != 3 ||
            consumed != 10 || s[4] != '-' || s[7] != '-')
            return std::nullopt;
        return ZonedTime::valid(r.wall) ? std::optional<Read>(r) : std::nullopt;
    }
    if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' ||
        std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &r.wall.year, &r.wall.month,
                    &r.wall.day, &r.wall.hour, &r.wall.minute, &r.wall.second, &consumed) != 6 ||
        consumed != 19 || !ZonedTime::valid(r.wall))
        return std::nullopt;
    r.hasTime = true;
    // Whatever follows the seconds is the zone: nothing, "Z" or "+hh:mm"/"-hh:mm"; anything else,
    // fractional seconds included, makes the text unreadable.
    const std::string zone = s.substr(19);
    int hours = 0;
    int minutes = 0;
    if (zone.empty()) {
        r.zone = Read::Zone::User;
    } else if (zone == "Z") {
        r.zone = Read::Zone::Utc;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' &&
               std::sscanf(zone.c_str() + 1, "%2d:%2d", &hours, &minutes) == 2 && hours < 24 &&
               minutes < 60) {
        r.zone = Read::Zone::Offset;
        r.offsetSeconds = (hours * 3600L + minutes * 60L) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    return r;
}

std::optional<std::time_t> instantOf(const Read& r, const std::string& zone) {
    if (r.zone == Read::Zone::User)
        return ZonedTime::instant(r.wall, zone);
    auto utc = ZonedTime::instant(r.wall, "UTC");
    // A zoned time is read as UTC and then shifted back by its offset: "17:30:00+01:00" gives
    // 17:30Z minus 3600, that is 16:30Z.
    if (utc && r.zone == Read::Zone::Offset)
        *utc -= r.offsetSeconds;
    return utc;
}

} // namespace

std::optional<std::string> SimDue::midnight(int year, int month, int day, const std::string& zone) {
    const auto instant = ZonedTime::instant({year, month, day, 0, 0, 0}, zone);
    if (!instant)
        return std::nullopt;
    return SimClock::format(*instant);
}

std::optional<SimDueValue> SimDue::iso(std::string_view text, bool hasDueTime,
                                       const std::string& zone) {
    const auto r = readIso(text);
    if (!r)
        return std::nullopt;
    if (!r->hasTime) {
        const auto due = midnight(r->wall.year, r->wall.month, r->wall.day, zone);
        return due ? std::optional<SimDueValue>({*due, "0"}) : std::nullopt;
    }
    const auto instant = instantOf(*r, zone);
    if (!instant)
        return std::nullopt;
    if (hasDueTime)
        return SimDueValue{SimClock::format(*instant), "1"};
    // Without a due time, the instant is mapped to its calendar day in the user's zone, and the
    // due becomes that day's midnight.
    const auto day = ZonedTime::civil(*instant, zone);
    const auto due = day ? midnight(day->year, day->month, day->day, zone) : std::nullopt;
    return due ? std::optional<SimDueValue>({*due, "0"}) : std::nullopt;
}

std::optional<SimDueValue> SimDue::natural(std::string_view text, std::time_t now,
                                           const std::string& zone) {
    // Any ISO text readIso accepts wins, keeping its time exactly when it has one; only other text
    // goes to Smart Add, whose empty result means unreadable.
    if (auto value = iso(text, readIso(text) && readIso(text)->hasTime, zone))
        return value;
    const std::string due = smartDate(text, now, zone);
    if (due.empty())
        return std::nullopt;
    return SimDueValue{due, "0"};
}

} // namespace corvane::rtmsim
