/*
 * Scans a proc-style directory for numeric entries owned by one user and matches each one's exe
 * link target, by file name alone, against the name asked for.
 */
#include "RunningApplications.h"

#include "Directory.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <dirent.h>
#include <limits.h>
#include <memory>
#include <sys/stat.h>

namespace corvane {

namespace {

std::string executableName(const std::string& exeLink) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(exeLink.c_str(), target, sizeof target);
    // readlink writes no terminating NUL; a result that fills the buffer may be cut, so it counts
    // as no name.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return {};
    std::string path(target, static_cast<std::size_t>(length));
    static constexpr std::string_view deleted = " (deleted)";
    // The kernel appends this suffix when the executable was replaced or removed; stripping it
    // keeps an updated process under its name.
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    // With no slash, npos + 1 wraps to 0 and the whole target is kept.
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

RunningApplications::RunningApplications(std::string procRoot, uid_t user)
    : procRoot_(std::move(procRoot)), user_(user) {}

std::vector<pid_t> RunningApplications::named(std::string_view name) const {
    std::vector<pid_t> found;
    const Directory dir = openDirectory(procRoot_);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName = entry->d_name;
        pid_t pid = 0;
        const auto [end, error] =
            std::from_chars(entryName.data(), entryName.data() + entryName.size(), pid);
        // Skips entries that are not wholly a positive decimal number, such as self.
        if (error != std::errc() || end != entryName.data() + entryName.size() || pid <= 0)
            continue;
        const std::string folder = procRoot_ + "/" + std::string(entryName);
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != user_)
            continue;
        // A zombie has no executable link any more: it is not running.
        if (executableName(folder + "/exe") == name)
            found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool RunningApplications::terminate(pid_t pid) {
    return pid > 0 && ::kill(pid, SIGTERM) == 0;
}

} // namespace corvane
