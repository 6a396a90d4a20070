#pragma once

// The one way a file is replaced: a temporary file (0600) in the same folder,
// written whole, optionally fsynced, then renamed over the name (and the
// folder optionally fsynced), so a reader sees the old content or the new
// one, never a mix.

#include "SystemError.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace corvane {

// Fast leaves flushing to the kernel: a crash of the program never leaves a
// partial file, a power cut may lose the last writes. Fsync also syncs the
// file and its folder before returning.
enum class Durability { Fast, Fsync };

// Never: a new file that must not take the place of one made meanwhile by
// another program under the same name.
enum class Replace { Existing, Never };

// Exact: for callers that tell versions of a file apart by its stamp. The
// file's times come from the fine clock (the kernel's coarse clock could give
// two versions written within one tick onto a reused inode number the same
// times), and the result's stat is taken after the rename, which changes the
// ctime. Costs two system calls more.
enum class Stamp { Kernel, Exact };

class AtomicFile {
  public:
    struct Result {
        // The new content is under the name: true even when only the final
        // folder sync failed (then error says so).
        bool inPlace = false;
        bool nameTaken = false; // with Replace::Never: another file has the name
        struct stat info {};    // of the file now under the name, when inPlace
        std::optional<SystemError> error;
        bool ok() const { return inPlace && !error; }
    };

    static Result write(const std::string& dir, const std::string& name, std::string_view bytes,
                        Durability durability, Replace replace = Replace::Existing,
                        Stamp stamp = Stamp::Kernel);
};

} // namespace corvane
