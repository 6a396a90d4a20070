#include "tests/support/BusMonitor.h"
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sys/wait.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PrivateSessionBus;
using testing::TemporaryFolder;

class AgentProcessTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", home_.path()},
                {"XDG_DATA_HOME", home_.path() + "/data"},
                {"XDG_CONFIG_HOME", home_.path() + "/config"},
                // Nothing answers here, so every service call fails quickly.
                {"CORVANE_RTM_REST_URL", "http://127.0.0.1:9/services/rest/"},
                {"CORVANE_RTM_AUTH_URL", "http://127.0.0.1:9/services/auth/"}};
    }

    void post(const std::string& member) const {
        // Through the environment, not --address: that way dbus-send never
        // registers on the bus, and Qt drops signals from unregistered senders.
        ChildProcess send({"/usr/bin/dbus-send", "--session", "--type=signal",
                           "/org/corvane/Corvane", "org.corvane.Corvane." + member},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
        ASSERT_TRUE(send.wait(10s).has_value());
    }

    // With the agent's log on its standard error. Set as a whole string:
    // assigning the literal makes GCC 12 report a false -Wrestrict at -O3.
    std::map<std::string, std::string> agentEnvironment() const {
        auto env = environment();
        env.insert_or_assign("CORVANE_LOG_STDERR", std::string(1, '1'));
        return env;
    }

    std::unique_ptr<ChildProcess> startAgent() const {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{testing::binDir() + "/corvaneHelper"}, agentEnvironment(),
            ChildProcess::Stderr::Merge);
    }

    // Asks the bus itself, as the settings panel does.
    bool agentNameOwned() const {
        ChildProcess ask({"/usr/bin/dbus-send", "--session", "--print-reply",
                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:org.corvane.Agent"},
                         {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
        const bool owned = ask.waitForLine("boolean true", 10s);
        ask.wait(10s);
        return owned;
    }

    PrivateSessionBus bus_;
    TemporaryFolder home_;
};

TEST_F(AgentProcessTest, AnswersSyncNowWithItsThreeNotificationsAndQuitsOnSigterm) {
    testing::BusMonitor watch(bus_.address());
    ChildProcess agent({testing::binDir() + "/corvaneHelper"}, agentEnvironment(),
                       ChildProcess::Stderr::Merge);
    ASSERT_TRUE(agent.waitForLine("started", 20s)) << agent.output();
    post("SyncNow");
    EXPECT_EQ(watch.next(4, 20s),
              (std::vector<std::string>{"SyncNow", "SyncStarted", "ListsReceived", "SyncEnded"}));
    // The service was unreachable: the failures are logged, nothing else.
    ASSERT_TRUE(agent.waitForLine("Error getting tasks from RTM...", 20s)) << agent.output();

    const int status = agent.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The agent never creates the database; only the settings panel does.
    EXPECT_FALSE(std::filesystem::exists(home_.path() + "/data/corvane/Corvane.plist"));
}

TEST_F(AgentProcessTest, ASecondAgentOfTheSameUserFindsTheNameTakenAndQuits) {
    EXPECT_FALSE(agentNameOwned());
    auto first = startAgent();
    ASSERT_TRUE(first->waitForLine("started", 20s)) << first->output();
    EXPECT_TRUE(agentNameOwned());

    auto second = startAgent();
    const auto status = second->wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second agent keeps running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    while (second->readLine(1s)) {
    }
    EXPECT_NE(second->output().find("another corvaneHelper runs for this user"), std::string::npos)
        << second->output();
    EXPECT_EQ(second->output().find("started"), std::string::npos) << second->output();

    // The first is unaffected and still holds the name.
    EXPECT_TRUE(agentNameOwned());
    EXPECT_EQ(first->wait(0ms), std::nullopt);
    EXPECT_EQ(first->stop(SIGTERM), 0);
    EXPECT_FALSE(agentNameOwned());
}

// "SyncNow" while the agent is still starting: answered once it is ready,
// never a crash.
TEST_F(AgentProcessTest, SyncNowDuringStartUpIsNoCrash) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto agent = startAgent();
        for (int i = 0; i < 5; ++i)
            post("SyncNow");
        ASSERT_TRUE(agent->waitForLine("started", 20s)) << agent->output();
        const int status = agent->stop(SIGTERM);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                   << agent->output();
    }
}

// Reads the agent's log until it has either started or given way.
std::string startOutcome(ChildProcess& agent) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = agent.readLine(500ms);
        if (line && line->find("this one quits") != std::string::npos)
            return "quits";
        if (line && line->find(" started") != std::string::npos)
            return "started";
    }
    return "neither";
}

TEST_F(AgentProcessTest, OfTwoAgentsStartedTogetherOneRuns) {
    auto one = startAgent();
    auto other = startAgent();
    std::multiset<std::string> outcomes{startOutcome(*one), startOutcome(*other)};
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"quits", "started"}))
        << one->output() << other->output();
    EXPECT_TRUE(agentNameOwned());
}

} // namespace
} // namespace corvane
