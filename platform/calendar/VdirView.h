#pragma once

#include "CalTask.h"
#include "FileIo.h"
#include "HolderTable.h"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane {

// A file of the vdir: calendar folder and file name.
struct Location {
    std::string calendarUid;
    std::string fileName;

    auto operator<=>(const Location&) const = default;
};

// What the store knows of one .ics file: enough to tell it and its changes
// apart, not its text, which a rewrite reads from disk at that moment.
struct TaskFile {
    ItemStamp stamp;        // as last seen on disk
    std::uint64_t hash = 0; // of the text read or written
    bool holdsTask = false; // false: an event, or junk never readable
    CalTask task;           // when holdsTask; task.calendarUid is the folder
};

// The store's picture of the vdir: every calendar folder and its .ics files,
// and which files hold which task UID. It is brought up to date by the store's
// own writes and by rescans of what changed on disk; it never decides what to
// report.
//
// Reading keeps what it knew: a file that held a task and now does not parse
// (a writer half-way through) keeps its last task until it reads again.
// Skipped: dot-files and dot-folders, names without ".ics", anything that is
// not a regular file or folder.
class VdirView {
  public:
    // Far above any real task (a long title with tags, a note or two): a
    // bigger file is skipped with a log line, since reading and parsing it
    // would hold up everything else.
    static constexpr std::size_t maxItemBytes = 1024 * 1024;

    explicit VdirView(std::string root);

    std::string folderPath(const std::string& calendarUid) const;
    std::string filePath(const Location& location) const;

    // Rescans from disk.
    void scanAll();
    // Drops it when gone; keeps what it knew when it cannot be listed.
    void scanFolder(const std::string& calendarUid);
    void refreshFile(const Location& location);

    // The store's own writes.
    void addFolder(const std::string& calendarUid);
    void put(const Location& location, TaskFile file);
    void erase(const Location& location);
    void dropFolder(const std::string& calendarUid);

    const TaskFile* file(const Location& location) const;
    // The files holding a task UID, in path order; empty when none does.
    std::vector<Location> holders(std::string_view uid) const;
    // Of those, the first by path; nullopt when none holds it.
    std::optional<Location> firstHolder(std::string_view uid) const;
    const TaskFile* firstHolderFile(std::string_view uid) const {
        const FileEntry* entry = holders_.find(uid);
        return entry == nullptr ? nullptr : &entry->second;
    }
    // More than one file holds the UID (a copy another program made).
    bool isShared(std::string_view uid) const { return !copies_.empty() && copies_.count(uid); }
    bool holds(std::string_view uid, const Location& location) const;
    // Every task UID some file holds, in no particular order.
    std::vector<std::string_view> uids() const { return holders_.uids(); }
    // The files of a folder in name order; nullptr when the folder is unknown.
    const std::map<std::string, TaskFile>* folder(const std::string& calendarUid) const;
    std::vector<std::string> folderNames() const;
    // A folder that is there but could not be listed at its last scan.
    bool isUnlistable(const std::string& calendarUid) const {
        return unlistable_.count(calendarUid) != 0;
    }
    // The task UIDs whose files came, went or changed since the last call.
    std::unordered_set<std::string> takeTouched() { return std::exchange(touched_, {}); }
    // The store wrote this UID itself and has recorded it: nothing to compare.
    void untouch(const std::string& uid) { touched_.erase(uid); }

    // Grows with every change to the picture.
    std::uint64_t changeCount() const { return changes_; }

    static bool isCalendarFolderName(std::string_view name);
    static bool isTaskFileName(std::string_view name);

  private:
    void store(const Location& location, TaskFile file);
    using FileEntry = std::map<std::string, TaskFile>::value_type;
    const FileEntry* entry(const Location& location) const;
    void unlinkHolder(const FileEntry& file, const Location& location);
    void linkHolder(const FileEntry& file, const Location& location);

    std::string root_;
    std::map<std::string, std::map<std::string, TaskFile>> folders_;
    // UID → the first file by path that holds it. A map node does not move
    // while it lives.
    HolderTable holders_;
    // UIDs more than one file holds → all of them in path order. Rare: a
    // copy another program made.
    std::map<std::string, std::vector<Location>, std::less<>> copies_;
    std::unordered_set<std::string> touched_;
    std::set<std::string> unlistable_;
    std::uint64_t changes_ = 0;
};

} // namespace corvane
