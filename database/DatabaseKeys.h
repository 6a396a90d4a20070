#pragma once

// Every key of the program database, written once. Both programs read and
// write the file; a key spelled differently in one of them would be a
// different key.

#include <string_view>

namespace corvane::key {

// Top level.
inline constexpr std::string_view authToken = "auth_token";
inline constexpr std::string_view syncInterval = "sync_interval";               // integer minutes
inline constexpr std::string_view updateAutomatically = "update_automatically"; // "YES"/"NO"
inline constexpr std::string_view lists = "lists"; // list id -> list record
// The account's time zone at the service (rtm.settings.getList), a name of
// the TZ database: the zone in which a due without a time of day is a date.
inline constexpr std::string_view accountTimeZone = "account_time_zone";

// A list record.
inline constexpr std::string_view listName = "list_name";
inline constexpr std::string_view syncList = "sync_list"; // "YES"/"NO"
inline constexpr std::string_view listUid = "list_uid";   // its calendar's UID
inline constexpr std::string_view tasks = "tasks";        // task key -> task record
// The list's name when corvane last titled its calendar: the calendar is
// retitled when the name changes at the service, not when someone else
// renamed the calendar.
inline constexpr std::string_view calendarTitledAfter = "calendar_titled_after";
// UIDs of calendar tasks whose records went with their series at the
// service; the export removes those calendar tasks, and never one it cannot
// tell it made.
inline constexpr std::string_view goneTaskUids = "gone_task_uids";

// A task record.
inline constexpr std::string_view taskName = "task_name";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view taskDueDate = "task_due_date";
inline constexpr std::string_view taskCompletion = "task_date_of_completion";
inline constexpr std::string_view taskStatus = "task_status";
inline constexpr std::string_view taskUid = "task_uid";
inline constexpr std::string_view taskSeriesId = "taskseries_id";
// Whether "task_due_date" has a time of day ("YES") or names a day ("NO"):
// the service's "has_due_time", or the form of the calendar's DUE. Records
// of earlier agents lack it.
inline constexpr std::string_view hasDueTime = "has_due_time";
// "1" (high), "2", "3" or "N" (none), as the service counts.
inline constexpr std::string_view taskPriority = "task_priority";
// The series' notes at the service, in its order: dictionaries of "id",
// "title" and "text". Absent when it has none.
inline constexpr std::string_view taskNotes = "task_notes";
// The MD5 of the DESCRIPTION the export last wrote from the notes: a
// description edited in the calendar since is kept until the notes change.
inline constexpr std::string_view notesShown = "notes_shown";
// Written into an "ADD" record right before its request goes out and removed
// once the answer tells what the service did. A record that still carries it
// after a lost answer or a crash is not sent again blindly: the next task
// download looks for the task the service may have made.
inline constexpr std::string_view addSent = "add_sent";
// In a "DELETE" record whose deletion the agent holds (one of many at once),
// and in one the user confirmed (corvaneHelper --confirm-deletions).
inline constexpr std::string_view deleteHeld = "delete_held";
inline constexpr std::string_view deleteConfirmed = "delete_confirmed";
// In an "ADD" record whose name is too long to send: the MD5 of the name
// refused, so that the refusal is logged once and the name sent once edited.
inline constexpr std::string_view addRefused = "add_refused";
// In an "EDIT" record: what of an uploaded task changed in the calendar and
// is still to be sent, as words of corvane::edited. The record itself holds
// the calendar's values; each word goes once its request was answered.
inline constexpr std::string_view edited = "edited";
// In a record with a change made in the calendar still to send: the tags the
// calendar task showed (in its title and its categories) before the user
// changed it, to tell which of the two places a later change was made in.
inline constexpr std::string_view tagsShown = "tags_shown";
// The series' repeat rule as the service gives it (an RFC 5545 RRULE value);
// absent when the series does not repeat.
inline constexpr std::string_view rrule = "rrule";
// In an "EDIT" record moved in the calendar to another list's calendar: the
// list the service still has the series in, until rtm.tasks.moveTo went.
// The record already sits under the list it was moved to.
inline constexpr std::string_view movedFrom = "moved_from";
// In a repeating task completed in the calendar: the UID of the copy the
// calendar application made for the next occurrence. The service makes that
// occurrence itself; the download gives it this calendar task instead of a
// new one, and the copy is never uploaded as a task of its own.
inline constexpr std::string_view nextOccurrenceUid = "next_occurrence_uid";

} // namespace corvane::key

namespace corvane::edited {

// Moved to another list: goes first, so the other changes name the list the
// series is in.
inline constexpr std::string_view list = "list";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view tags = "tags";
inline constexpr std::string_view due = "due";
inline constexpr std::string_view priority = "priority";
inline constexpr std::string_view completion = "completion";

} // namespace corvane::edited

// A note of "task_notes".
namespace corvane::note {

inline constexpr std::string_view id = "id";
inline constexpr std::string_view title = "title";
inline constexpr std::string_view text = "text";

} // namespace corvane::note

namespace corvane::flag {

inline constexpr std::string_view yes = "YES";
inline constexpr std::string_view no = "NO";

} // namespace corvane::flag
