#include "PanelFixture.h"
#include "tests/support/BusMonitor.h"

#include <QDBusConnectionInterface>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PanelFixture;
using testing::waitUntil;

// The labels of the three states the user can see.
struct Labels {
    std::string status;
    std::string button;
    bool operator==(const Labels&) const = default;
};
const Labels running{"corvane is running", "Stop corvane"};
const Labels notRunning{"corvane is not running", "Start corvane"};
const Labels didNotStart{"corvane did not start: see the system log", "Start corvane"};

Labels labels(const corvaneFrontEndPref& controller) {
    return {controller.statusLabel().toStdString(), controller.buttonStatusLabel().toStdString()};
}

// What the panel posts, seen on the bus while its loop runs (it posts from
// there): everything until the first signal and `settle` after it, or nothing
// within `limit`. A loaded machine may take long to hand the panel an event.
std::vector<std::string> postedWhileSpinning(testing::BusMonitor& bus,
                                             std::chrono::milliseconds settle,
                                             std::chrono::milliseconds limit = 10s) {
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        testing::spin(50ms);
        const bool first = seen.empty();
        for (std::string& member : bus.next(8, 50ms))
            seen.push_back(std::move(member));
        if (first && !seen.empty())
            deadline = std::chrono::steady_clock::now() + settle;
    }
    return seen;
}

// Stands in for the agent: processes under a name of this test's own (other
// programs on this machine may run a real corvaneHelper), and the agent's bus
// name held by a connection of the test.
class AgentStateTest : public ::testing::Test {
  protected:
    AgentStateTest()
        : agentBus_(QDBusConnection::connectToBus(QString::fromStdString(panel_.busAddress()),
                                                  "agent-stand-in")) {
        panel_.agentStartTimeout = 500ms;
        panel_.agentStopTimeout = 500ms;
        program_ = panel_.home() + "/" + panel_.agentName;
        std::filesystem::copy_file("/usr/bin/sleep", program_);
    }
    ~AgentStateTest() override {
        agentBus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus("agent-stand-in");
    }
    std::unique_ptr<ChildProcess> startProcess() {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{program_, "60"});
        return child;
    }
    bool takeName() { return agentBus_.registerService("org.corvane.Agent"); }
    bool dropName() { return agentBus_.unregisterService("org.corvane.Agent"); }

    PanelFixture panel_;
    QDBusConnection agentBus_;
    std::string program_;
};

TEST_F(AgentStateTest, TwoProcessesOfTheAgentCountAsRunningAndStopEndsTheLastOne) {
    auto first = startProcess();
    auto second = startProcess();
    auto controller = panel_.start();
    EXPECT_EQ(labels(*controller), running);
    controller->startButtonClicked();
    // At once, from the decision.
    EXPECT_EQ(labels(*controller), notRunning);
    ASSERT_TRUE(second->wait(5s).has_value());
    EXPECT_TRUE(WIFSIGNALED(*second->wait(0ms)));
    EXPECT_EQ(WTERMSIG(*second->wait(0ms)), SIGTERM);
    EXPECT_FALSE(first->wait(0ms).has_value());
    // One still runs: the labels say so once the stop has had its time.
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == running; }, 3s));
    controller->startButtonClicked();
    ASSERT_TRUE(first->wait(5s).has_value());
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == notRunning; }, 3s));
}

TEST_F(AgentStateTest, TheLabelsFollowAnAgentStartedOrEndedElsewhere) {
    auto controller = panel_.start();
    EXPECT_EQ(labels(*controller), notRunning);
    auto agent = startProcess();
    ASSERT_TRUE(takeName());
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == running; }));
    // Killed by other means: the name goes with it.
    agent->stop(SIGKILL);
    ASSERT_TRUE(dropName());
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == notRunning; }));
    // An agent that never reaches the bus is still seen by its process.
    auto offBus = startProcess();
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == running; }));
    offBus->stop(SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == notRunning; }));
}

TEST_F(AgentStateTest, SyncNowIsPostedOnceTheStartedAgentOwnsItsName) {
    auto controller = panel_.start();
    testing::BusMonitor bus(panel_.busAddress());
    std::unique_ptr<ChildProcess> agent;
    controller->startButtonClicked();
    EXPECT_EQ(panel_.opened.size(), 1u);
    EXPECT_EQ(labels(*controller), running);
    // Not ready yet: nothing may be posted, it would be lost.
    agent = startProcess();
    testing::spin(300ms);
    EXPECT_TRUE(bus.next(1, 100ms).empty());
    ASSERT_TRUE(takeName());
    // Once: the watch on processes must not post it again.
    EXPECT_EQ(postedWhileSpinning(bus, 1500ms), std::vector<std::string>{"SyncNow"});
    EXPECT_EQ(labels(*controller), running);
}

TEST_F(AgentStateTest, AnAgentThatNeverAppearsIsReported) {
    auto controller = panel_.start();
    testing::BusMonitor bus(panel_.busAddress());
    // Opened, but it never owns its name (it crashed, or cannot reach the bus).
    auto agent = startProcess();
    ASSERT_TRUE(waitUntil([&] { return labels(*controller) == running; }));
    agent->stop(SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return labels(*controller) == notRunning; }));
    controller->startButtonClicked();
    auto stuck = startProcess();
    EXPECT_TRUE(waitUntil([&] { return labels(*controller) == didNotStart; }, 3s));
    EXPECT_TRUE(bus.next(1, 200ms).empty());
    stuck->stop(SIGKILL);
}

TEST_F(AgentStateTest, AProgramThatCannotBeOpenedIsReportedAtOnce) {
    panel_.openSucceeds = false;
    auto controller = panel_.start();
    controller->startButtonClicked();
    EXPECT_EQ(labels(*controller), didNotStart);
}

} // namespace
} // namespace corvane
