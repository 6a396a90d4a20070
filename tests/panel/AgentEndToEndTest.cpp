/*
 * Runs the real agent program, opened by the panel controller corvaneFrontEndPref as a detached
 * program, against the sync harness. Tests observe the panel's labels and list array, the bus
 * traffic, and which agent processes are running. The fixture installs the agent under a
 * per-process name so that agents() finds only this test's copies. It also exports the harness
 * environment so the agent sees the private bus and temporary home. Teardown runs in order:
 * controller, then any surviving agents by SIGKILL, then notifications and the bus connection.
 * Some tests also run the corvane command-line program to check its output and exit status.
 */
#include "PanelFixture.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"
#include "tests/support/BusMonitor.h"
#include "tests/sync/SyncHarness.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::waitUntil;

// Three lists, two of which share a name, so a panel count of 3 shows lists are not merged by
// name. Only the first list holds a task, matching the count of 1 the terminal reports later.
constexpr const char* account = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "1", "name": "Inbox", "taskseries": [{"name": "Call Bob"}]},
    {"id": "2", "name": "Errands", "taskseries": []},
    {"id": "3", "name": "Errands", "taskseries": []}
  ]
})";

// The panel in this process and the real agent, which the panel opens as a
// detached program. The agent is installed into a temporary system prefix
// under a name of this test's own (other programs on this machine may run a
// real corvaneHelper), and inherits this process's environment: the private
// bus, the temporary HOME and rtm-sim's address.
class AgentEndToEndTest : public ::testing::Test {
  protected:
    // Members initialise in declaration order, so harness_ exists before prefix_ and bus_ read
    // from it. "panel-e2e" is the connection name the destructor disconnects.
    AgentEndToEndTest()
        : harness_({.fixture = account}), prefix_(harness_.home() + "/usr"),
          agentName_("corvaneHelper-e2e" + std::to_string(::getpid())),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(harness_.busAddress()),
                                             "panel-e2e")) {
        // copy_file does not create directories, so the libexec folder must exist before the agent
        // is copied in.
        std::filesystem::create_directories(prefix_ + "/libexec/corvane");
        testing::PanelFixture::install(prefix_, "0.1.0");
        std::filesystem::copy_file(testing::binDir() + "/corvaneHelper", agentPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        // Overwrite is 1, so the harness values replace anything this process inherited. The agent
        // started later inherits them in turn.
        for (const auto& [name, value] : harness_.environment())
            ::setenv(name.c_str(), value.c_str(), 1);
        ::unsetenv("CORVANE_LOG_STDERR");
        ::setenv("XDG_STATE_HOME", (harness_.home() + "/state").c_str(), 1);
        // Created after bus_ is connected, because it is built on that connection.
        notifications_ = std::make_unique<DBusNotificationCenter>(bus_);
    }
    // The controller goes first, then every agent carrying this test's name is killed, and
    // teardown waits until none is listed. bus_ is replaced by an empty connection before the
    // named connection is disconnected.
    ~AgentEndToEndTest() override {
        controller_.reset();
        for (const pid_t pid : agents())
            ::kill(pid, SIGKILL);
        waitUntil([&] { return agents().empty(); });
        notifications_.reset();
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus("panel-e2e");
    }

    std::string stateFile() const { return harness_.home() + "/state/corvane/last-sync.plist"; }
    std::string agentPath() const { return prefix_ + "/libexec/corvane/" + agentName_; }
    // Matches on the per-pid agentName_, so agents from other runs or a real installation are not
    // counted.
    std::vector<pid_t> agents() const { return RunningApplications().named(agentName_); }

    // Replaces any earlier controller. The agent is looked up under prefix_, with no fallback
    // path, and checkToken always answers Valid, so the fixture token is accepted without a check.
    // mainViewDidLoad runs before the labels are read.
    corvaneFrontEndPref& startPanel() {
        controller_ = std::make_unique<corvaneFrontEndPref>(corvaneFrontEndPref::Environment{
            .database = harness_.database(),
            .notifications = *notifications_,
            .bus = bus_,
            .prefixes = {prefix_, harness_.home() + "/.local"},
            .autostartFolder = harness_.home() + "/config/autostart",
            .agentName = agentName_,
            .fallbackAgentPath = {},
            .openApplication =
                [](const std::string& path) { return Workspace::openApplication(path); },
            .checkToken = [](const std::string&) { return TokenCheck::Valid; },
            .syncStateFile = stateFile(),
            .programVersion = "0.1.0",
            .agentStartTimeout = 10s,
            .agentStopTimeout = 10s,
            .processPollPeriod = 200ms});
        controller_->mainViewDidLoad();
        return *controller_;
    }
    // Both the status label and the button label must agree for the panel to count as running (or,
    // below, stopped).
    bool running(const corvaneFrontEndPref& c) const {
        return c.statusLabel() == "corvane is running" && c.buttonStatusLabel() == "Stop corvane";
    }
    bool stopped(const corvaneFrontEndPref& c) const {
        return c.statusLabel() == "corvane is not running" &&
               c.buttonStatusLabel() == "Start corvane";
    }
    bool agentOnBus() const { return bus_.interface()->isServiceRegistered("org.corvane.Agent"); }

    testing::SyncHarness harness_;
    std::string prefix_;
    std::string agentName_;
    QDBusConnection bus_;
    std::unique_ptr<DBusNotificationCenter> notifications_;
    std::unique_ptr<corvaneFrontEndPref> controller_;
};

// One click starts the agent and a second stops it. The monitor is attached before the panel
// starts, so the first four bus messages must be SyncNow followed by one sync cycle. After
// stopping, the agent process and its bus name must both disappear, and the labels must stay
// stopped.
TEST_F(AgentEndToEndTest, StartSyncsAtOnceAndStopEndsTheAgent) {
    testing::BusMonitor bus(harness_.busAddress());
    corvaneFrontEndPref& panel = startPanel();
    ASSERT_TRUE(stopped(panel));
    ASSERT_TRUE(panel.listArray().isEmpty());
    panel.startButtonClicked();
    EXPECT_TRUE(running(panel));
    // The lists arrive with the first cycle, which the panel asked for as soon
    // as the agent was listening: not one interval later.
    ASSERT_TRUE(waitUntil([&] { return panel.listArray().size() == 3; }, 20s));
    EXPECT_EQ(agents().size(), 1u);
    EXPECT_TRUE(agentOnBus());
    const auto seen = bus.next(4, 5s);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"SyncNow", "SyncStarted", "ListsReceived", "SyncEnded"}));

    panel.startButtonClicked();
    EXPECT_TRUE(stopped(panel));
    EXPECT_TRUE(waitUntil([&] { return agents().empty() && !agentOnBus(); }, 10s));
    // A predicate that never holds turns waitUntil into a 500 ms pause, giving the labels time to
    // flip back if they were going to.
    waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(stopped(panel));
}

TEST_F(AgentEndToEndTest, AFailedSyncSaysWhyInThePanelAndOnTheTerminal) {
    // Swaps the stored auth_token for one the harness refuses, so the agent's first sync fails.
    harness_.database().update([](Value& root) {
        root.dict()->set("auth_token", "revoked-token");
        return true;
    });
    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    EXPECT_TRUE(waitUntil(
        [&] {
            return panel.lastSyncText().startsWith("Last sync failed at ") &&
                   panel.lastSyncText().endsWith(": Remember The Milk refused the authorization");
        },
        20s))
        << panel.lastSyncText().toStdString();

    // Stderr is merged into the output, so the reason can be matched whichever stream carries it.
    ChildProcess sync({testing::binDir() + "/corvane", "--sync"}, {}, ChildProcess::Stderr::Merge);
    EXPECT_TRUE(sync.waitForLine("lists     Remember The Milk refused the authorization", 20s))
        << sync.output();
    // 1 << 8 is the raw wait status for exit code 1, the same value WEXITSTATUS decodes in the
    // other tests.
    EXPECT_EQ(sync.wait(10s), 1 << 8);
}

// Before any agent runs, corvane --sync reports that it is not running and exits 1. Once the
// panel's agent has the lists, it reports the single task and a last-sync line and exits 0, and
// --status reports both.
TEST_F(AgentEndToEndTest, TheTerminalCommandsSyncAndTellHowItWent) {
    ChildProcess notRunning({testing::binDir() + "/corvane", "--sync"});
    EXPECT_TRUE(notRunning.waitForLine("corvane is not running", 10s)) << notRunning.output();
    EXPECT_EQ(notRunning.wait(10s), 1 << 8);

    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    ASSERT_TRUE(waitUntil([&] { return panel.listArray().size() == 3; }, 20s));
    ChildProcess sync({testing::binDir() + "/corvane", "--sync"});
    EXPECT_TRUE(sync.waitForLine("tasks received from Remember The Milk: 1", 20s)) << sync.output();
    EXPECT_EQ(sync.wait(10s), 0);
    EXPECT_NE(sync.output().find("Last synced "), std::string::npos) << sync.output();

    ChildProcess status({testing::binDir() + "/corvane", "--status"});
    EXPECT_TRUE(status.waitForLine("corvane is running", 10s)) << status.output();
    EXPECT_TRUE(status.waitForLine("Last synced ", 10s)) << status.output();
    EXPECT_EQ(status.wait(10s), 0);
}

// The agent is killed outside the panel. The panel's process polling, every 200 ms, must notice
// within 5 s and switch both labels to stopped.
TEST_F(AgentEndToEndTest, TheLabelsFollowAnAgentKilledByOtherMeans) {
    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    ASSERT_TRUE(waitUntil([&] { return agentOnBus(); }, 20s));
    ASSERT_EQ(agents().size(), 1u);
    ::kill(agents().front(), SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return stopped(panel); }, 5s));
}

// A second copy started directly must exit 0 on its own, while the first agent keeps the same pid
// and the panel still shows it running.
TEST_F(AgentEndToEndTest, ASecondAgentLeavesTheFirstAlone) {
    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    ASSERT_TRUE(waitUntil([&] { return agentOnBus(); }, 20s));
    const std::vector<pid_t> first = agents();
    ChildProcess second({agentPath()});
    const auto status = second.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(agents(), first);
    EXPECT_TRUE(running(panel));
}

// With no agent file the open fails at once, so the failure label is already set when
// startButtonClicked returns, with no waiting.
TEST_F(AgentEndToEndTest, AnAgentThatCannotStartIsReported) {
    // Not a program: the open fails at once.
    std::filesystem::remove(agentPath());
    corvaneFrontEndPref& panel = startPanel();
    panel.startButtonClicked();
    EXPECT_EQ(panel.statusLabel(), "corvane did not start: see the system log");
    EXPECT_EQ(panel.buttonStatusLabel(), "Start corvane");
}

} // namespace
} // namespace corvane
