#pragma once

#include "Appcast.h"
#include "FileSetReplacer.h"
#include "InstalledBundle.h"
#include "UpdateFetcher.h"
#include "UpdateStatus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

struct UpdateProgress {
    enum class Phase { Downloading, Verifying, Unpacking, Installing };
    Phase phase = Phase::Downloading;
    std::uint64_t done = 0;  // bytes, while downloading
    std::uint64_t total = 0; // bytes announced by the feed
};

// The updater's work in two blocking steps, with no event loop and no user
// interface: check() reads the feed and says whether something newer is
// offered; install() downloads it, checks its length and signature,
// unpacks it into a staging folder inside the installation and replaces the
// installed files, all or none. Either may run on any thread, one at a time;
// install() reports progress and stops early when cancel becomes true
// (until the files are being replaced: that part is short and all or none).
class UpdateEngine {
  public:
    using Progress = std::function<void(const UpdateProgress&)>;
    static constexpr std::size_t maxFeedBytes = 4 * 1024 * 1024;

    UpdateEngine(std::string prefix, UpdateFetcher& fetcher,
                 FileOperations files = FileOperations::system());

    struct Check {
        // Ok with an update; UpToDate; PrefixNotWritable with the update that
        // the package manager will bring; or why the check failed.
        UpdateStatus status;
        InstalledBundle bundle;
        std::optional<AppcastItem> update;
    };
    // feedUrl replaces the installation's own feed address when not empty.
    Check check(const std::string& feedUrl = {});

    // Installed, or why nothing changed (Cancelled, a refused download, an
    // unsafe archive, InstallFailed with the old version back in place).
    UpdateStatus install(const Check& found, const Progress& progress,
                         const std::atomic<bool>& cancel);

  private:
    UpdateStatus download(const AppcastItem& item, const std::string& path,
                          const Progress& progress, const std::atomic<bool>& cancel);

    std::string prefix_;
    UpdateFetcher& fetcher_;
    FileOperations files_;
};

} // namespace corvane
