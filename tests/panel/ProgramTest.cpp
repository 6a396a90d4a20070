#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The program itself, without a display, on a private bus.
class ProgramTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                {"HOME", home_.path()},
                {"XDG_DATA_HOME", home_.path() + "/data"},
                {"XDG_CONFIG_HOME", home_.path() + "/config"},
                {"XDG_STATE_HOME", home_.path() + "/state"},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"CORVANE_LOG_STDERR", "1"},
                {"CORVANE_SYSTEM_PREFIX", home_.path() + "/usr"},
                // Nothing answers here: the token check finds no connection.
                {"CORVANE_RTM_REST_URL", "http://127.0.0.1:9/services/rest/"}};
    }
    bool panelOnBus() const {
        ChildProcess ask({"/usr/bin/dbus-send", "--session", "--print-reply",
                          "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.NameHasOwner", "string:org.corvane.Panel"},
                         {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
        return ask.waitForLine("boolean true", 5s);
    }

    testing::PrivateSessionBus bus_;
    testing::TemporaryFolder home_;
};

TEST_F(ProgramTest, ASecondStartRaisesTheOpenPanelAndEnds) {
    ChildProcess first({testing::binDir() + "/corvane"}, environment(),
                       ChildProcess::Stderr::Merge);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i)
        up = panelOnBus();
    ASSERT_TRUE(up) << first.output();
    ChildProcess second({testing::binDir() + "/corvane"}, environment(),
                        ChildProcess::Stderr::Merge);
    // It ends only once the open panel answered its Raise call; otherwise it
    // would open a panel of its own and keep running.
    EXPECT_EQ(second.wait(10s), 0);
    // As the agent opens it on "Update Now": the open panel is raised too.
    ChildProcess third({testing::binDir() + "/corvane", "--check-for-updates"}, environment(),
                       ChildProcess::Stderr::Merge);
    EXPECT_EQ(third.wait(10s), 0) << third.output();
    EXPECT_FALSE(first.wait(0ms).has_value());
    EXPECT_TRUE(panelOnBus());
}

} // namespace
} // namespace corvane
