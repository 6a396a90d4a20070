#pragma once

// A task record: a dictionary under a list's "tasks", keyed by the service's
// task id, or by its calendar task's UID until it is first uploaded.

#include "DatabaseKeys.h"
#include "TaskStatus.h"
#include "platform/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What "task_date_of_completion" holds for a task completed in the calendar
// whose completion has not reached the service yet.
inline constexpr std::string_view completedInCalendar = "COMPLETED";

// A read-only view of one record; it lives as long as the record.
class TaskRecord {
  public:
    explicit TaskRecord(const Value& record) : record_(record) {}

    std::string_view name() const;
    std::string_view seriesId() const;
    std::string_view dueDate() const;
    // Whether the due has a time of day; nullopt in a record of an earlier
    // agent, which did not keep it.
    std::optional<bool> hasDueTime() const;
    // "1", "2", "3" or "N"; "N" when the record has none.
    std::string_view priority() const;
    // "task_notes", or nullptr.
    const Value* notesValue() const { return record_.get(key::taskNotes); }
    std::string_view completion() const; // "" while open
    bool isCompleted() const { return !completion().empty(); }
    bool hasCompletionKey() const { return record_.get(key::taskCompletion) != nullptr; }
    std::string_view calendarUid() const;
    bool hasCalendarUid() const { return record_.get(key::taskUid) != nullptr; }
    TaskStatus status() const;
    bool addSent() const { return record_.get(key::addSent) != nullptr; }
    // What an "EDIT" record still has to send (words of corvane::edited).
    std::vector<std::string_view> edited() const;
    std::string_view rrule() const;     // "" when the series does not repeat
    std::string_view movedFrom() const; // "" unless a move waits to be sent
    std::string_view nextOccurrenceUid() const;
    // The tags in order; non-string entries read as "".
    std::vector<std::string_view> tags() const;
    const Value* tagsValue() const { return record_.get(key::tags); }
    const Value& value() const { return record_; }

    // The fields a new record is made of.
    struct Fields {
        Fields() = default;
        // The fields every record has; the rest are set by name.
        Fields(std::string name_, Array tags_, std::string dueDate_, std::string completion_)
            : name(std::move(name_)), tags(std::move(tags_)), dueDate(std::move(dueDate_)),
              completion(std::move(completion_)) {}

        std::string name;
        Array tags;
        std::string dueDate;
        std::string completion;
        std::optional<bool> hasDueTime; // written when known
        std::string priority = "N";
        Array notes;         // written when there are some
        std::string rrule{}; // "" when the series does not repeat
    };
    // A record of a task as the service shows it, in step ("OK").
    static Value fromService(std::string seriesId, Fields fields);
    // A record of a task made in the calendar, waiting to be added ("ADD").
    static Value fromCalendar(std::string calendarUid, Fields fields);

    static void setStatus(Dict& record, TaskStatus status);
    // Adds word to "edited" once; removes it, and the key with the last word.
    static void markEdited(Dict& record, std::string_view word);
    static void unmarkEdited(Dict& record, std::string_view word);
    // Looks up what event makes of the record's status and, when that is a
    // new status (StatusAction::Set), stores it; every other action is the
    // caller's to carry out.
    static StatusChange applyEvent(Dict& record, TaskEvent event);

  private:
    const Value& record_;
};

} // namespace corvane
