/*
 * Installs a list of relative file paths from a staging folder into the prefix as one
 * all-or-nothing step. check() inspects each target and its nearest existing ancestor folder
 * before anything moves. replace() then works path by path: it makes missing parent folders, moves
 * any existing target into the backup folder and renames the staged file onto the target,
 * recording each completed step in a Journal. On the first failed step rollBack() replays that
 * journal backwards, and rollBackIncomplete_ records whether some step could not be undone.
 */
#include "FileSetReplacer.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Returns everything before the last slash, or "" for a name without one: "bin/corvane" gives
// "bin" and "bin" gives "", so repeated calls climb up to the prefix itself.
std::string parentOf(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// Uses lstat, so a symbolic link at the target counts as present and is itself moved, never
// followed.
bool lexists(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

// What has been done so far, undone in reverse on failure.
struct FileSetReplacer::Journal {
    // Absolute paths, so rollBack can rmdir them in reverse, deepest first; folders made inside
    // the backup folder are not recorded.
    std::vector<std::string> createdFolders; // absolute, in creation order
    std::vector<std::string> backedUp;       // relative paths moved into backup
    std::vector<std::string> placed;         // relative paths moved from staging
};

// The real operations: rename and mkdir return 0 or -1 with errno set, which callers read for
// their messages; new folders get mode 0755.
FileOperations FileOperations::system() {
    return {[](const std::string& from, const std::string& to) {
                return ::rename(from.c_str(), to.c_str());
            },
            [](const std::string& path) { return ::mkdir(path.c_str(), 0755); },
            [](const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }};
}

FileSetReplacer::FileSetReplacer(std::string prefix, FileOperations files)
    : prefix_(std::move(prefix)), files_(std::move(files)) {}

UpdateStatus FileSetReplacer::check(const std::vector<std::string>& paths) const {
    if (!prefixWritable())
        return UpdateStatus::failure(UpdateStatus::Code::PrefixNotWritable,
                                     "corvane in " + prefix_ +
                                         " is updated by the system's package manager; use it to "
                                         "update corvane. Nothing was changed.");
    // Each path is judged alone, and the first problem returns at once, before replace() has moved
    // anything.
    for (const std::string& relative : paths) {
        const std::string target = prefix_ + "/" + relative;
        struct stat st {};
        // Only a real folder blocks a file; a missing target, an existing file or a link is fine,
        // since replace() moves it aside.
        if (lexists(target, st) && S_ISDIR(st.st_mode))
            return UpdateStatus::failure(UpdateStatus::Code::InstallFailed,
                                         "The update cannot replace the folder " + target +
                                             " with a file. Nothing was changed.");
        // The nearest existing folder must take the new names.
        std::string folder = parentOf(relative);
        // Climbs from the parent toward the prefix until some folder exists, because only that
        // folder must take new names; the ones below it are made later. For "share/doc/x" with no
        // "share/doc", it tests "share" and, if that is missing too, the prefix.
        while (true) {
            const std::string path = folder.empty() ? prefix_ : prefix_ + "/" + folder;
            if (::stat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return UpdateStatus::failure(UpdateStatus::Code::InstallFailed,
                                                 "The update needs a folder where the file " +
                                                     path + " is. Nothing was changed.");
                if (!files_.writable(path))
                    return UpdateStatus::failure(UpdateStatus::Code::PrefixNotWritable,
                                                 "corvane cannot be updated: " + path +
                                                     " is not writable. Nothing was changed.");
                break;
            }
            // The prefix itself was tested and does not exist; nothing is left to climb.
            if (folder.empty())
                break;
            folder = parentOf(folder);
        }
    }
    return UpdateStatus::success();
}

bool FileSetReplacer::makeParents(const std::string& root, const std::string& relative,
                                  std::vector<std::string>* created, std::string& error) {
    const std::string folder = parentOf(relative);
    if (folder.empty())
        return true;
    // Tries each ancestor of the folder, shortest first: for "a/b/c" it tries root/a, root/a/b,
    // then root/a/b/c. Searching from position + 1 skips the slash found last time, and the final
    // npos takes the whole folder and ends the loop.
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = folder.find('/', position + 1);
        const std::string path = root + "/" + folder.substr(0, position);
        struct stat st {};
        // Existing folders are skipped and never recorded, so rollback removes only folders this
        // run made; an existing non-folder makes mkdir fail and returns the error.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (files_.makeDirectory(path) != 0) {
            error = "could not make the folder " + path + " (" + errnoText(errno) + ")";
            return false;
        }
        // created is null for the backup side, whose folders are not removed on rollback.
        if (created != nullptr)
            created->push_back(path);
    }
    return true;
}

std::string FileSetReplacer::rollBack(const Journal& journal, const std::string& staging,
                                      const std::string& backup) {
    // Collects one message per failed undo step, joined with "; ", each with that step's errno
    // text; empty means everything was undone.
    std::string problems;
    auto note = [&](const std::string& what) {
        problems += (problems.empty() ? "" : "; ") + what + " (" + errnoText(errno) + ")";
    };
    // Undo in reverse: a path is placed only after its old file was backed up.
    for (auto it = journal.placed.rbegin(); it != journal.placed.rend(); ++it) {
        // New files go back to staging under their relative path; the staging folders still exist
        // because only files were moved out of them.
        if (files_.rename(prefix_ + "/" + *it, staging + "/" + *it) != 0)
            note("could not take away the new " + prefix_ + "/" + *it);
    }
    for (auto it = journal.backedUp.rbegin(); it != journal.backedUp.rend(); ++it) {
        if (files_.rename(backup + "/" + *it, prefix_ + "/" + *it) != 0)
            note("could not put back " + prefix_ + "/" + *it + " from " + backup + "/" + *it);
    }
    // rmdir removes only empty folders, so one still holding a file survives; its result is not
    // read and is not reported as a problem.
    for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it)
        ::rmdir(it->c_str());
    return problems;
}

UpdateStatus FileSetReplacer::replace(const std::string& staging,
                                      const std::vector<std::string>& paths,
                                      const std::string& backup) {
    // check() runs first, so a blocked or read-only path fails before the backup folder or any
    // file is touched.
    if (UpdateStatus status = check(paths); !status.ok())
        return status;
    // An existing backup folder is accepted and reused.
    if (files_.makeDirectory(backup) != 0 && errno != EEXIST)
        return UpdateStatus::failure(UpdateStatus::Code::InstallFailed,
                                     "Could not make the folder " + backup + " (" +
                                         errnoText(errno) + "). Nothing was changed.");
    Journal journal;
    std::string error;
    for (const std::string& relative : paths) {
        const std::string target = prefix_ + "/" + relative;
        struct stat st {};
        // Prefix parents are made even when there is no old file, and they are journaled before
        // any move, so a later failure removes them.
        bool ok = makeParents(prefix_, relative, &journal.createdFolders, error);
        if (ok && lexists(target, st)) {
            // The backup mirrors the relative layout, so rollBack finds each old file at
            // backup/relative.
            ok = makeParents(backup, relative, nullptr, error);
            if (ok && files_.rename(target, backup + "/" + relative) != 0) {
                error = "could not move the old " + target + " aside (" + errnoText(errno) + ")";
                ok = false;
            }
            // A path enters backedUp only after its old file has really moved, so rollback never
            // moves back a file that never left.
            if (ok)
                journal.backedUp.push_back(relative);
        }
        if (ok && files_.rename(staging + "/" + relative, target) != 0) {
            error = "could not put the new " + target + " in place (" + errnoText(errno) + ")";
            ok = false;
        }
        // The failing path is never in placed; if its old file was already backed up, rollback
        // restores it along with every earlier path.
        if (!ok) {
            const std::string problems = rollBack(journal, staging, backup);
            // Set on every failed replace; the caller keeps the backup folder when it is true.
            rollBackIncomplete_ = !problems.empty();
            if (rollBackIncomplete_)
                return UpdateStatus::failure(
                    UpdateStatus::Code::InstallFailed,
                    "The update failed: " + error + ". Putting the old version back failed too: " +
                        problems + ". The old files are kept in " + backup + ".");
            return UpdateStatus::failure(UpdateStatus::Code::InstallFailed,
                                         "The update failed: " + error +
                                             ". The old version is back in place.");
        }
        journal.placed.push_back(relative);
    }
    return UpdateStatus::success();
}

} // namespace corvane
