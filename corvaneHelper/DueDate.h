#pragma once

#include "platform/ZonedTime.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// A due as the service has it. In its replies `due` is an instant in UTC,
// "2028-03-14T23:00:00Z" (a date-only due is midnight of the account's zone),
// and `hasDueTime` is the reply's "has_due_time". For rtm.tasks.setDueDate
// (not parsed) `due` is "2028-03-15" for a date-only due and
// "2028-03-15T16:30:00Z" for one with a time. "" is no due.
struct ServiceDue {
    std::string due;
    bool hasDueTime = false;

    bool operator==(const ServiceDue&) const = default;
};

// A due as a calendar task's DUE property writes it.
struct CalendarDue {
    enum class Form {
        Date,     // DUE;VALUE=DATE:20280315 (the time fields are 0)
        Utc,      // DUE:20280315T163000Z
        Zoned,    // DUE;TZID=Europe/Berlin:20280315T173000
        Floating, // DUE:20280315T173000, the wall clock wherever the reader is
    };
    Form form = Form::Utc;
    CivilTime time; // as written: UTC for Utc, the TZID's wall clock for Zoned
    std::string tzid;
    // For Zoned: the instant, when the reader resolved the TZID through the
    // item's own VTIMEZONE; without it the TZID is looked up in the TZ database.
    std::optional<std::time_t> instant;

    bool operator==(const CalendarDue&) const = default;
};

// The due-date rules between the service and the calendar. Zones are names of
// the TZ database; "" is the process's local zone.
class DueDate {
  public:
    struct ForCalendar {
        std::optional<CalendarDue> due; // nullopt: no due (or an error)
        std::string error;              // why the service's due cannot be read
    };
    // A date-only due becomes a Date: the date the user sees at the service,
    // in `accountZone` (rtm.settings.getList's "timezone") when it is known,
    // else the date 12 hours after the instant in `localZone`, which is right
    // whenever the two zones are less than 12 hours apart. A due with a time
    // becomes its instant, as Utc.
    static ForCalendar forCalendar(const ServiceDue& due, std::string_view accountZone,
                                   std::string_view localZone);

    struct ForService {
        ServiceDue due; // due.due "" clears the due
        std::string error;
    };
    // What to send to rtm.tasks.setDueDate (parse off) for a calendar's due,
    // nullopt for none: a Date as that date without a time; a time as its
    // instant in UTC with has_due_time. A floating time is read in
    // `localZone`. Year, date and time are kept as written.
    static ForService forService(const std::optional<CalendarDue>& due, std::string_view localZone);

    // Whether the calendar's due still says what the service's does, so that
    // nothing needs sending: the same date for a date-only due, the same
    // instant for a due with a time.
    static bool same(const ServiceDue& atService, const std::optional<CalendarDue>& inCalendar,
                     std::string_view accountZone, std::string_view localZone);

    // "2028-03-15T16:30:00Z"
    static std::string utcText(std::time_t instant);
};

} // namespace corvane
