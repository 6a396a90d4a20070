/*
 * Makes a uniquely named folder and deletes it recursively on destruction unless keep() was
 * called.
 */
#include "StagingFolder.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace corvane {

StagingFolder::StagingFolder(const std::string& parent) {
    std::string pattern = parent + "/.update-XXXXXX";
    // mkdtemp rewrites XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        error_ = "could not make a folder in " + parent + " (" + errnoText(errno) + ")";
        return;
    }
    path_ = buffer.data();
}

StagingFolder::~StagingFolder() {
    if (path_.empty() || kept_)
        return;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace corvane
