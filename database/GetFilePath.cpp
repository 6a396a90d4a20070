/*
 * Builds the per-user paths of the program database and the sync state from the XDG data and state
 * folders, falling back to folders under the home directory. It creates the corvane folder beneath
 * them on first use. A failure to create it is only logged and the path is still returned, so the
 * error shows when the file itself is opened.
 */
#include "GetFilePath.h"

#include "platform/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

std::string homeFolder() {
    // An empty HOME counts as unset, and the password entry of the real user id is used instead.
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    const passwd* entry = getpwuid(getuid());
    // With no home at all the result is empty, and the path becomes the bare fallback, such as
    // "/.local/share".
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// An XDG_* folder counts only when it is an absolute path.
std::string xdgFolder(const char* variable, const char* fallback) {
    const char* xdg = std::getenv(variable);
    // A relative value is ignored: XDG_DATA_HOME=data gives $HOME/.local/share.
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    return homeFolder() + fallback;
}

// mkdir -p with mode 0700 for every folder it creates.
bool makeFolders(const std::string& path, std::string& error) {
    // The search starts at index 1 to skip the root slash. For "/a/b" it tries "/a", then "/a/b"
    // (npos makes substr take the whole path), and stops after that.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // EEXIST is accepted, so parents that already exist pass.
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + prefix + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// <XDG folder>/corvane/<file>, with the folder made sure of.
std::string fileInCorvaneFolder(const char* variable, const char* fallback, const char* file,
                                const char* what) {
    const std::string folder = xdgFolder(variable, fallback) + "/corvane";
    std::string error;
    struct stat info {};
    // stat comes first, so a folder that already exists costs a single call.
    if (stat(folder.c_str(), &info) != 0 && !makeFolders(folder, error))
        Log::line(std::string("Cannot make the folder of ") + what + ": " + error);
    return folder + "/" + file;
}

} // namespace

std::string GetFilePath::pathForFile() {
    return fileInCorvaneFolder("XDG_DATA_HOME", "/.local/share", "Corvane.plist",
                               "the program database");
}

std::string GetFilePath::pathForSyncState() {
    return fileInCorvaneFolder("XDG_STATE_HOME", "/.local/state", "last-sync.plist",
                               "the sync state");
}

} // namespace corvane
