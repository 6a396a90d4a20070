/*
 * Drives SUUpdater end to end against a local FeedServer, with RecordingDelegate standing in for
 * the owner that is asked, shown progress and told the outcome. SetUp installs version 0.1.0,
 * whose Info.plist holds publisher_'s public key and the feed URL. publish then serves an appcast
 * and a signed tarball for another version. host supplies the fetcher and a relaunch hook that
 * writes into the same event list, so tests see whether the relaunch came after the delegate's
 * last calls.
 */
#include "platform/updater/SUUpdater.h"

#include "FeedServer.h"
#include "ReleaseFixture.h"
#include "service/CurlUpdateFetcher.h"
#include "tests/support/ChildProcess.h"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace corvane {
namespace {

using namespace testing;
using Code = UpdateStatus::Code;

// Records what the updater tells its owner, and answers the offer as told.
class RecordingDelegate : public SUUpdaterDelegate {
  public:
    // CancelWhileDownloading accepts the offer, then cancels from a progress report in the
    // Downloading phase.
    enum class Answer { Install, Decline, CancelWhileDownloading };
    Answer answer = Answer::Install;
    std::vector<std::string> events;
    // Set by updaterDidFinish and empty until the run ends, which the threaded test uses as its
    // stop condition.
    std::optional<UpdateStatus> finished;
    // The thread of the most recent delegate call that went through note.
    std::thread::id callerThread;

    void updaterFoundUpdate(SUUpdater&, const AppcastItem& update, Reply reply) override {
        note("found " + update.version + ": " + update.releaseNotes);
        // Decline is the only answer that refuses the offer.
        reply(answer != Answer::Decline);
    }
    void updaterProgress(SUUpdater& updater, const UpdateProgress& progress) override {
        note("progress");
        if (answer == Answer::CancelWhileDownloading &&
            progress.phase == UpdateProgress::Phase::Downloading)
            updater.cancel();
    }
    void updaterWillRelaunchApplication(SUUpdater&) override { note("will relaunch"); }
    void updaterDidFinish(SUUpdater&, const UpdateStatus& status) override {
        note("finished " + std::string(UpdateStatus::name(status.code)));
        finished = status;
    }

  private:
    void note(std::string event) {
        // Recorded before the progress check below, so even collapsed progress calls update the
        // thread.
        callerThread = std::this_thread::get_id();
        // Progress may be reported many times; one entry tells that it was.
        if (event == "progress" && !events.empty() && events.back() == event)
            return;
        events.push_back(std::move(event));
    }
};

class SUUpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        prefix_ = folder_.path() + "/prefix";
        writeFile(prefix_ + "/bin/corvane", "panel 0.1.0", 0755);
        writeFile(prefix_ + "/share/corvane/Info.plist",
                  infoPlist("0.1.0", publisher_.publicKeyBase64(), server_.url("/appcast.xml")));
    }

    // A release whose archive is large enough to arrive in many pieces.
    void publish(const std::string& version) {
        // A fixed seed keeps the 2 MiB of noise the same on every run; random bytes hardly
        // compress, so the tarball stays near that size.
        std::mt19937 random(7);
        std::string noise(2 * 1024 * 1024, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        const std::string tarball = makeTarball(
            {{"bin/corvane", "panel " + version, TarEntry::Kind::File, 0755},
             {"share/corvane/data", noise, TarEntry::Kind::File, 0644},
             {"share/corvane/Info.plist",
              infoPlist(version, publisher_.publicKeyBase64(), server_.url("/appcast.xml")),
              TarEntry::Kind::File, 0644}});
        const std::string url = server_.url("/corvane-" + version + ".tar.gz");
        // The feed's length is the tarball's exact size, and edSignature is publisher_'s signature
        // over those same bytes, so the download passes the engine's checks.
        server_.set("/appcast.xml",
                    {200, "application/rss+xml",
                     "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/"
                     "xml-namespaces/sparkle\"><channel><item><sparkle:version>" +
                         version +
                         "</sparkle:version><description>notes</description>"
                         "<enclosure url=\"" +
                         url + "\" length=\"" + std::to_string(tarball.size()) +
                         "\" sparkle:edSignature=\"" + publisher_.sign(tarball) +
                         "\"/></item></channel></rss>"});
        server_.set("/corvane-" + version + ".tar.gz", {200, "application/gzip", tarball});
    }

    UpdaterHost host() {
        UpdaterHost h;
        h.fetcher = std::make_shared<CurlUpdateFetcher>();
        // Writes straight into the delegate's events instead of through note, so the list shows
        // where the relaunch falls after the delegate's last call.
        h.relaunch = [this](const std::string& prefix) {
            delegate_.events.push_back("relaunch " + prefix);
        };
        return h;
    }

    TemporaryFolder folder_;
    std::string prefix_;
    KeyPair publisher_;
    FeedServer server_;
    RecordingDelegate delegate_;
};

TEST_F(SUUpdaterTest, TheOwnerIsAskedShownProgressAndCalledBackBeforeTheRelaunch) {
    publish("0.2.0");
    std::shared_ptr<SUUpdater> updater = SUUpdater::updaterForBundle(prefix_, host());
    // A second request for the same prefix, even with an empty host, returns the first updater.
    EXPECT_EQ(SUUpdater::updaterForBundle(prefix_, {}), updater); // one per installation
    updater->setDelegate(&delegate_);
    updater->setAutomaticallyChecksForUpdates(false);

    // This host sets neither runInBackground nor runOnMain, and the test reads the results right
    // after this call, so the whole run has finished by the time it returns.
    updater->checkForUpdates();

    // progress appears once because note collapses repeats; the relaunch comes last, after the
    // delegate has heard both the relaunch warning and Installed.
    const std::vector<std::string> expected = {"found 0.2.0: notes", "progress", "will relaunch",
                                               "finished Installed", "relaunch " + prefix_};
    EXPECT_EQ(delegate_.events, expected);
    EXPECT_EQ(readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
    EXPECT_FALSE(updater->busy());
}

TEST_F(SUUpdaterTest, DecliningOrCancellingChangesNothing) {
    struct Case {
        const char* name;
        RecordingDelegate::Answer answer;
        Code expected;
    };
    const Case cases[] = {
        {"declined", RecordingDelegate::Answer::Decline, Code::Declined},
        {"cancelled", RecordingDelegate::Answer::CancelWhileDownloading, Code::Cancelled},
    };
    publish("0.2.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh delegate for each case clears events and finished from the previous case.
        delegate_ = RecordingDelegate();
        delegate_.answer = c.answer;
        const auto before = snapshot(prefix_);
        // Both cases ask for the same prefix, and the delegate is set again after the reset above.
        std::shared_ptr<SUUpdater> updater = SUUpdater::updaterForBundle(prefix_, host());
        updater->setDelegate(&delegate_);
        updater->checkForUpdates();
        ASSERT_TRUE(delegate_.finished);
        EXPECT_EQ(delegate_.finished->code, c.expected) << delegate_.finished->message;
        EXPECT_EQ(std::count(delegate_.events.begin(), delegate_.events.end(), "will relaunch"), 0);
        // The picture covers contents and modes, so any file the declined or cancelled run left,
        // changed or added fails here.
        EXPECT_EQ(snapshot(prefix_), before);
    }
}

TEST_F(SUUpdaterTest, UpToDateIsSaidWithoutAnOffer) {
    publish("0.1.0");
    std::shared_ptr<SUUpdater> updater = SUUpdater::updaterForBundle(prefix_, host());
    updater->setDelegate(&delegate_);
    updater->checkForUpdates();
    // Only the finished event: a version equal to the installed one brings no offer and no
    // progress.
    ASSERT_EQ(delegate_.events, std::vector<std::string>{"finished UpToDate"});
    EXPECT_EQ(delegate_.finished->message,
              "You're up to date: corvane 0.1.0 is the newest version available.");
}

// The way a program with a user interface runs it: the blocking steps on a
// worker thread, every delegate call back on the main thread's queue.
TEST_F(SUUpdaterTest, WorkRunsOffTheMainThreadAndTheDelegateHearsOnIt) {
    publish("0.2.0");
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<UpdaterHost::Job> mainQueue;
    std::vector<std::thread> workers;
    UpdaterHost h = host();
    // Each background job gets its own thread, kept so the threads can be joined at the end.
    h.runInBackground = [&](UpdaterHost::Job job) { workers.emplace_back(std::move(job)); };
    // Delegate calls are queued for this thread, and the waiting loop below is woken.
    h.runOnMain = [&](UpdaterHost::Job job) {
        std::lock_guard lock(mutex);
        mainQueue.push_back(std::move(job));
        wake.notify_one();
    };
    // The prefix is given with a trailing slash; the install must still land in prefix_.
    std::shared_ptr<SUUpdater> updater = SUUpdater::updaterForBundle(prefix_ + "/", h);
    updater->setDelegate(&delegate_);

    updater->checkForUpdates();
    // The work went to a worker thread, so the updater reports itself busy as soon as
    // checkForUpdates returns.
    EXPECT_TRUE(updater->busy());
    updater->checkForUpdates(); // ignored while one runs
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Plays the main loop until the delegate hears the end or 30 seconds pass.
    while (!delegate_.finished && std::chrono::steady_clock::now() < deadline) {
        std::unique_lock lock(mutex);
        wake.wait_until(lock, deadline, [&] { return !mainQueue.empty(); });
        while (!mainQueue.empty()) {
            UpdaterHost::Job job = std::move(mainQueue.front());
            mainQueue.pop_front();
            // The lock is released while a job runs, so a worker that calls runOnMain in the
            // meantime is not blocked by it.
            lock.unlock();
            job();
            lock.lock();
        }
    }
    // Workers are joined before the asserts, and before the locals their jobs capture go out of
    // scope.
    for (std::thread& worker : workers)
        worker.join();

    ASSERT_TRUE(delegate_.finished);
    EXPECT_EQ(delegate_.finished->code, Code::Installed) << delegate_.finished->message;
    EXPECT_EQ(delegate_.callerThread, std::this_thread::get_id());
    // Two threads show that the second checkForUpdates started nothing.
    EXPECT_EQ(workers.size(), 2u); // the check, then the installation
    EXPECT_EQ(readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
}

} // namespace
} // namespace corvane
