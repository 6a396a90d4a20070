#pragma once

#include "database/TaskRecord.h"
#include "platform/Value.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

struct CalTask;

// How a task record's fields show in its calendar task, and what a calendar
// task says of them. The export and the watcher both ask here, so that what
// the export wrote never reads back as a change made in the calendar.
// One lives for one pass over the tasks.
class CalendarFields {
  public:
    // accountZone: the account's time zone at the service, "" when unknown.
    explicit CalendarFields(std::string accountZone);
    // With the zone the database keeps.
    static CalendarFields of(const Value& root);

    // A due as the calendar shows it.
    struct Due {
        std::optional<std::time_t> instant; // a day: the local midnight that starts it
        bool isDate = false;
        bool operator==(const Due&) const = default;
    };
    // The record's due: a day for a due without a time of day (the day the
    // user sees at the service), else its instant. A record of an earlier
    // agent, which did not keep whether the due has a time, shows what that
    // agent wrote, the instant 12 hours on, until the download renews it.
    Due dueOf(const TaskRecord& record);
    static bool shows(const CalTask& task, const Due& due);
    static void show(CalTask& task, const Due& due);

    // The service's priority "1", "2", "3", "N" as PRIORITY 1, 5, 9, 0, and
    // back: 1-4 is "1", 5 is "2", 6-9 is "3", anything else "N".
    static int calendarPriority(std::string_view servicePriority);
    static std::string servicePriority(int calendarPriority);

    // DESCRIPTION for the series' notes ("task_notes"): each note's title on
    // a line of its own, then its text; a blank line between notes.
    static std::string notesText(const Value* notes);

    // The tags a task made in the calendar has: its title's, then those of
    // its categories that the title lacks. A category holding commas is as
    // many tags, as the service would read it.
    static Array tagsOf(const CalTask& task);
    // The tags an edit in the calendar leaves the record with; nullopt when
    // they did not change. Title and categories are each compared with the
    // tags the calendar showed ("tags_shown", else the record's): the one the
    // user changed wins; changed both, both are merged. An empty CATEGORIES
    // says nothing, since calendar tasks of earlier agents have none.
    static std::optional<Array> editedTags(const CalTask& task, const Value& record);
    // What the calendar showed of the record's tags, for editedTags.
    static const Value& tagsShown(const Value& record);

    // A record's fields as the calendar task gives them.
    static TaskRecord::Fields fieldsOf(const CalTask& task);

  private:
    Due readDue(std::string_view text, std::optional<bool> timed);

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };
    std::string accountZone_;
    // Dues by the service's text, one table for each of: not known whether
    // timed, timed, a day. Many tasks share a due, and each reading of a day
    // in the account's zone switches the process's zone.
    std::unordered_map<std::string, Due, TextHash, std::equal_to<>> dues_[3];
};

} // namespace corvane
