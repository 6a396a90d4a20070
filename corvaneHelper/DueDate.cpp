/*
 * Converts dues between the service's UTC timestamps and the calendar's DUE forms, and compares
 * them. forCalendar turns a service due into a Date (the day seen in the account's or the local
 * zone) or a Utc time; forService turns a calendar due into the text and has-due-time flag to
 * send; same passes the service's due through forCalendar, then compares days for date-only dues
 * and instants for timed ones. instantOf resolves a timed calendar due, returning errors as text
 * instead of failing.
 */
#include "DueDate.h"

#include "service/ServiceReply.h"

#include <cstdio>

namespace corvane {

namespace {

// Example: a date-only due of 15 March in a UTC+1 account is 2028-03-14T23:00:00Z; adding 12 hours
// gives 2028-03-15T11:00:00Z, which any zone from UTC−11 to UTC+12 reads as 15 March.
constexpr std::time_t halfDay = 12 * 60 * 60;

// Drops the time fields, so validity checks and comparisons look at the day alone.
CivilTime dateOnly(const CivilTime& t) {
    return {t.year, t.month, t.day, 0, 0, 0};
}

std::string dateText(const CivilTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
    return buffer;
}

std::string describe(const CivilTime& t) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return buffer;
}

struct Instant {
    std::optional<std::time_t> value;
    std::string error;
};

// The instant a calendar due with a time names.
Instant instantOf(const CalendarDue& due, std::string_view localZone) {
    // An impossible civil time, such as month 13, is reported before any zone is consulted.
    if (!ZonedTime::valid(due.time))
        return {std::nullopt, "the calendar's due " + describe(due.time) + " is not a date"};
    switch (due.form) {
    case CalendarDue::Form::Utc:
        return {ZonedTime::instant(due.time, "UTC"), ""};
    case CalendarDue::Form::Zoned:
        // An instant resolved through the item's own VTIMEZONE is taken over a TZ database lookup.
        if (due.instant)
            return {due.instant, ""};
        if (!ZonedTime::known(due.tzid))
            return {std::nullopt, "the calendar's due names the time zone \"" + due.tzid +
                                      "\", which the item does not define and the TZ "
                                      "database does not know"};
        return {ZonedTime::instant(due.time, due.tzid), ""};
    case CalendarDue::Form::Floating:
        return {ZonedTime::instant(due.time, localZone), ""};
    // Date has no instant: it leaves the switch and ends at the error below.
    case CalendarDue::Form::Date:
        break;
    }
    return {std::nullopt, "a date has no instant"};
}

} // namespace

std::string DueDate::utcText(std::time_t instant) {
    std::tm tm{};
    gmtime_r(&instant, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

DueDate::ForCalendar DueDate::forCalendar(const ServiceDue& due, std::string_view accountZone,
                                          std::string_view localZone) {
    // An empty due is no due: the result has neither a due nor an error.
    if (due.due.empty())
        return {};
    const auto instant = ServiceReply::parseTimestamp(due.due);
    if (!instant)
        return {std::nullopt, "the service's due \"" + due.due + "\" is not a time"};
    if (due.hasDueTime) {
        CalendarDue timed;
        timed.form = CalendarDue::Form::Utc;
        // A timed due keeps its exact instant, written as UTC wall clock.
        timed.time = *ZonedTime::civil(*instant, "UTC");
        return {timed, ""};
    }
    // An empty or unknown account zone falls back to the local zone, with halfDay added to the
    // instant first.
    const bool zoneKnown = !accountZone.empty() && ZonedTime::known(accountZone);
    const auto seen = zoneKnown ? ZonedTime::civil(*instant, accountZone)
                                : ZonedTime::civil(*instant + halfDay, localZone);
    if (!seen)
        return {std::nullopt, "the local time zone \"" + std::string(localZone) + "\" is unknown"};
    CalendarDue date;
    date.form = CalendarDue::Form::Date;
    date.time = dateOnly(*seen);
    return {date, ""};
}

DueDate::ForService DueDate::forService(const std::optional<CalendarDue>& due,
                                        std::string_view localZone) {
    if (!due)
        return {};
    // A Date sends only its day, checked for validity on the day alone so stray time fields cannot
    // fail it.
    if (due->form == CalendarDue::Form::Date) {
        if (!ZonedTime::valid(dateOnly(due->time)))
            return {{}, "the calendar's due " + describe(due->time) + " is not a date"};
        return {{dateText(due->time), false}, ""};
    }
    const Instant instant = instantOf(*due, localZone);
    // A failure without its own text gets a general message.
    if (!instant.value)
        return {{},
                instant.error.empty() ? "the calendar's due cannot be placed in time"
                                      : instant.error};
    return {{utcText(*instant.value), true}, ""};
}

bool DueDate::same(const ServiceDue& atService, const std::optional<CalendarDue>& inCalendar,
                   std::string_view accountZone, std::string_view localZone) {
    const ForCalendar shown = forCalendar(atService, accountZone, localZone);
    if (!shown.error.empty())
        return false;
    // Only both absent counts as the same; one absent means a due was added or cleared.
    if (!shown.due || !inCalendar)
        return !shown.due && !inCalendar;
    const bool serviceDate = shown.due->form == CalendarDue::Form::Date;
    const bool calendarDate = inCalendar->form == CalendarDue::Form::Date;
    // A date against a timed due is never the same, even when the time is midnight of that day.
    if (serviceDate || calendarDate)
        return serviceDate && calendarDate &&
               dateOnly(shown.due->time) == dateOnly(inCalendar->time);
    const Instant there = instantOf(*shown.due, localZone);
    const Instant here = instantOf(*inCalendar, localZone);
    // Both instants must resolve; an unresolved zone on either side makes the dues compare as
    // different.
    return there.value && here.value && *there.value == *here.value;
}

} // namespace corvane
