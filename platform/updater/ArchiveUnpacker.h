#pragma once

#include "UpdateStatus.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Unpacks a release tarball (any compression libarchive reads) into an empty
// staging folder. Every entry must stay below the folder: an absolute path,
// a ".." step, a link whose target leads outside, a device, FIFO or socket
// make the whole archive unsafe, and nothing of it is unpacked. No entry may
// be written through a link of the archive. Modes are
// kept but set-id, sticky and group/other write bits are dropped; owners are
// not restored.
class ArchiveUnpacker {
  public:
    static constexpr std::uint64_t maxTotalBytes = 1024ull * 1024 * 1024;
    static constexpr std::size_t maxEntries = 100000;

    struct Unpacked {
        UpdateStatus status;
        // Files and links unpacked, relative to the staging folder, each once,
        // in archive order. Folders are not listed.
        std::vector<std::string> paths;
    };

    // Reads the archive twice: once to check every entry against all the
    // others (a link's target is followed through the archive's other links),
    // and only then to unpack it.
    static Unpacked unpack(const std::string& archivePath, const std::string& stagingDir,
                           const std::atomic<bool>* cancel = nullptr);

    // The entry's path in the plain form "a/b/c" ("./" and empty steps
    // dropped; "" is the top folder itself), or nullopt with why set when it
    // would leave the folder.
    static std::optional<std::string> relativePath(std::string_view name, std::string& why);
    // Whether the link at linkPath (plain form) stays inside when its target
    // is followed, through the other links of links (path → target) too.
    static bool linkStaysInside(const std::string& linkPath,
                                const std::map<std::string, std::string>& links);
};

} // namespace corvane
