/*
 * Takes an exclusive flock on a lock file and holds it for the life of a move-only DatabaseLock
 * that owns the descriptor. acquire opens or creates the file, then polls a non-blocking lock with
 * growing pauses until it gets the lock, fails for another reason, or passes the deadline. A move
 * hands the descriptor over and leaves -1 behind, so only one object ever closes it.
 */
#include "DatabaseLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace corvane {

namespace {

std::string failure(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::optional<DatabaseLock> DatabaseLock::acquire(const std::string& lockPath,
                                                  std::chrono::milliseconds timeout,
                                                  std::string& error) {
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = failure("cannot open the lock file", lockPath);
        return std::nullopt;
    }
    // Wrapping fd before the loop means every early return below closes it through the destructor.
    DatabaseLock lock(fd);
    // Polled rather than blocking, so that a program that keeps the lock
    // cannot hang the caller's event loop for good.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(50);
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // An interrupted call is retried at once, with no pause and no deadline check.
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            error = failure("cannot lock", lockPath);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = "another program has held the lock " + lockPath + " for more than " +
                    std::to_string(timeout.count()) + " ms";
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 50 µs (50, 100, 200, 400, 800, 1600) and is then capped at 2000
        // µs, so a long wait retries about every 2 ms.
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    return lock;
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
        // Closing the old descriptor first releases any lock this object held before it takes over
        // other's.
        if (fd_ >= 0)
            close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

DatabaseLock::~DatabaseLock() {
    // Closing the only descriptor of the open file releases the flock.
    if (fd_ >= 0)
        close(fd_);
}

} // namespace corvane
