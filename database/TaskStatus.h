#pragma once

// The synchronisation state of a task record ("task_status") and the one
// table that says how it changes. The watcher, the upload and the two
// downloads ask statusChange() instead of comparing status words
// themselves, so a rule changes in one place.

#include <string_view>

namespace corvane {

enum class TaskStatus {
    Ok,     // "OK": in step with the service
    Add,    // "ADD": made in the calendar, to be added at the service
    Update, // "UPDATE": completed in the calendar, the completion to be sent
    Delete, // "DELETE": removed or replaced in the calendar, to be deleted
    // "EDIT": at the service, and changed in the calendar; "edited" lists
    // what to send. Programs that predate it leave such a record alone.
    Edit,
    Other, // no status, or a word this program does not know
};

// The stored word; "" for Other.
std::string_view statusText(TaskStatus status);
TaskStatus statusFromText(std::string_view text);
// A calendar change waiting to be uploaded.
bool isPending(TaskStatus status);

// What happened to the task a record describes.
enum class TaskEvent {
    // Seen by the watcher.
    CalendarDeleted, // the calendar task is gone
    CalendarEdited,  // its name, tags, due, completion or list changed
    // Answers to the upload.
    ServiceMadeTask,         // an add succeeded, and that was all
    ServiceMadeTaskToFinish, // an add succeeded; tags, due or completion follow
    ServiceCompletedTask,    // a completion succeeded
    ServiceTookEdits,        // every change an "EDIT" record listed was sent
    ServiceDeletedTask,      // a deletion succeeded
    DeletionNeverSent,       // to be deleted, but the service never had it
    // Seen by the task download.
    ServiceModifiedRecently, // the service changed it within the sync interval
    ServiceDiffers,          // the service shows other values than the record
    ServiceLacksTask,        // the download shows no such task
};

enum class StatusAction {
    Keep,    // the record stays as it is
    Set,     // the record takes the service's or the calendar's state and `status`
    Refresh, // a record not yet at the service takes the calendar's state whole
    Remove,  // the record goes from the database
};

struct StatusChange {
    StatusAction action = StatusAction::Keep;
    TaskStatus status = TaskStatus::Other; // with Set
    bool operator==(const StatusChange&) const = default;
};

// stored status × what happened → what becomes of the record.
StatusChange statusChange(TaskStatus stored, TaskEvent event);

} // namespace corvane
