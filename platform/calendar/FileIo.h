#pragma once

// The few file operations the calendar store needs, with errors as values
// that name the path and the system's reason.

#include "platform/AtomicFile.h"
#include "platform/SystemError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Enough of a file's metadata to tell that it changed without reading it.
struct ItemStamp {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    bool operator==(const ItemStamp&) const = default;
};

struct FileRead {
    enum class Status { Ok, Missing, Failed };
    Status status = Status::Failed;
    std::string text;
    ItemStamp stamp;
    std::string error; // when Failed
};

struct FileWrite {
    bool ok = false;
    bool nameTaken = false; // with Replace::Never: another file has the name
    ItemStamp stamp;        // of the file now under the final name
    std::string error;
};

// Reads a regular file of at most maxBytes: the one way the store reads. It
// never blocks on a FIFO or a device; anything but a regular file fails.
FileRead readFile(const std::string& path, std::size_t maxBytes);

// Writes text under dir/name (AtomicFile), with the result in the store's terms.
FileWrite writeFileAtomically(const std::string& dir, const std::string& name,
                              std::string_view text, Durability durability,
                              Replace replace = Replace::Existing);

// The stamp of a regular file; nullopt when it is missing or not a regular file.
std::optional<ItemStamp> statRegularFile(const std::string& path);
bool isDirectory(const std::string& path);

// Names in a folder, "." and ".." left out; nullopt (and error) when it
// cannot be read.
std::optional<std::vector<std::string>> listFolder(const std::string& path, std::string* error);

// Removes a file; a missing file counts as removed.
bool removeFile(const std::string& path, std::string* error);

// FNV-1a, 64 bits: stable across builds, so it can be persisted.
std::uint64_t contentHash(std::string_view bytes);

// A random (version 4) UUID in lower case.
std::string makeUuid();

} // namespace corvane
