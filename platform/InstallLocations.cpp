/*
 * Turns an installation prefix into the paths of the programs and files under it, and decides
 * which of a user's two prefixes is used. forThisUser builds the system and user prefixes from the
 * build-time value, an override and the home folder. winningPrefix then tests each prefix with
 * exists, which looks for a regular Info.plist file. The path helpers append fixed relative paths
 * to the prefix that won.
 */
#include "InstallLocations.h"

#include "Log.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Plain concatenation with no separator added: every relative part passed here starts with '/', so
// "/usr" gives "/usr/share/corvane/Info.plist".
std::string under(std::string_view prefix, std::string_view relative) {
    std::string path(prefix);
    path += relative;
    return path;
}

// A home that is not absolute is ignored and the real user's password database entry is used
// instead; empty comes back when neither gives an absolute folder.
std::string homeFolder(const char* home) {
    if (home != nullptr && home[0] == '/')
        return home;
    // getpwuid_r with a generous buffer: the entry of one user is small.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

} // namespace

std::string InstallLocations::programPath(std::string_view prefix, std::string_view program) {
    return under(prefix, "/libexec/corvane/") + std::string(program);
}

std::string InstallLocations::agentPath(std::string_view prefix) {
    return programPath(prefix, "corvaneHelper");
}

std::string InstallLocations::restarterPath(std::string_view prefix) {
    return programPath(prefix, "CorvaneRestarter");
}

std::string InstallLocations::infoPlistPath(std::string_view prefix) {
    return under(prefix, "/share/corvane/Info.plist");
}

bool InstallLocations::exists(std::string_view prefix) {
    // An empty prefix never counts, so an unset user prefix cannot match a path relative to the
    // working folder.
    if (prefix.empty())
        return false;
    struct stat st {};
    return stat(infoPlistPath(prefix).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> InstallLocations::winningPrefix(const InstallPrefixes& prefixes) {
    if (exists(prefixes.system))
        return prefixes.system;
    if (exists(prefixes.user))
        return prefixes.user;
    return std::nullopt;
}

InstallPrefixes InstallLocations::forThisUser(std::string builtInSystem, const char* systemOverride,
                                              const char* home) {
    InstallPrefixes prefixes{std::move(builtInSystem), {}};
    // An empty override counts as unset and is not logged.
    if (systemOverride != nullptr && systemOverride[0] != '\0') {
        if (systemOverride[0] == '/')
            prefixes.system = systemOverride;
        else
            Log::line("ignoring CORVANE_SYSTEM_PREFIX \"" + std::string(systemOverride) +
                      "\": not an absolute path; the system prefix stays " + prefixes.system);
    }
    const std::string folder = homeFolder(home);
    // Without a home folder there is no user installation to find.
    if (!folder.empty())
        prefixes.user = folder + "/.local";
    return prefixes;
}

} // namespace corvane
