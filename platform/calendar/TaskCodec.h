#pragma once

#include "CalTask.h"

#include <ctime>
#include <string>
#include <string_view>

namespace corvane {

// What one .ics file of a calendar folder holds, as far as the store cares.
struct TaskItem {
    enum class Kind {
        Task,      // a VCALENDAR with a VTODO that has a UID
        NotATask,  // complete and readable, but no task (an event, a journal entry)
        Unreadable // not iCalendar, not complete yet (a half-written file), a VTODO without UID
    };
    Kind kind = Kind::Unreadable;
    CalTask task; // for Task; calendarUid is the caller's to fill in
    // For the other kinds: why, for the log. For Task: what else the file
    // holds that is not read (more tasks), also for the log.
    std::string problem;
};

// Reads and writes the iCalendar text of task items with libical.
//
// Times read: a UTC or TZID date-time gives its instant; a floating
// date-time is taken in the local time zone, and a DATE as local midnight at
// the start of that day (the reading todoman and khal give them); a DUE says
// which of the two forms it has (CalTask::dueIsDate).
// Times written: a due that is a day as a DATE, every other time as a UTC
// date-time, never a TZID or a VTIMEZONE.
class TaskCodec {
  public:
    static TaskItem read(std::string_view text);

    // The text of `task` as of `now`. `base` is the item's current text, or
    // empty for a new item. Rewriting replaces only the lines of what the
    // store sets (UID, SUMMARY, DUE, STATUS, COMPLETED, PERCENT-COMPLETE,
    // PRIORITY, CATEGORIES, DESCRIPTION, RRULE, DTSTAMP, LAST-MODIFIED) when
    // they change, and copies every other line byte for byte: a
    // libical round trip would drop the parameters of X- properties and
    // turn properties it does not know into X-LIC-ERROR. A due or completion
    // instant that did not change keeps its line, DATE or TZID form included.
    static std::string write(std::string_view base, const CalTask& task, std::time_t now);

    // write()'s text, and the task a read() of it gives (calendarUid as in
    // `task`), found without reading the text again.
    struct Written {
        std::string text;
        CalTask task;
    };
    static Written writeItem(std::string_view base, const CalTask& task, std::time_t now);

    // A repeat rule in the form read() gives it, so that two spellings of
    // one rule compare equal; "" when libical cannot read it.
    static std::string recurrence(std::string_view rule);
};

} // namespace corvane
