#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// A task of the store: the VTODO of one .ics file. What the store does not
// model (alarms, locations, other programs' own properties) stays in the
// file and survives a rewrite.
struct CalTask {
    std::string uid;         // assigned at creation, readable before save
    std::string calendarUid; // owning calendar ("" = none)
    std::string title;
    std::optional<std::time_t> dueDate;       // an instant, UTC seconds
    std::optional<std::time_t> completedDate; // none = not completed
    // The due is a day rather than a moment (DUE;VALUE=DATE): dueDate is then
    // the local midnight that starts it. (The small members sit together: a
    // store holds tens of thousands of these.)
    bool dueIsDate = false;
    // Set when the item says it is completed (STATUS:COMPLETED or a COMPLETED
    // date). Some programs write the status without a date, so the flag can be
    // set while completedDate is empty.
    bool completed = false;
    int priority = 0;                    // PRIORITY: 1 highest to 9 lowest, 0 none
    std::vector<std::string> categories; // CATEGORIES, all of them in order
    std::string description;             // DESCRIPTION, "" for none
    // The RRULE's value as libical writes it ("FREQ=WEEKLY;BYDAY=MO"); ""
    // when the task does not repeat.
    std::string rrule;

    bool isCompleted() const { return completed || completedDate.has_value(); }
    // Completes the task at `when`, or reopens it with nullopt; keeps the flag
    // and the date in step so that reopening a task read as completed works.
    void setCompletedDate(std::optional<std::time_t> when) {
        completedDate = when;
        completed = when.has_value();
    }

    bool operator==(const CalTask&) const = default;
};

// UIDs of the tasks other processes inserted, updated and deleted, each list
// sorted.
struct TaskChanges {
    std::vector<std::string> inserted;
    std::vector<std::string> updated;
    std::vector<std::string> deleted;

    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
    bool operator==(const TaskChanges&) const = default;
};

} // namespace corvane
