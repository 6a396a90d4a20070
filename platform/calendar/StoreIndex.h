#pragma once

#include "FileIo.h"
#include "platform/FileDescriptor.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvane {

// Where a task was and what it held when the store last looked.
struct IndexEntry {
    std::string calendarUid;
    std::string fileName;
    ItemStamp stamp;
    std::uint64_t hash = 0;

    bool operator==(const IndexEntry&) const = default;
};

// The store's memory of every task (UID → IndexEntry), kept in a file so that
// what other programs changed while the owner was not running is noticed at
// the next start.
//
// The file is a header line and then one line per change, appended as the
// change happens: "+" and the tab-separated fields of an entry, or "-" and a
// UID. Appending costs one small write per change, so the store's own writes
// are on disk at once and are never mistaken for another program's after a
// restart; compact() rewrites the file whole (atomically) when the appended
// lines outgrow the entries. A last line cut short by a crash is ignored.
class StoreIndex {
  public:
    enum class Load { Loaded, Missing, Corrupt };

    explicit StoreIndex(std::string path);

    // Replaces the entries by the file's; on Corrupt, problem says why.
    Load load(std::string& problem);
    std::optional<IndexEntry> find(const std::string& uid) const;
    // Both append a line to the file when they change anything.
    void set(const std::string& uid, const IndexEntry& entry);
    void erase(const std::string& uid);
    // Every UID with an entry, in no particular order.
    std::vector<std::string_view> uids() const;
    // Takes these entries and writes the file whole.
    void replaceAll(const std::unordered_map<std::string, IndexEntry>& entries);
    // Rewrites the file from the entries; false (and a log line) on failure.
    bool compact();
    const std::string& path() const { return path_; }

  private:
    // An entry as kept: the calendar as a number (a store has a handful of
    // calendars and thousands of tasks), and no file name when it is the
    // UID's own ("<uid>.ics"), as for the tasks corvane makes.
    struct Stored {
        std::uint32_t calendar = 0;
        bool ownFileName = true; // else in otherFileNames_
        ItemStamp stamp;
        std::uint64_t hash = 0;
    };
    Stored stored(const std::string& uid, const IndexEntry& entry);
    IndexEntry entry(const std::string& uid, const Stored& stored) const;
    bool applyLine(std::string_view line);
    void append(const std::string& line);
    bool openJournal();

    std::string path_;
    std::unordered_map<std::string, Stored> entries_;
    std::unordered_map<std::string, std::string> otherFileNames_;       // by UID
    std::vector<std::string> calendars_;                                // by number
    std::map<std::string, std::uint32_t, std::less<>> calendarNumbers_; // by name
    FileDescriptor journal_;
    std::size_t lines_ = 0;
    bool journalFailed_ = false;
};

} // namespace corvane
