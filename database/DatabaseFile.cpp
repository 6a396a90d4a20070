/*
 * Reads, stamps, replaces and sets aside the program database file. read opens the file without
 * blocking, refuses anything but a regular file, and reads it whole between two fstat calls. It
 * retries up to five times until the stamps before and after match, so the returned stamp
 * describes the returned bytes. replace hands the write to AtomicFile with fsync and keeps the
 * stamp of the file it placed. moveAside hard-links the file to a timestamped name, then unlinks
 * the original.
 */
#include "DatabaseFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string systemError(const std::string& what, const std::string& path) {
    return SystemError{what, path, errno}.message();
}

// "db.plist" gives ".", "/db.plist" gives "/", and "/home/u/db.plist" gives "/home/u".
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
    // One byte more than expected: for a 100-byte file the first pread fills 100 bytes and the
    // second returns 0, so there is no resize. If the file grew, that spare byte fills and the
    // buffer doubles.
    bytes.resize(expectedSize + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size())
            bytes.resize(bytes.size() * 2);
        // pread at offset used ignores the descriptor's position, so every retry in read starts
        // again from offset 0.
        const ssize_t n =
            pread(fd, bytes.data() + used, bytes.size() - used, static_cast<off_t>(used));
        // An interrupted read is simply tried again.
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

std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // Year, month and day, a T, then hour, minute, second and a Z, all in UTC: 16 characters plus
    // the terminator, well within 32.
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
        // A missing file is a normal state and carries no error text; any other failure is
        // reported as Unreadable with its system message.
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
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        result.state = errno == ENOENT ? State::Missing : State::Unreadable;
        if (result.state == State::Unreadable)
            result.error = systemError("cannot open", path);
        return result;
    }
    // Set first so that every early return below reports Unreadable.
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
        // If the stamps differ, the loop reads again, and readAll overwrites bytes from the start.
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
    const AtomicFile::Result written =
        AtomicFile::write(folderOf(path), fileNameOf(path), bytes, Durability::Fsync,
                          Replace::Existing, Stamp::Exact);
    // A failed sync of the folder after the rename leaves the new version in
    // place, and it is the one to remember.
    if (!written.inPlace) {
        // Falls back to a plain message when AtomicFile gives no error.
        result.error = written.error ? written.error->message() : "cannot write " + path;
        return result;
    }
    result.stamp = FileStamp::of(written.info);
    return result;
}

std::optional<std::string> DatabaseFile::moveAside(const std::string& path, std::string& error) {
    const std::string base = path + ".corrupt-" + utcStamp();
    // Tries the base name, then base-2 up to base-100, skipping names that already exist.
    for (int n = 1; n <= 100; ++n) {
        const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        // link() never replaces an existing file, unlike rename().
        if (link(path.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            error = systemError("cannot move aside", path);
            return std::nullopt;
        }
        // If unlink fails, the file is left under both names and the error is returned.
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
