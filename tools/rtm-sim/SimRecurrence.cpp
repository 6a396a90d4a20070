/*
 * Computes the next due of a repeating series with libical. ruleOf parses the rule text once for
 * both readable and nextDue. nextDue starts a libical iterator at the base wall time and skips
 * every occurrence not later than that base. It converts the first later occurrence from a wall
 * clock in the account zone to an instant, written in SimClock's text form. A date-only base runs
 * as an iCalendar date, so its result lands at local midnight.
 */
#include "SimRecurrence.h"

#include "SimClock.h"

#include <libical/ical.h>
#include <memory>

namespace corvane::rtmsim {

namespace {

// Lets the iterator be freed by the unique_ptr on each return path out of nextDue, including the
// early ones inside the loop.
struct IteratorFree {
    void operator()(icalrecur_iterator* it) const { icalrecur_iterator_free(it); }
};
using Iterator = std::unique_ptr<icalrecur_iterator, IteratorFree>;

// Empty text is refused before libical sees it; any rule libical reports with freq
// ICAL_NO_RECURRENCE counts as not repeating, so readable and nextDue reject the same inputs.
std::optional<icalrecurrencetype> ruleOf(const std::string& rule) {
    if (rule.empty())
        return std::nullopt;
    icalrecurrencetype r = icalrecurrencetype_from_string(rule.c_str());
    if (r.freq == ICAL_NO_RECURRENCE)
        return std::nullopt;
    return r;
}

} // namespace

bool SimRecurrence::readable(const std::string& rule) {
    return ruleOf(rule).has_value();
}

std::optional<std::string> SimRecurrence::nextDue(const std::string& rule, const CivilTime& base,
                                                  bool dateOnly, const std::string& zone) {
    const auto r = ruleOf(rule);
    if (!r)
        return std::nullopt;
    // Starts from the null time so unset fields are zero; with is_date set, the iterator yields
    // dates and the hour, minute and second stay zero.
    icaltimetype start = icaltime_null_time();
    start.year = base.year;
    start.month = base.month;
    start.day = base.day;
    start.is_date = dateOnly ? 1 : 0;
    if (!dateOnly) {
        start.hour = base.hour;
        start.minute = base.minute;
        start.second = base.second;
    }
    Iterator it(icalrecur_iterator_new(*r, start));
    if (!it)
        return std::nullopt;
    // The base itself is the rule's first occurrence; the next is after it.
    for (int step = 0; step < 10000; ++step) {
        const icaltimetype t = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(t))
            return std::nullopt;
        // Occurrences at or before the start are skipped: for FREQ=WEEKLY from 2024-05-03 the
        // iterator yields 2024-05-03 first, which is passed over, then 2024-05-10, which is
        // returned.
        if (icaltime_compare(t, start) <= 0)
            continue;
        const CivilTime wall{t.year,
                             t.month,
                             t.day,
                             dateOnly ? 0 : t.hour,
                             dateOnly ? 0 : t.minute,
                             dateOnly ? 0 : t.second};
        // The occurrence is a wall clock in the account's zone; a time the zone cannot map yields
        // nullopt rather than a guess.
        const auto instant = ZonedTime::instant(wall, zone);
        if (!instant)
            return std::nullopt;
        return SimClock::format(*instant);
    }
    // Reached only when the step cap of 10000 runs out without an occurrence later than the base.
    return std::nullopt;
}

} // namespace corvane::rtmsim
