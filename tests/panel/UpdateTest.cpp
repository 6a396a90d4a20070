/*
 * Exercises the panel's updater end to end. A FeedServer on localhost serves an appcast and a
 * tarball signed with the test's KeyPair, and the controller downloads and installs it into a
 * temporary system prefix. The tests then check the files, the agent processes and bus name, the
 * relaunch request and the labels. PanelUpdateTest points this process's environment at the
 * fixture's bus and home, and copies the real agent into the prefix. publish() prepares each
 * release. PanelUpdateWindowTest drives the same flow through PreferencesWindow's buttons and
 * dialogs, and the last test runs the program itself with --check-for-updates.
 */
#include "PanelFixture.h"
#include "corvaneFrontEnd/PreferencesWindow.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"
#include "service/CurlUpdateFetcher.h"
#include "tests/updater/FeedServer.h"
#include "tests/updater/ReleaseFixture.h"

#include <QDBusConnectionInterface>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBrowser>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::FeedServer;
using testing::KeyPair;
using testing::PanelFixture;
using testing::TarEntry;
using testing::waitUntil;

// A status and button text pair compared by value. The defaulted == lets std::find and EXPECT_EQ
// work on it, and operator<< lets gtest print a mismatch.
struct Labels {
    std::string status;
    std::string button;
    bool operator==(const Labels&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Labels& labels) {
    return out << labels.status << " / " << labels.button;
}
// The exact texts the controller shows; a wording change there breaks these comparisons.
const Labels running{"corvane is running", "Stop corvane"};
const Labels notRunning{"corvane is not running", "Start corvane"};

Labels labels(const corvaneFrontEndPref& controller) {
    return {controller.statusLabel().toStdString(), controller.buttonStatusLabel().toStdString()};
}

// readlink does not null-terminate, so the string is built from the returned length. A failed read
// (for example, the process has gone) gives an empty string.
std::string executableOf(pid_t pid) {
    char target[PATH_MAX];
    const ssize_t n =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// The panel's updater against a feed on 127.0.0.1 that serves releases
// signed with this test's own key, installing into a temporary system
// prefix. The agent is the real one, installed under a name of this test's
// own (other programs on this machine may run a real corvaneHelper); the
// programs the panel opens inherit this process's environment: the private
// bus and the temporary home.
class PanelUpdateTest : public ::testing::Test {
  public: // the table of outcomes arranges each case through it
    // prefix_ can be initialized from panel_ only because panel_ is declared before it.
    PanelUpdateTest() : prefix_(panel_.systemPrefix()) {
        // The agent lives under the fixture's per-process name, so agents() finds this test's
        // agents and nobody else's.
        agentPath_ = prefix_ + "/libexec/corvane/" + panel_.agentName;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", panel_.busAddress().c_str(), 1);
        ::setenv("HOME", panel_.home().c_str(), 1);
        ::setenv("XDG_DATA_HOME", panel_.dataHome().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (panel_.home() + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (panel_.home() + "/state").c_str(), 1);
        ::unsetenv("CORVANE_LOG_STDERR");
        // The installed panel is a placeholder text file, so after an update the test can compare
        // its contents ("panel 0.1.0" becomes "panel 0.2.0").
        testing::writeFile(prefix_ + "/bin/corvane", "panel 0.1.0", 0755);
        std::filesystem::create_directories(prefix_ + "/libexec/corvane");
        // A real agent binary, so the Start button launches a process that registers on the
        // private bus.
        std::filesystem::copy_file(testing::binDir() + "/corvaneHelper", agentPath_);
        // Version 0.1.0 with the test's public key and this server's feed, so every check goes to
        // the FeedServer and verifies against the test's key.
        testing::writeFile(
            prefix_ + "/share/corvane/Info.plist",
            testing::infoPlist("0.1.0", publisher_.publicKeyBase64(), server_.url("/appcast.xml")));
        panel_.writeDatabase(Dict{{"auth_token", "t"}, {"sync_interval", 30}});
    }
    // The controller goes first, so it can no longer open agents. Every agent with the test's name
    // is then killed and waited for (5 s default), so none keeps the bus name into another test.
    ~PanelUpdateTest() override {
        controller_.reset();
        for (const pid_t pid : agents())
            ::kill(pid, SIGKILL);
        waitUntil([&] { return agents().empty(); });
    }

    // The fixture's defaults are overridden. Opening really launches programs while still
    // recording paths, downloads use curl, and a relaunch is only recorded, so this test process
    // is never replaced.
    corvaneFrontEndPref::Environment environment() {
        corvaneFrontEndPref::Environment e = panel_.environment();
        e.openApplication = [this](const std::string& path) {
            panel_.opened.push_back(path);
            return Workspace::openApplication(path);
        };
        e.updater.fetcher = std::make_shared<CurlUpdateFetcher>();
        // files_ is read when the environment is built, so a case that changes it must do so
        // before the controller is constructed.
        e.updater.files = files_;
        e.relaunchPanel = [this](const std::string& prefix) { relaunched_.push_back(prefix); };
        // The system prefix follows prefix_, which the outcome table moves to a fresh folder for
        // each case.
        e.prefixes.system = prefix_;
        return e;
    }

    // The controller after its start-up, and every change of its labels.
    corvaneFrontEndPref& startPanel() {
        controller_ = std::make_unique<corvaneFrontEndPref>(environment());
        // Both signals call this. A pair is appended only when it differs from the last one
        // recorded, so one change reported twice shows once.
        auto note = [this] {
            if (labelsSeen_.empty() || labelsSeen_.back() != labels(*controller_))
                labelsSeen_.push_back(labels(*controller_));
        };
        QObject::connect(controller_.get(), &corvaneFrontEndPref::statusLabelChanged, note);
        QObject::connect(controller_.get(), &corvaneFrontEndPref::buttonStatusLabelChanged, note);
        // Same start-up as PanelFixture::start, but the label watchers are connected first so no
        // change is missed.
        controller_->mainViewDidLoad();
        waitUntil([&] {
            return controller_->authorization() != corvaneFrontEndPref::Authorization::Checking;
        });
        return *controller_;
    }

    // Publishes a release: the panel, the agent (its bytes) and the
    // installation's Info.plist, signed with the test's key unless broken.
    // Returns the archive as served.
    std::string publish(const std::string& version, const std::string& notes,
                        const std::string& agentBytes, bool flipAByte = false) {
        // The archive mirrors the prefix layout: bin, libexec under the test's agent name, and an
        // Info.plist for the new version with the same key and feed.
        std::string tarball = testing::makeTarball(
            {{"bin/corvane", "panel " + version, TarEntry::Kind::File, 0755},
             {"libexec/corvane/" + panel_.agentName, agentBytes, TarEntry::Kind::File, 0755},
             {"share/corvane/Info.plist",
              testing::infoPlist(version, publisher_.publicKeyBase64(),
                                 server_.url("/appcast.xml")),
              TarEntry::Kind::File, 0644}});
        // The signature is taken before the flip, so a flipped byte leaves the archive's size
        // unchanged but makes it disagree with its signature.
        const std::string signature = publisher_.sign(tarball);
        if (flipAByte)
            tarball[tarball.size() / 2] ^= 0x01;
        const std::string archive = "/corvane-" + version + ".tar.gz";
        // A one-item feed giving version, notes in CDATA, the archive's URL, its served length and
        // its signature.
        server_.set("/appcast.xml",
                    {200, "application/rss+xml",
                     "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/"
                     "xml-namespaces/sparkle\"><channel><item><title>corvane " +
                         version + "</title><sparkle:version>" + version +
                         "</sparkle:version><description><![CDATA[" + notes +
                         "]]></description><enclosure url=\"" + server_.url(archive) +
                         "\" length=\"" + std::to_string(tarball.size()) +
                         "\" type=\"application/octet-stream\" sparkle:edSignature=\"" + signature +
                         "\"/></item></channel></rss>"});
        server_.set(archive, {200, "application/gzip", tarball});
        // Returned so a caller can serve the same bytes again with other server settings.
        return tarball;
    }
    // The real agent, told apart from the old one by what follows its code.
    std::string newAgent() const {
        // Appending bytes after the binary keeps it runnable and lets ends_with tell the installed
        // file from the original.
        return testing::readWhole(testing::binDir() + "/corvaneHelper") + newAgentMark;
    }

    std::vector<pid_t> agents() const { return RunningApplications().named(panel_.agentName); }
    bool agentOnBus() {
        // Asks the bus daemon, over the fixture's connection, whether the agent's name currently
        // has an owner.
        return panel_.connection().interface()->isServiceRegistered("org.corvane.Agent");
    }

    static constexpr const char* newAgentMark = "\ncorvane test release 0.2.0\n";
    // Declaration order matters: panel_ must precede prefix_, and panel_ must outlive controller_,
    // which the destructor resets first.
    PanelFixture panel_;
    KeyPair publisher_;
    FeedServer server_;
    std::string prefix_;
    std::string agentPath_;
    FileOperations files_ = FileOperations::system();
    std::vector<std::string> relaunched_;
    std::vector<Labels> labelsSeen_;
    std::unique_ptr<corvaneFrontEndPref> controller_;
};

TEST_F(PanelUpdateTest, WithTheAgentRunningTheRelaunchStopsItAndStartsTheNewOne) {
    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    // A started agent counts once it owns its name on the bus, up to 20 s.
    ASSERT_TRUE(waitUntil([&] { return agentOnBus(); }, 20s));
    const std::vector<pid_t> old = agents();
    ASSERT_EQ(old.size(), 1u);
    // The new agent is the real binary plus a mark, so it can run and take the bus name after the
    // relaunch.
    publish("0.2.0", "<p>Faster sync.</p>", newAgent());

    // The spy is attached before the check starts, so a fast answer is not missed.
    QSignalSpy found(&panel, &corvaneFrontEndPref::updateFound);
    panel.checkForUpdatesNow();
    ASSERT_TRUE(waitUntil([&] { return found.count() == 1; }, 10s));
    // updateFound carries the version first and the release notes second.
    EXPECT_EQ(found.at(0).at(0).toString(), "0.2.0");
    EXPECT_EQ(found.at(0).at(1).toString(), "<p>Faster sync.</p>");
    // Only label changes caused by Install are recorded from here on.
    labelsSeen_.clear();
    panel.updateAnswered(true);
    // The relaunch is the last step; the recorded callback stands in for restarting the panel.
    ASSERT_TRUE(waitUntil([&] { return !relaunched_.empty(); }, 30s));

    EXPECT_EQ(relaunched_, std::vector<std::string>{prefix_});
    EXPECT_EQ(testing::readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
    // The quit request showed at once, before the new agent was started.
    const auto said = std::find(labelsSeen_.begin(), labelsSeen_.end(), notRunning);
    EXPECT_NE(said, labelsSeen_.end());
    // Searching only the range before said checks that "running" never appeared ahead of it.
    EXPECT_EQ(std::find(labelsSeen_.begin(), said, running), said);
    // The old agent has gone; the new one was opened only then, so it found
    // the bus name free and kept it.
    std::vector<pid_t> now;
    // Succeeds only when one agent runs, its pid differs from the old one, and it owns the bus
    // name.
    EXPECT_TRUE(waitUntil(
        [&] {
            now = agents();
            return now.size() == 1 && now[0] != old[0] && agentOnBus();
        },
        20s));
    ASSERT_EQ(now.size(), 1u);
    // The new process runs from the installed path, not from the build directory.
    EXPECT_EQ(executableOf(now[0]), agentPath_);
    EXPECT_TRUE(testing::readWhole(agentPath_).ends_with(newAgentMark));
    // Two opens: one from the Start button, one from the relaunch.
    EXPECT_EQ(panel_.opened, (std::vector<std::string>{agentPath_, agentPath_}));
    // Once the new agent owns the name, the labels return to running.
    EXPECT_TRUE(waitUntil([&] { return labels(panel) == running; }));
}

TEST_F(PanelUpdateTest, TheNewAgentIsOpenedOnlyOnceTheOldOneHasGone) {
    // An old agent that takes a second to finish its step after the quit
    // request, and holds the bus name until its process ends, as the agent
    // does. Opened before it has gone, the new agent would find the name
    // taken and end at once.
    std::filesystem::copy_file("/bin/bash", agentPath_,
                               std::filesystem::copy_options::overwrite_existing);
    // bash cannot own a bus name, so this separate connection holds the agent's name for it and is
    // released only after the process ends.
    QDBusConnection agentBus =
        QDBusConnection::connectToBus(QString::fromStdString(panel_.busAddress()), "slow-agent");
    // Only the TERM trap can make this loop end, and it exits 0 after a one-second sleep.
    ChildProcess old(
        {agentPath_, "-c", "trap 'sleep 1; exit 0' TERM; while :; do sleep 0.1; done"});
    ASSERT_TRUE(agentBus.registerService("org.corvane.Agent"));
    corvaneFrontEndPref& panel = startPanel();
    // The panel sees the agent as running through the registered name alone.
    ASSERT_TRUE(waitUntil([&] { return labels(panel) == running; }));
    publish("0.2.0", "<p>Faster sync.</p>", newAgent());
    QSignalSpy found(&panel, &corvaneFrontEndPref::updateFound);
    panel.checkForUpdatesNow();
    ASSERT_TRUE(waitUntil([&] { return found.count() == 1; }, 10s));
    panel.updateAnswered(true);

    bool nameReleased = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            // old.wait(1ms) polls without blocking. Once the bash process has ended, the name is
            // released, as the agent's exit would release it.
            if (!nameReleased && old.wait(1ms).has_value())
                nameReleased = agentBus.unregisterService("org.corvane.Agent");
            return !relaunched_.empty();
        },
        30s));
    // Exit status 0 comes only from the TERM trap, so the old agent was asked to quit and finished
    // on its own.
    EXPECT_EQ(old.wait(1ms), 0); // it finished its step and quit by itself
    std::vector<pid_t> now;
    EXPECT_TRUE(waitUntil(
        [&] {
            now = agents();
            // The new agent can own the name only after the fake agent's connection released it.
            return now.size() == 1 && agentOnBus();
        },
        20s));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(executableOf(now[0]), agentPath_);
    // Same teardown order as the fixture: drop the reference, then disconnect by name.
    agentBus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus("slow-agent");
}

TEST_F(PanelUpdateTest, WithTheAgentStoppedItStaysStopped) {
    corvaneFrontEndPref& panel = startPanel();
    ASSERT_EQ(labels(panel), notRunning);
    // The agent is plain text here; it is never started in this test, so it need not run.
    publish("0.2.0", "<p>Faster sync.</p>", "agent 0.2.0");
    QSignalSpy found(&panel, &corvaneFrontEndPref::updateFound);
    panel.checkForUpdatesNow();
    ASSERT_TRUE(waitUntil([&] { return found.count() == 1; }, 10s));
    labelsSeen_.clear();
    panel.updateAnswered(true);
    ASSERT_TRUE(waitUntil([&] { return !relaunched_.empty(); }, 30s));

    EXPECT_EQ(relaunched_, std::vector<std::string>{prefix_});
    EXPECT_EQ(testing::readWhole(agentPath_), "agent 0.2.0");
    // Gives an agent opened by mistake time to appear before the checks below.
    testing::spin(500ms);
    EXPECT_TRUE(agents().empty());
    EXPECT_FALSE(agentOnBus());
    EXPECT_TRUE(panel_.opened.empty());
    // labelsSeen_ was cleared before Install, so any change during the update would show here.
    EXPECT_TRUE(labelsSeen_.empty());
    EXPECT_EQ(labels(panel), notRunning);
}

TEST_F(PanelUpdateTest, CheckForUpdatesChecksTheInstallationThatWins) {
    // The user's installation reads another feed, which must not be asked.
    testing::writeFile(panel_.userPrefix() + "/share/corvane/Info.plist",
                       testing::infoPlist("0.1.0", publisher_.publicKeyBase64(),
                                          server_.url("/user-appcast.xml")));
    // Publishing the installed version makes the check end with "up to date" without downloading.
    publish("0.1.0", "", "agent 0.1.0");
    corvaneFrontEndPref& panel = startPanel();
    QSignalSpy finished(&panel, &corvaneFrontEndPref::updateFinished);
    // The request comes from another process on the bus, the way the agent sends it.
    panel_.post("CheckForUpdates");
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 10s));
    EXPECT_EQ(finished.at(0).at(0).toString(), "You're up to date");
    // Exactly one request to the system feed and none to the user's feed.
    EXPECT_EQ(server_.requests("/appcast.xml"), 1);
    EXPECT_EQ(server_.requests("/user-appcast.xml"), 0);
}

// --- As the user sees it, in the window ------------------------------------

QPushButton* buttonOf(QWidget& parent, const QString& text) {
    // Strips the & mnemonic markers before comparing and skips hidden buttons. It returns the
    // first match, or null.
    for (auto* b : parent.findChildren<QPushButton*>())
        if (b->text().remove('&') == text && b->isVisible())
            return b;
    return nullptr;
}

// The first visible child of type T, optionally matched by objectName; null if none.
template <typename T> T* visible(QWidget& window, const char* name = nullptr) {
    for (T* candidate : window.findChildren<T*>())
        if (candidate->isVisible() && (name == nullptr || candidate->objectName() == name))
            return candidate;
    return nullptr;
}

// Waits up to 10 s for visible<T> to find something. The assignment inside the condition keeps the
// last result, which is null on timeout.
template <typename T> T* shown(QWidget& window, const char* name = nullptr) {
    T* found = nullptr;
    waitUntil([&] { return (found = visible<T>(window, name)) != nullptr; }, 10s);
    return found;
}

struct OutcomeCase {
    const char* name;
    std::function<void(PanelUpdateTest&)> arrange;
    bool install; // Install is pressed in the release notes
    // The exact main text of the alert; informativeParts are substrings its informative text must
    // contain.
    const char* message;
    std::vector<std::string> informativeParts;
};

class PanelUpdateWindowTest : public PanelUpdateTest {
  protected:
    // startPanel builds the controller, so everything a case arranged is read here, when the
    // environment is made.
    void openWindow() {
        corvaneFrontEndPref& panel = startPanel();
        window_ = std::make_unique<PreferencesWindow>(panel);
        window_->show();
    }
    void checkForUpdates() {
        QPushButton* check = buttonOf(*window_, "Check for Updates Now");
        ASSERT_NE(check, nullptr);
        check->click();
    }
    // What the release notes dialog shows, once it is up.
    QDialog* offer() { return shown<QDialog>(*window_, "updateOffer"); }

    // The window is destroyed before the fixture's members, including controller_, which the
    // window was built on.
    void TearDown() override { window_.reset(); }
    std::unique_ptr<PreferencesWindow> window_;
};

TEST_F(PanelUpdateWindowTest, UpToDateAndEveryFailureAreSaidAndNothingChanges) {
    const std::string feed = server_.url("/appcast.xml");
    const OutcomeCase cases[] = {
        {"SameVersion",
         [](PanelUpdateTest& t) { t.publish("0.1.0", "", "agent 0.1.0"); },
         false,
         "You're up to date",
         {"corvane 0.1.0 is the newest version available."}},
        {"FeedNotFound",
         [](PanelUpdateTest&) {},
         false,
         "corvane could not check for updates.",
         {"The update feed at " + feed + " could not be read: the server answered HTTP 404."}},
        {"AFlippedByte",
         [](PanelUpdateTest& t) { t.publish("0.2.0", "<p>n</p>", "agent 0.2.0", true); },
         true,
         "The update was not installed.",
         {"corvane 0.2.0", "signature"}},
        {"PrefixOfThePackageManager",
         [](PanelUpdateTest& t) {
             t.publish("0.2.0", "<p>n</p>", "agent 0.2.0");
             // Root may write anywhere: the test says the prefix is read-only.
             t.files_.writable = [](const std::string&) { return false; };
         },
         false,
         "Update corvane with your package manager.",
         {"corvane 0.2.0 is available.", "package manager", "Nothing was changed."}},
    };
    // Every case starts from the same state: a fresh prefix at 0.1.0, a feed answering 404, and
    // unrestricted file operations. Only arrange changes it.
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own installation (one updater per installation).
        const std::string folder = panel_.home() + "/" + c.name;
        // Reassigned before openWindow, so environment() makes this folder the system prefix.
        prefix_ = folder;
        testing::writeFile(prefix_ + "/bin/corvane", "panel 0.1.0", 0755);
        testing::writeFile(prefix_ + "/share/corvane/Info.plist",
                           testing::infoPlist("0.1.0", publisher_.publicKeyBase64(), feed));
        server_.set("/appcast.xml", {404, "text/html", "<html>Not Found</html>"});
        // Resets the read-only override a previous case may have set.
        files_ = FileOperations::system();
        c.arrange(*this);
        // Snapshot taken after arranging, so only what the update does is compared.
        const auto before = testing::snapshot(prefix_);
        openWindow();

        checkForUpdates();
        // Only the flipped-byte case gets as far as offering the release; the others end in the
        // alert directly.
        if (c.install) {
            QDialog* dialog = offer();
            ASSERT_NE(dialog, nullptr);
            buttonOf(*dialog, "Install")->click();
        }
        QMessageBox* alert = shown<QMessageBox>(*window_);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), c.message);
        for (const std::string& part : c.informativeParts)
            EXPECT_NE(alert->informativeText().toStdString().find(part), std::string::npos)
                << alert->informativeText().toStdString();
        EXPECT_EQ(visible<QProgressDialog>(*window_), nullptr);
        // The prefix is byte-for-byte as it was, whatever the failure.
        EXPECT_EQ(testing::snapshot(prefix_), before);
        EXPECT_TRUE(relaunched_.empty());
        EXPECT_EQ(controller_->updateState(), corvaneFrontEndPref::UpdateState::Idle);
        EXPECT_TRUE(buttonOf(*window_, "Check for Updates Now")->isEnabled());
        // Closing the alert and the window lets the next case open a fresh window on a new
        // controller.
        alert->close();
        window_.reset();
    }
}

TEST_F(PanelUpdateWindowTest, TheReleaseNotesAskAndInstallShowsProgressUntilTheRelaunch) {
    publish("0.2.0", "<h3>What is new</h3><p>Faster sync.</p>", "agent 0.2.0");
    const auto before = testing::snapshot(prefix_);
    openWindow();
    std::vector<std::string> progressShown;
    QObject::connect(controller_.get(), &corvaneFrontEndPref::updateProgressed,
                     [&](const QString& text) {
                         if (visible<QProgressDialog>(*window_, "updateProgress") != nullptr)
                             progressShown.push_back(text.toStdString());
                     });

    checkForUpdates();
    QDialog* dialog = offer();
    ASSERT_NE(dialog, nullptr);
    // Window-modal: it blocks the preferences window, not the whole application.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto* notes = dialog->findChild<QTextBrowser*>("releaseNotes");
    ASSERT_NE(notes, nullptr);
    // The HTML notes render as plain text with the heading and the paragraph on separate lines.
    EXPECT_EQ(notes->toPlainText().toStdString(), "What is new\nFaster sync.");
    bool asked = false;
    for (auto* label : dialog->findChildren<QLabel*>())
        asked = asked || label->text().startsWith("corvane 0.2.0 is available; you have 0.1.0.");
    EXPECT_TRUE(asked);
    // Not now: nothing is downloaded and nothing more is said.
    buttonOf(*dialog, "Not Now")->click();
    ASSERT_TRUE(waitUntil(
        [&] { return controller_->updateState() == corvaneFrontEndPref::UpdateState::Idle; }));
    // Gives a late alert time to appear before checking that none did.
    testing::spin(200ms);
    EXPECT_EQ(visible<QMessageBox>(*window_), nullptr);
    // Declining means the archive is never requested.
    EXPECT_EQ(server_.requests("/corvane-0.2.0.tar.gz"), 0);
    EXPECT_EQ(testing::snapshot(prefix_), before);

    checkForUpdates();
    dialog = offer();
    ASSERT_NE(dialog, nullptr);
    buttonOf(*dialog, "Install")->click();
    ASSERT_TRUE(waitUntil([&] { return !relaunched_.empty(); }, 30s));
    EXPECT_EQ(testing::readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
    const std::vector<std::string> phases = {"Downloading corvane 0.2.0…",
                                             "Installing corvane 0.2.0…", "Restarting corvane…"};
    // Each phase must show at least once while the dialog is up, in any order.
    for (const std::string& phase : phases)
        EXPECT_NE(std::find(progressShown.begin(), progressShown.end(), phase), progressShown.end())
            << phase;
    EXPECT_EQ(visible<QMessageBox>(*window_), nullptr);
}

TEST_F(PanelUpdateWindowTest, CancelWhileDownloadingChangesNothing) {
    // Enough bytes to arrive in pieces; the server holds the second half
    // until the user has pressed Cancel.
    std::string noise(1024 * 1024, '\0');
    // Fills the buffer with varied bytes from a linear congruential step, taking the top byte of
    // each state, instead of the zeros it started with.
    std::uint32_t state = 7;
    for (char& c : noise)
        c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const std::string tarball = publish("0.2.0", "<p>n</p>", noise);
    // Serves the same archive again, replacing publish's entry, with its midpoint given as the
    // hold point.
    server_.set("/corvane-0.2.0.tar.gz", {200, "application/gzip", tarball, 0, tarball.size() / 2});
    const auto before = testing::snapshot(prefix_);
    openWindow();
    QSignalSpy progressed(controller_.get(), &corvaneFrontEndPref::updateProgressed);
    checkForUpdates();
    QDialog* dialog = offer();
    ASSERT_NE(dialog, nullptr);
    buttonOf(*dialog, "Install")->click();
    // Waits for an updateProgressed report whose second argument is positive, so the dialog has
    // progress to show before Cancel.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QList<QVariant>& report : progressed)
                if (report.at(1).toLongLong() > 0)
                    return true;
            return false;
        },
        10s));
    auto* progress = visible<QProgressDialog>(*window_, "updateProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText(), "Downloading corvane 0.2.0…");
    EXPECT_GT(progress->value(), 0);
    QPushButton* cancel = buttonOf(*progress, "Cancel");
    ASSERT_NE(cancel, nullptr);
    // Cancel is pressed while the server still holds the rest of the archive.
    cancel->click();
    // Letting the held request finish keeps the server from hanging on it.
    server_.release();

    ASSERT_TRUE(waitUntil(
        [&] { return controller_->updateState() == corvaneFrontEndPref::UpdateState::Idle; }, 10s));
    testing::spin(200ms);
    EXPECT_EQ(visible<QProgressDialog>(*window_), nullptr);
    EXPECT_EQ(visible<QMessageBox>(*window_), nullptr); // the user's own choice
    // A cancelled download leaves the prefix untouched and asks for no relaunch.
    EXPECT_EQ(testing::snapshot(prefix_), before);
    EXPECT_TRUE(relaunched_.empty());
}

// As the agent opens it on "Update Now": the argument alone runs a real
// check, against the feed beside the manifest that CORVANE_UPDATE_URL names;
// given to a second start, it makes the open panel check.
TEST_F(PanelUpdateTest, TheProgramChecksWhenOpenedToCheck) {
    // Only the listed variables are given to the child. CORVANE_UPDATE_URL points at a manifest
    // whose sibling feed is never set, so the check fails with a 404.
    const std::map<std::string, std::string> environment = {
        {"DBUS_SESSION_BUS_ADDRESS", panel_.busAddress()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"CORVANE_LOG_STDERR", "1"},
        {"CORVANE_SYSTEM_PREFIX", prefix_},
        {"CORVANE_UPDATE_URL", server_.url("/releases/version.json")}};
    // The expected log line names the appcast beside the manifest, which shows where the feed URL
    // was derived from.
    const std::string failure = "update check: The update feed at " +
                                server_.url("/releases/appcast.xml") +
                                " could not be read: the server answered HTTP 404.";
    ChildProcess program({testing::binDir() + "/corvane", "--check-for-updates"}, environment,
                         ChildProcess::Stderr::Merge);
    EXPECT_TRUE(program.waitForLine(failure, 20s)) << program.output();
    // The feed in the prefix's Info.plist is never asked.
    EXPECT_EQ(server_.requests("/appcast.xml"), 0);

    // A second start with the argument hands the check to the running program and ends with status
    // 0.
    ChildProcess second({testing::binDir() + "/corvane", "--check-for-updates"}, environment,
                        ChildProcess::Stderr::Merge);
    EXPECT_EQ(second.wait(10s), 0) << second.output();
    EXPECT_TRUE(program.waitForLine(failure, 20s)) << program.output();
}

} // namespace
} // namespace corvane
