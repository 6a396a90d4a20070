#pragma once

// File operations under the program database: whole-file reads that know
// which version of the file they read, and atomic replacement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace corvane {

// Identifies one version of a file. Every writer replaces the file by
// rename, so a new version has a new inode; size and times guard against
// writers that rewrite it in place.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    std::int64_t ctimeSeconds = 0;
    std::int64_t ctimeNanoseconds = 0;

    static FileStamp of(const struct stat& info);
    bool operator==(const FileStamp&) const = default;
};

class DatabaseFile {
  public:
    enum class State { Present, Missing, Unreadable };

    struct Stamped {
        State state = State::Missing;
        FileStamp stamp;
        std::string error; // why it is unreadable
    };
    struct Contents {
        State state = State::Missing;
        FileStamp stamp; // of exactly the bytes read
        std::string bytes;
        std::string error;
    };
    struct Written {
        FileStamp stamp;   // of the file now at the path
        std::string error; // empty on success
        bool ok() const { return error.empty(); }
    };

    static Stamped stamp(const std::string& path);
    static Contents read(const std::string& path);

    // Writes a temporary file (0600) in the same folder, fsyncs it, renames it
    // over path and fsyncs the folder. On failure the old file is untouched
    // and the temporary file removed.
    static Written replace(const std::string& path, std::string_view bytes);

    // Renames path to "<path>.corrupt-<UTC time>" (never over an existing
    // file). Returns the new name, or nullopt with error set.
    static std::optional<std::string> moveAside(const std::string& path, std::string& error);
};

} // namespace corvane
