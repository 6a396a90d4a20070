#include "AtomicFile.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace corvane {

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool stampWithFineTime(int fd) {
    timespec now[2];
    clock_gettime(CLOCK_REALTIME, &now[0]);
    now[1] = now[0];
    return ::futimens(fd, now) == 0;
}

// A fresh temporary dot-file (0600) in dir; readers of the folder skip
// dot-files. Not named after the target: a long name would leave no room.
FileDescriptor openTemporary(const std::string& dir, std::string& path) {
    static constexpr std::string_view suffix = ".tmp";
    path = dir + "/.corvane-XXXXXX" + std::string(suffix);
    return FileDescriptor(::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
}

bool moveIntoPlace(const std::string& temporary, const std::string& target, Replace replace) {
    if (replace == Replace::Existing)
        return ::rename(temporary.c_str(), target.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without RENAME_NOREPLACE: link(2) never replaces either.
    if (::link(temporary.c_str(), target.c_str()) != 0)
        return false;
    ::unlink(temporary.c_str());
    return true;
}

bool syncFolder(const std::string& dir) {
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

} // namespace

AtomicFile::Result AtomicFile::write(const std::string& dir, const std::string& name,
                                     std::string_view bytes, Durability durability, Replace replace,
                                     Stamp stamp) {
    Result result;
    std::string temporary;
    FileDescriptor fd = openTemporary(dir, temporary);
    if (!fd.valid()) {
        result.error = SystemError{"cannot create a temporary file in", dir, errno};
        return result;
    }
    const bool written = writeAll(fd.get(), bytes) &&
                         (stamp == Stamp::Kernel || stampWithFineTime(fd.get())) &&
                         (durability == Durability::Fast || ::fsync(fd.get()) == 0) &&
                         ::fstat(fd.get(), &result.info) == 0;
    int error = errno;
    const bool closed = fd.close() == 0;
    if (!closed && written)
        error = errno;
    const std::string target = dir + "/" + name;
    if (!written || !closed || !moveIntoPlace(temporary, target, replace)) {
        if (written && closed)
            error = errno;
        ::unlink(temporary.c_str());
        result.nameTaken = written && closed && error == EEXIST;
        result.error = SystemError{"cannot write", target, error};
        return result;
    }
    result.inPlace = true;
    // The rename changed the file's ctime: the stamp is taken again, as long
    // as the name still holds this file and not one another program put there.
    struct stat after {};
    if (stamp == Stamp::Exact && ::stat(target.c_str(), &after) == 0 &&
        after.st_dev == result.info.st_dev && after.st_ino == result.info.st_ino)
        result.info = after;
    // The rename itself is durable only once the folder is synced.
    if (durability == Durability::Fsync && !syncFolder(dir))
        result.error = SystemError{"cannot sync the folder", dir, errno};
    return result;
}

} // namespace corvane
