#include "DatabaseFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

class UniqueFd {
  public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the whole file; expectedSize (from fstat) sizes the buffer once, and
// the loop still copes with a file that grows meanwhile.
bool readAll(int fd, std::size_t expectedSize, std::string& bytes) {
    bytes.resize(expectedSize + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n =
            pread(fd, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Stamps the new version with the fine clock: file times otherwise come from
// the kernel's coarse clock, and two versions written within one tick onto a
// reused inode number would look alike.
bool stampWithFineTime(int fd) {
    timespec now[2];
    clock_gettime(CLOCK_REALTIME, &now[0]);
    now[1] = now[0];
    return futimens(fd, now) == 0;
}

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

FileStamp FileStamp::of(const struct stat& info) {
    FileStamp s;
    s.device = info.st_dev;
    s.inode = info.st_ino;
    s.size = info.st_size;
    s.mtimeSeconds = info.st_mtim.tv_sec;
    s.mtimeNanoseconds = info.st_mtim.tv_nsec;
    s.ctimeSeconds = info.st_ctim.tv_sec;
    s.ctimeNanoseconds = info.st_ctim.tv_nsec;
    return s;
}

DatabaseFile::Stamped DatabaseFile::stamp(const std::string& path) {
    Stamped result;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        result.state = errno == ENOENT ? State::Missing : State::Unreadable;
        if (result.state == State::Unreadable)
            result.error = systemError("cannot look at", path);
        return result;
    }
    result.state = State::Present;
    result.stamp = FileStamp::of(info);
    return result;
}

DatabaseFile::Contents DatabaseFile::read(const std::string& path) {
    Contents result;
    // O_NONBLOCK: a FIFO put where the file belongs must not hang the reader.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        result.state = errno == ENOENT ? State::Missing : State::Unreadable;
        if (result.state == State::Unreadable)
            result.error = systemError("cannot open", path);
        return result;
    }
    result.state = State::Unreadable;
    // A program that rewrites the file in place could change it while it is
    // read: the stamp must belong to the bytes, so read until it holds still.
    for (int attempt = 0; attempt < 5; ++attempt) {
        struct stat before {};
        struct stat after {};
        if (fstat(fd.get(), &before) != 0) {
            result.error = systemError("cannot look at", path);
            return result;
        }
        if (!S_ISREG(before.st_mode)) {
            result.error = path + " is not a regular file";
            return result;
        }
        if (!readAll(fd.get(), static_cast<std::size_t>(before.st_size), result.bytes) ||
            fstat(fd.get(), &after) != 0) {
            result.error = systemError("cannot read", path);
            return result;
        }
        if (FileStamp::of(before) == FileStamp::of(after)) {
            result.state = State::Present;
            result.stamp = FileStamp::of(after);
            return result;
        }
    }
    result.error = path + " kept changing while it was read";
    return result;
}

DatabaseFile::Written DatabaseFile::replace(const std::string& path, std::string_view bytes) {
    Written result;
    const std::string folder = folderOf(path);
    std::string temporary = folder + "/." + fileNameOf(path) + ".XXXXXX";
    UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        result.error = systemError("cannot create a temporary file in", folder);
        return result;
    }
    struct stat info {};
    if (fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes) || !stampWithFineTime(fd.get()) ||
        fsync(fd.get()) != 0) {
        result.error = systemError("cannot write", temporary);
    } else if (rename(temporary.c_str(), path.c_str()) != 0) {
        result.error = systemError("cannot rename " + temporary + " to", path);
    } else if (fstat(fd.get(), &info) != 0) {
        result.error = systemError("cannot look at", path);
    }
    if (!result.ok()) {
        unlink(temporary.c_str());
        return result;
    }
    result.stamp = FileStamp::of(info);
    // The rename itself is durable only once the folder is synced.
    UniqueFd folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.valid())
        fsync(folderFd.get());
    return result;
}

std::optional<std::string> DatabaseFile::moveAside(const std::string& path, std::string& error) {
    const std::string base = path + ".corrupt-" + utcStamp();
    for (int n = 1; n <= 100; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // link() never replaces an existing file, unlike rename().
        if (link(path.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            error = systemError("cannot move aside", path);
            return std::nullopt;
        }
        if (unlink(path.c_str()) != 0) {
            error = systemError("cannot remove", path);
            return std::nullopt;
        }
        return target;
    }
    error = "cannot find a free name to move " + path + " aside";
    return std::nullopt;
}

} // namespace corvane
