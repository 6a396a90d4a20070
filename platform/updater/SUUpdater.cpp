/*
 * Runs one installation's update as a chain of hops between threads. checkForUpdates() sends the
 * engine's check to the background, checked() on the main thread asks the delegate, startInstall()
 * runs the install in the background while coalescing progress, and installed() and finish() end
 * it on the main thread. busy_ spans the whole chain, and each hop captures a shared_ptr so the
 * updater outlives its queued jobs. Updaters are kept per prefix in a process-wide registry.
 */
#include "SUUpdater.h"

#include <mutex>
#include <utility>

namespace corvane {

namespace {

std::mutex registryMutex;
// A function-local static, built on first use; nothing here removes entries, so each updater lives
// until the process ends.
std::map<std::string, std::shared_ptr<SUUpdater>>& registry() {
    static std::map<std::string, std::shared_ptr<SUUpdater>> updaters;
    return updaters;
}

// The engine holds a reference; a host without a fetcher gets one that
// fails every request, so the check ends with a message instead of a crash.
class NoNetwork final : public UpdateFetcher {
  public:
    FetchResult fetch(const std::string&, const Sink&) override {
        return {false, "this program has no network access for updates", 0};
    }
};

UpdaterHost withFetcher(UpdaterHost host) {
    if (!host.fetcher)
        host.fetcher = std::make_shared<NoNetwork>();
    return host;
}

} // namespace

std::shared_ptr<SUUpdater> SUUpdater::updaterForBundle(const std::string& prefix,
                                                       UpdaterHost host) {
    std::lock_guard lock(registryMutex);
    // operator[] inserts an empty pointer for a new prefix, which is then filled; for a known
    // prefix the host argument is discarded.
    std::shared_ptr<SUUpdater>& updater = registry()[prefix];
    if (!updater)
        updater = std::make_shared<SUUpdater>(prefix, std::move(host));
    return updater;
}

std::string SUUpdater::feedUrlBeside(const std::string& manifestUrl) {
    const std::size_t scheme = manifestUrl.find("://");
    const std::size_t slash =
        scheme == std::string::npos ? std::string::npos : manifestUrl.find('/', scheme + 3);
    if (slash == std::string::npos)
        return {};
    const std::size_t end = manifestUrl.find_first_of("?#", slash);
    const std::string path = manifestUrl.substr(0, end);
    return path.substr(0, path.rfind('/') + 1) + "appcast.xml";
}

// engine_ is built after host_ (declaration order), so it can take the fetcher that withFetcher
// guarantees.
SUUpdater::SUUpdater(std::string prefix, UpdaterHost host)
    : prefix_(std::move(prefix)), host_(withFetcher(std::move(host))),
      engine_(prefix_, *host_.fetcher, host_.files) {}

// Without a runner the job runs at once on the calling thread.
void SUUpdater::toMain(UpdaterHost::Job job) {
    if (host_.runOnMain)
        host_.runOnMain(std::move(job));
    else
        job();
}

void SUUpdater::toBackground(UpdaterHost::Job job) {
    if (host_.runInBackground)
        host_.runInBackground(std::move(job));
    else
        job();
}

void SUUpdater::checkForUpdates() {
    if (busy_)
        return;
    busy_ = true;
    // Clears a cancel left from the previous check so it cannot stop this one.
    cancel_.store(false);
    toBackground([self = shared_from_this()] {
        // The result is moved into a main-thread job, so checked() always runs through runOnMain.
        UpdateEngine::Check check = self->engine_.check(self->host_.feedUrl);
        self->toMain([self, check = std::move(check)] { self->checked(check); });
    });
}

void SUUpdater::checked(const UpdateEngine::Check& check) {
    // A failed check, or one without an update, ends with the check's own status.
    if (!check.status.ok() || !check.update) {
        finish(check.status);
        return;
    }
    if (delegate_ == nullptr) {
        finish({UpdateStatus::Code::Declined, "No one was asked to install the update."});
        return;
    }
    // The reply may come much later, from a dialog; it holds the updater.
    auto answered = std::make_shared<bool>(false);
    delegate_->updaterFoundUpdate(
        *this, *check.update, [self = shared_from_this(), check, answered](bool install) {
            // Only the first call counts; later calls of the same reply do nothing.
            if (std::exchange(*answered, true))
                return;
            if (install)
                self->startInstall(check);
            else
                self->finish({UpdateStatus::Code::Declined,
                              "corvane " + check.update->displayVersion + " was not installed."});
        });
}

void SUUpdater::startInstall(const UpdateEngine::Check& check) {
    toBackground([self = shared_from_this(), check] {
        // Progress goes to the main thread one report at a time, so a fast
        // download cannot flood its queue; the one shown is the latest, so
        // the last phase is never lost.
        auto progress = [self](const UpdateProgress& report) {
            {
                std::lock_guard lock(self->progressMutex_);
                self->latestProgress_ = report;
            }
            // Only one main-thread job is queued at a time; a report arriving while one is pending
            // only overwrites latestProgress_, which that job reads when it runs.
            if (self->progressPending_.exchange(true))
                return;
            self->toMain([self] {
                // Cleared before reading, so a report stored after the read queues a fresh job
                // instead of being lost.
                self->progressPending_.store(false);
                UpdateProgress latest;
                {
                    std::lock_guard lock(self->progressMutex_);
                    latest = self->latestProgress_;
                }
                if (self->delegate_ != nullptr)
                    self->delegate_->updaterProgress(*self, latest);
            });
        };
        UpdateStatus status = self->engine_.install(check, progress, self->cancel_);
        self->toMain([self, status = std::move(status)] { self->installed(status); });
    });
}

void SUUpdater::installed(const UpdateStatus& status) {
    // Any status but Installed ends without a relaunch.
    if (status.code != UpdateStatus::Code::Installed) {
        finish(status);
        return;
    }
    if (delegate_ != nullptr)
        delegate_->updaterWillRelaunchApplication(*this);
    // finish() comes before relaunch, so busy_ is cleared and the delegate has the result before
    // the new program starts.
    finish(status);
    if (host_.relaunch)
        host_.relaunch(prefix_);
}

void SUUpdater::finish(const UpdateStatus& status) {
    // Cleared before the delegate is told, so updaterDidFinish may start another check.
    busy_ = false;
    if (delegate_ != nullptr)
        delegate_->updaterDidFinish(*this, status);
}

} // namespace corvane
