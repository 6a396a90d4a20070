#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace corvane {

// An exclusive flock(2) on the lock file beside the program database, held
// for one read-modify-write. Every program that follows the same protocol
// (lock "Corvane.plist.lock", read, change, replace by rename, unlock)
// cooperates with corvane. The lock file is never removed: removing it would
// let two writers lock two different files.
class DatabaseLock {
  public:
    // Opens (creating it 0600 when absent) and locks lockPath, waiting at
    // most timeout. Returns nullopt with error set when that fails.
    static std::optional<DatabaseLock>
    acquire(const std::string& lockPath, std::chrono::milliseconds timeout, std::string& error);

    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    ~DatabaseLock(); // unlocks

  private:
    explicit DatabaseLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace corvane
