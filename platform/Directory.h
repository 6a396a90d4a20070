#pragma once

#include <dirent.h>
#include <memory>
#include <string>

namespace corvane {

struct DirectoryCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open directory stream, closed when it goes; null when opendir failed.
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

inline Directory openDirectory(const std::string& path) {
    return Directory(::opendir(path.c_str()));
}

} // namespace corvane
