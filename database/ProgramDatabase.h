#pragma once

// The program database: one XML property list, "Corvane.plist", shared by
// the agent and the panel. Every read-modify-write goes through update(),
// which serialises writers of all processes with a lock file beside the
// database, so that no writer puts back an older copy of keys it did not
// change.

#include "DatabaseFile.h"
#include "platform/Value.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

enum class WhenMissing { Skip, Create };

class ProgramDatabase {
  public:
    explicit ProgramDatabase(std::string path); // path of Corvane.plist

    const std::string& path() const { return path_; }
    std::string lockPath() const { return path_ + ".lock"; }

    // The whole root dictionary as on disk; an empty dictionary when the file
    // is missing or unreadable (logged with the reason, once per cause).
    // Reuses the last parse while the file's device, inode, size and times
    // are unchanged.
    std::shared_ptr<const Value> read();

    // One locked read-modify-write: lock "Corvane.plist.lock", read the
    // current file, call change(root); when it returns true, replace the file
    // atomically (0600), then unlock.
    // WhenMissing::Skip (the agent's way): a missing file is not created and
    // nothing is written. A file that is not a property list with a
    // dictionary at its root is never overwritten: with Skip nothing is
    // written; with Create it is first moved aside to
    // "Corvane.plist.corrupt-<UTC time>" (logged), and the change starts from
    // an empty dictionary.
    // Returns false when nothing was written (change declined, file missing
    // with Skip, or a failure, which is logged). change must not call
    // update() itself: the lock is not re-entrant.
    // When no one holds the last read()'s root, change() gets that very tree
    // (no copy): whoever keeps pointers or views into a read() across an
    // update() must keep its shared_ptr too, and then gets a copy as before.
    // A change that declines may have changed that tree half-way: it is
    // written out in memory to tell, and the next read() parses the file
    // again if it changed. Decide on read() first where you can (as
    // applyChanges() does), and decline only on a race.
    bool update(const std::function<bool(Value& root)>& change,
                WhenMissing whenMissing = WhenMissing::Skip);

    // The decide-then-write shape of every step that changes the database
    // after deciding on read(): changes were computed on the shared read.
    // With none, the file is neither locked nor copied; otherwise, under one
    // lock, apply(root, change) re-checks each change against the fresh root
    // and returns whether it changed anything. False when nothing was
    // written.
    template <typename Change, typename Apply>
    bool applyChanges(const std::vector<Change>& changes, Apply&& apply) {
        if (changes.empty())
            return false;
        return update([&](Value& root) {
            bool changed = false;
            for (const Change& change : changes)
                changed = apply(root, change) || changed;
            return changed;
        });
    }

    // How long update() waits for another program's lock before giving up.
    void setLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

  private:
    // Tells versions of the file apart by their bytes without keeping them
    // (megabytes for a large account): their length and two independent
    // 64-bit hashes.
    struct Fingerprint {
        std::size_t size = 0;
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        static Fingerprint of(std::string_view bytes);
        bool operator==(const Fingerprint&) const = default;
    };
    struct Snapshot {
        // Not const: update() changes it in place when no reader holds it.
        std::shared_ptr<Value> root;
        FileStamp stamp;
        Fingerprint bytes; // of what the file held, to tell versions apart under the lock
        bool valid = false;
        bool corrupt = false; // then root is empty and problem says why
        std::string problem;
    };
    enum class Current { Read, Refused };

    void load(DatabaseFile::Contents& contents);
    Current readForUpdate(WhenMissing whenMissing, std::shared_ptr<const Value>& root);
    Current setAsideCorrupt(WhenMissing whenMissing, std::shared_ptr<const Value>& root);
    bool write(std::shared_ptr<Value> root, std::size_t sizeHint);
    void keepIfUnchanged(Snapshot taken, std::shared_ptr<Value> root);
    std::string missingMessage() const;
    void report(const std::string& problem);

    std::string path_;
    Snapshot snapshot_;
    std::string lastProblem_; // logged once until the cause changes
    std::chrono::milliseconds lockTimeout_{10000};
};

// Key paths are sequences of keys, never dotted strings: identifiers written
// by other programs contain dots. Every step but the last must be a
// dictionary.
const Value* valueAtPath(const Value& root, std::initializer_list<std::string_view> path);
Value* mutableValueAtPath(Value& root, std::initializer_list<std::string_view> path);
// False when a step before the last is missing or not a dictionary (then
// nothing is set), or when the path is empty.
bool setValueAtPath(Value& root, std::initializer_list<std::string_view> path, Value value);
// False when there was nothing to remove.
bool removeValueAtPath(Value& root, std::initializer_list<std::string_view> path);

} // namespace corvane
