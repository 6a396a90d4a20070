#pragma once

#include "BurstTimer.h"
#include "CalCalendar.h"
#include "CalTask.h"
#include "FileIo.h"
#include "InotifyWatch.h"
#include "StoreIndex.h"
#include "VdirView.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvane {

// The user's calendar store: a vdir, the layout todoman and khal read and
// vdirsyncer syncs. Under the root, one folder per calendar (folder name =
// calendar UID, file `displayname` = title) and one .ics file per task (a
// VCALENDAR with one VTODO). Items are found by the UID inside them, never by
// their file name. One process owns a store root at a time, and one thread
// makes every call.
//
// Queries answer from the store's picture of the disk, which the store's own
// writes and the change collection below keep current; a change another
// program made shows in queries once it has been collected (readEvents, then
// collectChanges). Calendars are always read from disk.
//
// Change notification without an event loop: the owner polls
// notificationFd() for readability and calls readEvents(); once
// changesDueAt() has passed (about 200 ms without events) it calls
// collectChanges(), which rereads what changed and reports the task UIDs that
// OTHER processes inserted, updated (a move to another calendar included) or
// deleted. The store's own writes are never reported.
class CalCalendarStore {
  public:
    // The root is created (0700) if missing, and made again by saveCalendar
    // if it goes away while the store runs.
    explicit CalCalendarStore(std::string rootPath);
    static std::string defaultRoot(); // $XDG_DATA_HOME/corvane/calendars

    // Every calendar, ordered by UID (byte order): stable, whatever the
    // titles and whoever made them.
    std::vector<CalCalendar> calendars();
    std::optional<CalCalendar> calendarWithUID(std::string_view uid);
    CalCalendar calendar(); // a new, unsaved calendar; its UID is assigned
    // Creates the folder and writes the title; for an existing UID, retitles.
    bool saveCalendar(CalCalendar& calendar);
    // Removes the calendar's folder with everything in it.
    bool removeCalendar(std::string_view uid);

    // The tasks of those calendars: calendar by calendar in the order given,
    // within one in file name order.
    std::vector<CalTask> tasksInCalendars(const std::vector<std::string>& calendarUids) const;
    // The same tasks without copying them: they point into the store's
    // picture, and hold until the next call that changes the store (a save,
    // a removal, a collection of changes).
    std::vector<const CalTask*>
    taskPointersInCalendars(const std::vector<std::string>& calendarUids) const;
    std::optional<CalTask> taskWithUID(std::string_view uid) const;
    // The same without a copy: a pointer like those above; nullptr for none.
    const CalTask* findTask(std::string_view uid) const;
    CalTask newTask(); // a new, unsaved task; its UID (a UUID) is assigned
    // Writes a new task, or rewrites a stored one in its file, keeping what the
    // store does not model; a changed calendarUid moves the file. False (and a
    // log line) when the task has no UID or its calendar does not exist, and
    // when another program changed its file since the store last looked:
    // the change is reported at the next collection, and the save can be
    // made again after it.
    bool saveTask(const CalTask& task);
    bool removeTask(std::string_view uid);

    // Grows with every change to the store's picture: pointers taken while
    // it stays the same still hold.
    std::uint64_t changeCount() const { return view_.changeCount(); }

    int notificationFd() const { return inotify_.fd(); }
    void readEvents();
    std::optional<std::chrono::steady_clock::time_point> changesDueAt() const;
    TaskChanges collectChanges();
    // At start-up: what changed since the store last looked, by the index kept
    // in the root. With no index to compare with (the first time, or an
    // index lost or unreadable, rebuilt from disk then), every task is
    // reported as inserted and none as deleted.
    TaskChanges changesSinceLastRun();

    // Fast by default: a per-file fsync costs more than the whole write.
    void setDurability(Durability durability) { durability_ = durability; }
    const std::string& root() const { return root_; }

  private:
    bool makeRoot();
    bool restoreRoot();
    void startWatching();
    void rebuildIndex(const std::string& problem);
    std::string calendarPath(std::string_view uid) const;
    std::optional<Location> winner(std::string_view uid) const;
    void recordOwn(const std::string& uid, std::optional<Location> written = std::nullopt);
    std::optional<std::string> rewriteBase(const Location& location, const CalTask& known);
    struct WrittenFile {
        Location location;
        ItemStamp stamp;
    };
    std::optional<WrittenFile> writeTaskFile(const CalTask& task,
                                             const std::optional<Location>& current,
                                             const std::string& text);

    void watchFolder(const std::string& calendarUid);
    void unwatchFolder(const std::string& calendarUid);
    void handleRootEvent(const InotifyWatch::Event& event);
    void handleFolderEvent(const InotifyWatch::Event& event);
    void refreshDirty();
    TaskChanges compareWithIndex(const std::unordered_set<std::string>& uids);
    bool deletedFromItsCalendar(const IndexEntry& known) const;
    bool movedBetweenCalendars(const IndexEntry& known, const IndexEntry& now) const;

    std::string root_;
    Durability durability_ = Durability::Fast;
    VdirView view_;
    StoreIndex index_;
    InotifyWatch inotify_;
    int rootWatch_ = -1;
    std::unordered_map<int, std::string> folderOfWatch_;
    std::map<std::string, int> watchOfFolder_;
    bool rescanAll_ = false;
    bool compareAll_ = true; // the index as loaded is yet to be compared with the disk
    // The index was rebuilt: changesSinceLastRun reports every task once.
    bool reportAllFound_ = false;
    std::set<std::string> dirtyFolders_;
    std::set<Location> dirtyFiles_;
    BurstTimer burst_;
};

} // namespace corvane
