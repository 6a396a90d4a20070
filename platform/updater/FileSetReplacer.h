#pragma once

#include "UpdateStatus.h"

#include <functional>
#include <string>
#include <vector>

namespace corvane {

// The two file operations that may fail halfway through an installation,
// behind a seam so that tests can make the n-th one fail.
struct FileOperations {
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<int(const std::string& path)> makeDirectory;
    // Whether this user may change the folder (access(2) with W_OK).
    std::function<bool(const std::string& path)> writable;

    static FileOperations system();
};

// Puts a set of unpacked files in place of the installed ones, all or none:
// each old file is moved into a backup folder before its new one takes its
// name, and when any step fails the new files are taken away again, the old
// ones put back and the folders made for the new ones removed. Files of the
// installation that the set does not hold are left alone: the prefix may be
// shared with other programs (~/.local).
//
// staging, backup and prefix must be on one file system, so that each move
// is a rename.
class FileSetReplacer {
  public:
    FileSetReplacer(std::string prefix, FileOperations files = FileOperations::system());

    // Whether every file could be put in place: nothing in the way (a folder
    // where a file goes, a file where a folder goes) and every folder to
    // change writable. PrefixNotWritable or InstallFailed, changing nothing.
    UpdateStatus check(const std::vector<std::string>& paths) const;

    // paths are relative to staging and to the prefix.
    UpdateStatus replace(const std::string& staging, const std::vector<std::string>& paths,
                         const std::string& backup);

    // Whether the user may change the installation at all; false for one the
    // package manager owns.
    bool prefixWritable() const { return files_.writable(prefix_); }

    // After a failed replace(): some old file could not be put back and is
    // still in the backup folder, which must then be kept.
    bool rollBackIncomplete() const { return rollBackIncomplete_; }

  private:
    struct Journal;
    bool makeParents(const std::string& root, const std::string& relative,
                     std::vector<std::string>* created, std::string& error);
    std::string rollBack(const Journal& journal, const std::string& staging,
                         const std::string& backup);

    std::string prefix_;
    FileOperations files_;
    bool rollBackIncomplete_ = false;
};

} // namespace corvane
