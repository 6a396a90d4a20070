#include "tests/support/BusMonitor.h"
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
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

    PrivateSessionBus bus_;
    TemporaryFolder home_;
};

TEST_F(AgentProcessTest, AnswersSyncNowWithItsThreeNotificationsAndQuitsOnSigterm) {
    testing::BusMonitor watch(bus_.address());
    auto env = environment();
    env["CORVANE_LOG_STDERR"] = "1";
    ChildProcess agent({testing::binDir() + "/corvaneHelper"}, env, ChildProcess::Stderr::Merge);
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

} // namespace
} // namespace corvane
