/*
 * Tests how due dates pass between the service's form (UTC timestamp text with a has-due-time
 * flag) and the calendar's forms (a date, a UTC time, a zoned or floating civil time, each with an
 * optional resolved instant). DueDate::forCalendar reads a service due in the account's zone,
 * falling back to the computer's zone; DueDate::forService turns a calendar due back into service
 * text; DueDate::same compares the two sides. CalendarFields::dueOf turns a stored record into
 * what the calendar shows, and ZonedTime supplies UTC parsing and the zone lookups underneath. All
 * expected values are worked out by hand, case by case.
 */
#include "corvaneHelper/DueDate.h"

#include "corvaneHelper/CalendarFields.h"
#include "platform/ZonedTime.h"
#include "tests/calendar/CalendarTestSupport.h"

#include <ctime>
#include <gtest/gtest.h>
#include <libical/ical.h>
#include <memory>
#include <optional>
#include <ostream>

namespace corvane {

// Lets GoogleTest print a ServiceDue in failure messages; it is found by argument-dependent
// lookup, so it must stay in the namespace of the type.
void PrintTo(const ServiceDue& due, std::ostream* out) {
    *out << '"' << due.due << "\" has_due_time " << due.hasDueTime;
}

// Prints the form as its number, the civil fields and the zone name; the resolved instant is left
// out.
void PrintTo(const CalendarDue& due, std::ostream* out) {
    const CivilTime& t = due.time;
    *out << "form " << static_cast<int>(due.form) << ' ' << t.year << '-' << t.month << '-' << t.day
         << ' ' << t.hour << ':' << t.minute << ':' << t.second << ' ' << due.tzid;
}

namespace {

using Form = CalendarDue::Form;

CalendarDue date(int y, int m, int d) {
    // A date has a zero time, no zone name and no instant.
    return {Form::Date, {y, m, d, 0, 0, 0}, "", std::nullopt};
}
CalendarDue utc(int y, int m, int d, int h, int mi, int s = 0) {
    return {Form::Utc, {y, m, d, h, mi, s}, "", std::nullopt};
}
CalendarDue zoned(const char* tzid, int y, int m, int d, int h, int mi) {
    // No instant is set, so forService has to resolve the zone name against the TZ database
    // itself.
    return {Form::Zoned, {y, m, d, h, mi, 0}, tzid, std::nullopt};
}
CalendarDue floating(int y, int m, int d, int h, int mi) {
    // Floating times carry no zone; forService reads them in the local zone it is given.
    return {Form::Floating, {y, m, d, h, mi, 0}, "", std::nullopt};
}

// The offsets in the expected values are worked out by hand from each zone's
// rules, not by the code under test.
TEST(DueDate, FromTheServiceInTheAccountsZone) {
    struct Case {
        const char* zone;
        const char* due;
        bool hasDueTime;
        CalendarDue expected;
    };
    // Midnight of the account's day as UTC: Berlin in December is +1, so 2026-12-16T23:00:00Z is
    // 00:00 on 17 December; Auckland at +13 takes 11:00Z, Kiritimati at +14 takes 10:00Z and Pago
    // Pago at -11 takes 11:00Z on the same day.
    const Case cases[] = {
        // Midnight of the user's day, in UTC, becomes that day.
        {"Europe/Berlin", "2026-12-16T23:00:00Z", false, date(2026, 12, 17)},
        {"Europe/Berlin", "2028-06-30T22:00:00Z", false, date(2028, 7, 1)}, // summer, two years on
        {"America/New_York", "2026-12-17T05:00:00Z", false, date(2026, 12, 17)},
        {"America/New_York", "2025-07-04T04:00:00Z", false, date(2025, 7, 4)},   // past, summer
        {"Pacific/Auckland", "2026-12-16T11:00:00Z", false, date(2026, 12, 17)}, // +13
        {"Pacific/Auckland", "2028-06-14T12:00:00Z", false, date(2028, 6, 15)},  // +12
        {"Pacific/Kiritimati", "2026-12-16T10:00:00Z", false, date(2026, 12, 17)},
        {"Pacific/Pago_Pago", "2026-12-17T11:00:00Z", false, date(2026, 12, 17)},
        // Around the spring change: the day of it and the day after.
        {"Europe/Berlin", "2027-03-27T23:00:00Z", false, date(2027, 3, 28)},
        {"Europe/Berlin", "2027-03-28T22:00:00Z", false, date(2027, 3, 29)},
        {"America/New_York", "2026-03-08T05:00:00Z", false, date(2026, 3, 8)},
        {"America/New_York", "2026-03-09T04:00:00Z", false, date(2026, 3, 9)},
        // A due with a time is its instant, whatever the zone.
        {"Europe/Berlin", "2026-12-17T14:30:00Z", true, utc(2026, 12, 17, 14, 30)},
        {"Pacific/Kiritimati", "2026-12-16T19:00:00Z", true, utc(2026, 12, 16, 19, 0)},
        {"Pacific/Pago_Pago", "2025-01-01T10:59:59Z", true, utc(2025, 1, 1, 10, 59, 59)},
        // Known to the account, the zone wins over a local zone 24 hours away.
        {"Pacific/Kiritimati", "2026-12-16T10:00:00Z", false, date(2026, 12, 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.due);
        // The local zone is Pago Pago in every case, so each result shows that a known account
        // zone is used instead of the local one.
        const auto got = DueDate::forCalendar({c.due, c.hasDueTime}, c.zone, "Pacific/Pago_Pago");
        EXPECT_EQ(got.error, "");
        ASSERT_TRUE(got.due);
        EXPECT_EQ(*got.due, c.expected);
    }
}

// Without a usable account zone the instant is moved 12 hours on and read in the local zone:
// 2026-12-16T23:00:00Z becomes 11:00Z on 17 December, which is noon of 17 December in Berlin.
TEST(DueDate, FromTheServiceWithoutTheAccountsZone) {
    struct Case {
        // Mars/Olympus_Mons is unknown to the database, so it is treated like an empty account
        // zone.
        const char* accountZone; // "" or one the TZ database does not know
        const char* localZone;
        const char* due;
        CalendarDue expected;
    };
    const Case cases[] = {
        // The day 12 hours after the instant, read in the local zone.
        {"", "Europe/Berlin", "2026-12-16T23:00:00Z", date(2026, 12, 17)},
        {"", "America/New_York", "2026-12-17T05:00:00Z", date(2026, 12, 17)},
        {"", "Pacific/Auckland", "2026-12-16T11:00:00Z", date(2026, 12, 17)},
        {"", "Pacific/Kiritimati", "2026-12-16T10:00:00Z", date(2026, 12, 17)},
        {"", "Pacific/Pago_Pago", "2026-12-17T11:00:00Z", date(2026, 12, 17)},
        {"Mars/Olympus_Mons", "Pacific/Pago_Pago", "2026-12-17T11:00:00Z", date(2026, 12, 17)},
        // A user in New York whose computer is set to Berlin still sees the day.
        {"", "Europe/Berlin", "2028-03-15T04:00:00Z", date(2028, 3, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.localZone) + " " + c.due);
        const auto got = DueDate::forCalendar({c.due, false}, c.accountZone, c.localZone);
        ASSERT_TRUE(got.due) << got.error;
        EXPECT_EQ(*got.due, c.expected);
    }
}

TEST(DueDate, FromTheServiceNothingOrSomethingUnreadable) {
    // An empty service text means no due and no error.
    const auto none = DueDate::forCalendar({"", false}, "Europe/Berlin", "");
    EXPECT_FALSE(none.due);
    EXPECT_EQ(none.error, "");
    // A date without a time, month 13 and a time without seconds are all refused, and the error
    // quotes the text it was given.
    for (const char* bad :
         {"tomorrow", "2026-12-17", "2026-13-01T00:00:00Z", "2026-12-17T00:00Z"}) {
        const auto got = DueDate::forCalendar({bad, false}, "Europe/Berlin", "");
        EXPECT_FALSE(got.due) << bad;
        EXPECT_NE(got.error.find(bad), std::string::npos) << got.error;
    }
}

TEST(DueDate, FromTheCalendarKeepsYearAndTime) {
    struct Case {
        const char* what;
        CalendarDue due;
        const char* localZone;
        ServiceDue expected;
    };
    // Not a TZ database name, so this case resolves only because its instant is already set.
    CalendarDue resolved = zoned("W. Europe Standard Time", 2028, 3, 15, 17, 30);
    resolved.instant = 1836750600; // 2028-03-15T16:30:00Z, from the item's VTIMEZONE
    // Dates go out as YYYY-MM-DD without a time and everything else as a UTC instant with a time:
    // Berlin 17:30 is 16:30Z in winter (+1) and 15:30Z in summer (+2), and Auckland 09:00 on 1
    // June (+12) is 21:00Z on 31 May.
    const Case cases[] = {
        {"a date", date(2028, 3, 15), "Pacific/Kiritimati", {"2028-03-15", false}},
        {"a past date", date(2025, 12, 1), "America/New_York", {"2025-12-01", false}},
        {"UTC", utc(2028, 3, 15, 16, 30), "Pacific/Pago_Pago", {"2028-03-15T16:30:00Z", true}},
        {"Berlin, winter",
         zoned("Europe/Berlin", 2028, 3, 15, 17, 30),
         "",
         {"2028-03-15T16:30:00Z", true}},
        {"Berlin, summer",
         zoned("Europe/Berlin", 2028, 7, 15, 17, 30),
         "",
         {"2028-07-15T15:30:00Z", true}},
        {"New York, past",
         zoned("America/New_York", 2025, 11, 30, 9, 0),
         "",
         {"2025-11-30T14:00:00Z", true}},
        {"Auckland, +13",
         zoned("Pacific/Auckland", 2028, 12, 24, 20, 0),
         "",
         {"2028-12-24T07:00:00Z", true}},
        {"Auckland, +12",
         zoned("Pacific/Auckland", 2028, 6, 1, 9, 0),
         "",
         {"2028-05-31T21:00:00Z", true}},
        {"Kiritimati, a day ahead of UTC",
         zoned("Pacific/Kiritimati", 2027, 1, 1, 8, 0),
         "",
         {"2026-12-31T18:00:00Z", true}},
        {"Pago Pago, a day behind",
         zoned("Pacific/Pago_Pago", 2026, 12, 31, 20, 0),
         "",
         {"2027-01-01T07:00:00Z", true}},
        {"a TZID the item's VTIMEZONE resolved", resolved, "", {"2028-03-15T16:30:00Z", true}},
        {"floating, read in the local zone",
         floating(2028, 3, 15, 17, 30),
         "Europe/Berlin",
         {"2028-03-15T16:30:00Z", true}},
        {"floating in Auckland",
         floating(2028, 3, 15, 17, 30),
         "Pacific/Auckland",
         {"2028-03-15T04:30:00Z", true}},
        // Berlin skips 02:00-03:00 on 28 March 2027: 02:30 is taken as 03:30 summer time.
        {"in the spring gap",
         zoned("Europe/Berlin", 2027, 3, 28, 2, 30),
         "",
         {"2027-03-28T01:30:00Z", true}},
        {"New York's spring gap",
         zoned("America/New_York", 2026, 3, 8, 2, 30),
         "",
         {"2026-03-08T07:30:00Z", true}},
        // 02:30 happens twice on 31 October 2027; the first is summer time.
        {"the autumn hour twice",
         zoned("Europe/Berlin", 2027, 10, 31, 2, 30),
         "",
         {"2027-10-31T00:30:00Z", true}},
        {"just after the autumn change",
         zoned("Europe/Berlin", 2027, 10, 31, 3, 30),
         "",
         {"2027-10-31T02:30:00Z", true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The local zone is only given where the due is a date, a UTC time or a floating time, so
        // zoned dues must resolve from their own zone name or instant.
        const auto got = DueDate::forService(c.due, c.localZone);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.due, c.expected);
    }
}

// A DUE whose TZID only the item's own VTIMEZONE defines (as Outlook writes
// them), read the way the calendar reader reads it: libical resolves the
// instant against the item's VTIMEZONE.
CalendarDue dueOfItem(const std::string& text) {
    // The deleter frees the parsed calendar when the function returns.
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> calendar(
        icalcomponent_new_from_string(text.c_str()), icalcomponent_free);
    // No null checks: the text must parse and hold a VTODO with a DUE property.
    icalcomponent* vtodo = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT);
    const icaltimetype due = icalcomponent_get_due(vtodo);
    icalproperty* property = icalcomponent_get_first_property(vtodo, ICAL_DUE_PROPERTY);
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    CalendarDue out{Form::Zoned,
                    {due.year, due.month, due.day, due.hour, due.minute, due.second},
                    tzid != nullptr ? icalparameter_get_tzid(tzid) : "",
                    std::nullopt};
    // The instant is set only when libical attached a zone to the due, that is, when the item's
    // VTIMEZONE resolved its TZID.
    if (due.zone != nullptr)
        out.instant = icaltime_as_timet_with_zone(due, due.zone);
    return out;
}

TEST(DueDate, FromTheCalendarWithTheItemsOwnTimeZone) {
    // DUE_VALUE is a placeholder that each case replaces with its own local time.
    const std::string item = R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//test//EN
BEGIN:VTIMEZONE
TZID:W. Europe Standard Time
BEGIN:STANDARD
DTSTART:16010101T030000
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:16010101T020000
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3
END:DAYLIGHT
END:VTIMEZONE
BEGIN:VTODO
UID:outlook-1
SUMMARY:Send the report
DUE;TZID=W. Europe Standard Time:DUE_VALUE
END:VTODO
END:VCALENDAR
)";
    struct Case {
        const char* due;
        const char* expected;
    };
    // The item's zone is +1 in winter and +2 in summer: 17:30 on 15 March 2028 is 16:30Z, 17:30 on
    // 15 July is 15:30Z, and 09:00 on 1 December 2025 is 08:00Z.
    const Case cases[] = {
        {"20280315T173000", "2028-03-15T16:30:00Z"}, // winter, two years ahead
        {"20280715T173000", "2028-07-15T15:30:00Z"}, // summer
        {"20251201T090000", "2025-12-01T08:00:00Z"}, // past
    };
    for (const Case& c : cases) {
        std::string text = item;
        // 9 is the length of "DUE_VALUE".
        text.replace(text.find("DUE_VALUE"), 9, c.due);
        const CalendarDue due = dueOfItem(text);
        ASSERT_EQ(due.tzid, "W. Europe Standard Time");
        ASSERT_TRUE(due.instant) << "libical did not resolve the item's zone";
        const auto got = DueDate::forService(due, "Pacific/Pago_Pago");
        EXPECT_EQ(got.due, (ServiceDue{c.expected, true})) << c.due;
        // Without the item's zone the name alone means nothing.
        CalendarDue unresolved = due;
        // Only the name is left, which the TZ database does not know, so forService must report an
        // error.
        unresolved.instant.reset();
        EXPECT_NE(DueDate::forService(unresolved, "").error, "");
    }
}

TEST(DueDate, FromTheCalendarNothingOrSomethingWrong) {
    // No calendar due yields an empty ServiceDue with no error, clearing the due at the service.
    const auto cleared = DueDate::forService(std::nullopt, "Europe/Berlin");
    EXPECT_EQ(cleared.due, ServiceDue{});
    EXPECT_EQ(cleared.error, "");
    struct Case {
        CalendarDue due;
        const char* errorHas;
    };
    // 2027 is no leap year, April has 30 days, hour 24 is refused, and misspelled or path-like
    // zone names are refused; each error names the offending part.
    const Case cases[] = {
        {date(2027, 2, 29), "2027-02-29"},
        {utc(2028, 4, 31, 10, 0), "2028-04-31"},
        {zoned("Europe/Berln", 2028, 3, 15, 17, 30), "\"Europe/Berln\""},
        {zoned("../../etc/passwd", 2028, 3, 15, 17, 30), "etc/passwd"},
        {utc(2028, 3, 15, 24, 0), "24:00"},
    };
    for (const Case& c : cases) {
        const auto got = DueDate::forService(c.due, "Europe/Berlin");
        EXPECT_EQ(got.due, ServiceDue{}) << c.errorHas;
        EXPECT_NE(got.error.find(c.errorHas), std::string::npos) << got.error;
    }
}

// What the service stores for each value sent must read back as the calendar's due.
TEST(DueDate, SameDueAcrossBothSides) {
    // The service's side as plain texts: GCC 12 at -O3 takes strings in a
    // table like this for uninitialized (a false -Wmaybe-uninitialized).
    struct AtService {
        const char* due;
        bool hasDueTime;
    };
    struct Case {
        const char* what;
        AtService atService;
        std::optional<CalendarDue> inCalendar;
        bool same;
    };
    CalendarDue berlinTime = zoned("Europe/Berlin", 2026, 12, 17, 15, 30);
    // Berlin 15:30 in December is 14:30Z, so the third case matches; a date never matches a time,
    // even at the same instant.
    const Case cases[] = {
        {"the same day", {"2026-12-16T23:00:00Z", false}, date(2026, 12, 17), true},
        {"the next day", {"2026-12-16T23:00:00Z", false}, date(2026, 12, 18), false},
        {"the same instant, another form", {"2026-12-17T14:30:00Z", true}, berlinTime, true},
        {"a minute apart", {"2026-12-17T14:31:00Z", true}, berlinTime, false},
        {"a date against a time", {"2026-12-16T23:00:00Z", false}, utc(2026, 12, 16, 23, 0), false},
        {"a time against a date", {"2026-12-17T14:30:00Z", true}, date(2026, 12, 17), false},
        {"no due on either side", {"", false}, std::nullopt, true},
        {"a due added in the calendar", {"", false}, date(2026, 12, 17), false},
        {"a due removed in the calendar", {"2026-12-16T23:00:00Z", false}, std::nullopt, false},
        {"an unreadable due at the service", {"soon", false}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const ServiceDue atService{c.atService.due, c.atService.hasDueTime};
        // The account zone is Berlin and the computer's zone is UTC, so a date-only service due is
        // read as a Berlin day.
        EXPECT_EQ(DueDate::same(atService, c.inCalendar, "Europe/Berlin", "UTC"), c.same) << c.what;
    }
}

// What the calendar shows for a record's due, in the computer's zone: the
// day the user sees at the service, or the moment.
TEST(DueDate, RecordsDueAsTheCalendarShowsIt) {
    struct Case {
        const char* what;
        const char* localZone;
        const char* accountZone;
        const char* due;
        const char* hasDueTime; // nullptr: an earlier agent's record
        std::optional<std::time_t> instant;
        bool isDate;
    };
    // The expected local midnights are worked out by hand.
    using testing::utcTime;
    // A date shows as the local midnight of the account's day: 17 December in Berlin, shown in New
    // York, is 05:00Z; at UTC+14 it is midnight UTC on 17 December; in Auckland (+13) it is 11:00Z
    // on 16 December. A record without has_due_time is read 12 hours on as a time, here 11:00Z on
    // 17 December.
    const Case cases[] = {
        {"timed, Berlin account, New York computer", "America/New_York", "Europe/Berlin",
         "2026-12-17T14:30:00Z", "YES", utcTime(2026, 12, 17, 14, 30), false},
        {"Dec 17 in Berlin, shown in New York", "America/New_York", "Europe/Berlin",
         "2026-12-16T23:00:00Z", "NO", utcTime(2026, 12, 17, 5, 0), true},
        {"Dec 17 at UTC+14, shown at UTC", "UTC", "Pacific/Kiritimati", "2026-12-16T10:00:00Z",
         "NO", utcTime(2026, 12, 17, 0, 0), true},
        {"Dec 17 at UTC-11, shown in Auckland", "Pacific/Auckland", "Pacific/Pago_Pago",
         "2026-12-17T11:00:00Z", "NO", utcTime(2026, 12, 16, 11, 0), true},
        {"the spring change in Berlin, a day", "Europe/Berlin", "Europe/Berlin",
         "2027-03-27T23:00:00Z", "NO", utcTime(2027, 3, 27, 23, 0), true},
        {"no account zone: 12 hours on", "Europe/Berlin", "", "2026-12-16T23:00:00Z", "NO",
         utcTime(2026, 12, 16, 23, 0), true},
        {"an earlier agent's record: 12 hours on, a time", "UTC", "Europe/Berlin",
         "2026-12-16T23:00:00Z", nullptr, utcTime(2026, 12, 17, 11, 0), false},
        {"the calendar's own due, a day", "Europe/Berlin", "Europe/Berlin",
         "2026-12-17 00:00:00 +0100", "NO", utcTime(2026, 12, 16, 23, 0), true},
        {"the calendar's own due, midnight as a time", "Europe/Berlin", "Europe/Berlin",
         "2026-12-17 00:00:00 +0100", "YES", utcTime(2026, 12, 16, 23, 0), false},
        {"none", "UTC", "Europe/Berlin", "", "NO", std::nullopt, false},
        {"unreadable", "UTC", "Europe/Berlin", "soon", "YES", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the computer's zone that dueOf reads for this case.
        testing::LocalZone local(c.localZone);
        // The calendar's own text form, with its offset, is also accepted as a stored due.
        Value record = Dict{{"task_due_date", c.due}};
        if (c.hasDueTime != nullptr)
            record.dict()->set("has_due_time", c.hasDueTime);
        CalendarFields fields(c.accountZone);
        const CalendarFields::Due due = fields.dueOf(TaskRecord(record));
        EXPECT_EQ(due.instant, c.instant);
        EXPECT_EQ(due.isDate, c.isDate);
        // Asking twice must give the same answer, so dueOf may not depend on state it changes
        // itself.
        EXPECT_EQ(fields.dueOf(TaskRecord(record)), due) << "the same, asked again";
    }
}

// The service's UTC texts read as timegm() reads their fields, and
// anything else is refused.
TEST(ZonedTime, ReadsTheServiceTimestampAsUtc) {
    struct Case {
        const char* text;
        int fields[6];
    };
    // Fields out of range for the month are accepted and carried on as timegm carries them, so 29
    // February 2023 lands in March; second 60 is accepted, and years before 1970 give negative
    // times.
    const Case read[] = {
        {"1970-01-01T00:00:00Z", {1970, 1, 1, 0, 0, 0}},
        {"2024-02-29T23:59:59Z", {2024, 2, 29, 23, 59, 59}},
        {"2023-02-29T12:00:00Z", {2023, 2, 29, 12, 0, 0}}, // on into March
        {"2025-12-31T23:59:60Z", {2025, 12, 31, 23, 59, 60}},
        {"1969-07-20T20:17:40Z", {1969, 7, 20, 20, 17, 40}},
        {"2100-03-01T00:00:00Z", {2100, 3, 1, 0, 0, 0}},
        {"2000-02-29T06:30:00Z", {2000, 2, 29, 6, 30, 0}},
        {"0001-01-01T00:00:00Z", {1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : read) {
        const auto& f = c.fields;
        EXPECT_EQ(ZonedTime::parseUtcTimestamp(c.text),
                  std::optional<std::time_t>(testing::utcTime(f[0], f[1], f[2], f[3], f[4], f[5])))
            << c.text;
    }
    // Refused: a missing Z, an offset, a space before the time, month 0 or 13, day 0 or 32, hour
    // 24, minute 60, second 61, a sign or space inside a field, and non-digits.
    for (const char* text :
         {"", "2024-06-01T22:00:00", "2024-06-01T22:00:00+01:00", "2024-06-01 22:00:00Z",
          "2024-13-01T22:00:00Z", "2024-00-01T22:00:00Z", "2024-06-32T22:00:00Z",
          "2024-06-00T22:00:00Z", "2024-06-01T24:00:00Z", "2024-06-01T22:60:00Z",
          "2024-06-01T22:00:61Z", "2024-+6-01T22:00:00Z", "2024- 6-01T22:00:00Z",
          "20x4-06-01T22:00:00Z", "2024-06-01T22:00:0xZ"})
        EXPECT_EQ(ZonedTime::parseUtcTimestamp(text), std::nullopt) << text;
}

TEST(ZonedTime, KnowsOnlyTheZonesOfTheDatabase) {
    EXPECT_TRUE(ZonedTime::known("Pacific/Kiritimati"));
    EXPECT_TRUE(ZonedTime::known("UTC"));
    // Only database names count: empty, misspelled, path-like and partial names are all refused.
    for (const char* name : {"", "Europe/Berln", "/etc/localtime", "../zoneinfo/UTC", "Europe"})
        EXPECT_FALSE(ZonedTime::known(name)) << name;
    // With an unknown zone, both conversions return nothing.
    EXPECT_FALSE(ZonedTime::civil(0, "Europe/Berln"));
    EXPECT_FALSE(ZonedTime::instant({2028, 3, 15, 0, 0, 0}, "Europe/Berln"));
    // Each call leaves the process's zone as it found it.
    const char* before = std::getenv("TZ");
    // "<unset>" stands for no TZ, so an unset TZ must also be left unset after the call.
    const std::string saved = before != nullptr ? before : "<unset>";
    ZonedTime::civil(0, "Pacific/Auckland");
    const char* after = std::getenv("TZ");
    EXPECT_EQ(after != nullptr ? after : "<unset>", saved);
}

} // namespace
} // namespace corvane
