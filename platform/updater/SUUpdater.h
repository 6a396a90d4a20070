#pragma once

#include "UpdateEngine.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace corvane {

class SUUpdater;

// What the updater tells its owner. Every call comes on the owner's main
// thread (through UpdaterHost::runOnMain).
class SUUpdaterDelegate {
  public:
    using Reply = std::function<void(bool install)>;
    virtual ~SUUpdaterDelegate() = default;

    // A newer version is offered: show its release notes and ask. Call reply
    // once, now or later, true to install it; until then the check waits.
    virtual void updaterFoundUpdate(SUUpdater& updater, const AppcastItem& update, Reply reply) {
        (void)updater, (void)update;
        reply(false);
    }
    // Download and installation progress, for a progress dialog with Cancel.
    virtual void updaterProgress(SUUpdater& updater, const UpdateProgress& progress) {
        (void)updater, (void)progress;
    }
    // The new version is in place and is about to be started: the owner
    // restarts what runs of the old one (a running agent).
    virtual void updaterWillRelaunchApplication(SUUpdater& updater) { (void)updater; }
    // The check is over: Installed, UpToDate ("You're up to date"),
    // Declined, Cancelled, or what went wrong; status.message says it in
    // words for an alert.
    virtual void updaterDidFinish(SUUpdater& updater, const UpdateStatus& status) {
        (void)updater, (void)status;
    }
};

// What the program around the updater provides.
struct UpdaterHost {
    using Job = std::function<void()>;
    // The network; the program's transport behind it decides which addresses
    // may be used.
    std::shared_ptr<UpdateFetcher> fetcher;
    // Where the blocking work runs (a worker thread) and how its results get
    // back to the main thread. Both run the job at once when not set, which
    // makes checkForUpdates() block until it is over.
    std::function<void(Job)> runInBackground;
    std::function<void(Job)> runOnMain;
    // Starts the new version of the program after an installation (the
    // panel: PREFIX/bin/corvane, then it quits).
    std::function<void(const std::string& prefix)> relaunch;
    // Replaces the installation's own feed address when not empty.
    std::string feedUrl;
    FileOperations files = FileOperations::system();
};

// Updates one installation (a prefix holding share/corvane/Info.plist) from
// its feed: checks, asks the delegate, downloads, verifies, installs, and
// calls the delegate back before the relaunch. Lives on the main thread;
// the blocking steps go to UpdaterHost::runInBackground.
class SUUpdater : public std::enable_shared_from_this<SUUpdater> {
  public:
    // The updater of the installation in prefix: the same object for the
    // same prefix for the life of the process, so the delegate set once
    // also hears of a check started later. host is used when the updater is
    // first made.
    static std::shared_ptr<SUUpdater> updaterForBundle(const std::string& prefix, UpdaterHost host);

    void setDelegate(SUUpdaterDelegate* delegate) { delegate_ = delegate; }
    // Kept for the owner to read back. The updater has no schedule of its
    // own: scheduled checks are the agent's daily check, which asks the user
    // and then has the panel call checkForUpdates().
    void setAutomaticallyChecksForUpdates(bool automatic) { automatic_ = automatic; }
    bool automaticallyChecksForUpdates() const { return automatic_; }

    // Starts a check that the user sees through the delegate. Ignored while
    // one is running (busy()).
    void checkForUpdates();
    // Stops a running download or unpacking; any thread may call it.
    void cancel() { cancel_.store(true); }
    bool busy() const { return busy_; }
    const std::string& prefix() const { return prefix_; }

    // The feed published beside a manifest (…/version.json → …/appcast.xml),
    // for a program that lets CORVANE_UPDATE_URL move both; "" when
    // manifestUrl has no path.
    static std::string feedUrlBeside(const std::string& manifestUrl);

    SUUpdater(std::string prefix, UpdaterHost host); // use updaterForBundle

  private:
    void checked(const UpdateEngine::Check& check);
    void startInstall(const UpdateEngine::Check& check);
    void installed(const UpdateStatus& status);
    void finish(const UpdateStatus& status);
    void toMain(UpdaterHost::Job job);
    void toBackground(UpdaterHost::Job job);

    std::string prefix_;
    UpdaterHost host_;
    UpdateEngine engine_;
    SUUpdaterDelegate* delegate_ = nullptr; // not owned; the owner outlives its checks
    bool automatic_ = false;
    bool busy_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> progressPending_{false};
    std::mutex progressMutex_;
    UpdateProgress latestProgress_; // guarded by progressMutex_
};

} // namespace corvane
