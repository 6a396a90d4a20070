/*
 * Tests the restarter delegate against fake sleep and open callbacks that append "sleep N" and
 * "open PATH" to events_, so each test checks the exact event sequence and the exit code of
 * applicationDidFinishLaunching. An installation is simulated by writing a stub plist under the
 * system or user prefix. SetUp swaps in a log sink that collects lines into logged_, and TearDown
 * restores the previous one. The expectations pin the behaviour down: pause 2000 ms, prefer the
 * system prefix, choose only after the pause, and return 1 when nothing is installed or the agent
 * fails to open.
 */
#include "CorvaneRestarter/CorvaneRestarterAppDelegate.h"
#include "platform/Log.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

// Creates the share/corvane directory and writes a stub plist at infoPlistPath; the tests treat a
// prefix holding that file as installed.
void install(const std::string& prefix) {
    std::filesystem::create_directories(prefix + "/share/corvane");
    std::ofstream(InstallLocations::infoPlistPath(prefix)) << "<plist/>";
}

class RestarterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousSink_ = Log::setSink([this](std::string_view line) { logged_.emplace_back(line); });
    }
    void TearDown() override { Log::setSink(previousSink_); }

    // Each event as it happens: "sleep N ms" and "open PATH".
    CorvaneRestarterAppDelegate makeDelegate(std::function<void()> duringSleep = {}) {
        // The sleep callback records the event and then runs duringSleep, which lets a test change
        // the installations mid-pause. The open callback records the path and reports
        // openSucceeds_.
        return CorvaneRestarterAppDelegate({prefixes_,
                                            [this, duringSleep](std::chrono::milliseconds d) {
                                                events_.push_back("sleep " +
                                                                  std::to_string(d.count()));
                                                if (duringSleep)
                                                    duringSleep();
                                            },
                                            [this](const std::string& path) {
                                                events_.push_back("open " + path);
                                                return openSucceeds_;
                                            }});
    }

    TemporaryFolder folder_;
    // Declared after folder_ so the temporary folder is built first; both prefixes live inside it,
    // so remove_all never touches anything outside.
    InstallPrefixes prefixes_{folder_.path() + "/system", folder_.path() + "/user"};
    std::vector<std::string> events_;
    std::vector<std::string> logged_;
    bool openSucceeds_ = true;
    Log::Sink previousSink_;
};

TEST_F(RestarterTest, WaitsTwoSecondsThenOpensTheAgentOfTheWinningInstallation) {
    struct Case {
        bool system;
        bool user;
        const char* opened; // prefix of the agent opened
    };
    // When both prefixes are installed, the system one is expected to win.
    const Case cases[] = {
        {true, true, "/system"}, {false, true, "/user"}, {true, false, "/system"}};
    for (const Case& c : cases) {
        // Both prefixes are wiped so each case sees only the installations it lists.
        std::filesystem::remove_all(prefixes_.system);
        std::filesystem::remove_all(prefixes_.user);
        if (c.system)
            install(prefixes_.system);
        if (c.user)
            install(prefixes_.user);
        events_.clear();
        EXPECT_EQ(makeDelegate().applicationDidFinishLaunching(), 0);
        EXPECT_EQ(events_,
                  (std::vector<std::string>{"sleep 2000", "open " + folder_.path() + c.opened +
                                                              "/libexec/corvane/corvaneHelper"}));
    }
}

TEST_F(RestarterTest, ChoosesAfterThePause) {
    // The system-wide installation finished while the restarter waited.
    install(prefixes_.user);
    // The system install appears only during the sleep, so opening its agent proves the choice is
    // made after the pause.
    EXPECT_EQ(makeDelegate([this] { install(prefixes_.system); }).applicationDidFinishLaunching(),
              0);
    // events_[0] is the sleep; the open must be the second and last event.
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[1], "open " + InstallLocations::agentPath(prefixes_.system));
}

TEST_F(RestarterTest, WithoutAnInstallationLogsOneLineAndFails) {
    EXPECT_EQ(makeDelegate().applicationDidFinishLaunching(), 1);
    // With nothing installed there is no open event at all.
    EXPECT_EQ(events_, std::vector<std::string>{"sleep 2000"});
    ASSERT_EQ(logged_.size(), 1u);
    // The single log line must name both plist paths that were looked for.
    EXPECT_NE(logged_[0].find(InstallLocations::infoPlistPath(prefixes_.system)), std::string::npos)
        << logged_[0];
    EXPECT_NE(logged_[0].find(InstallLocations::infoPlistPath(prefixes_.user)), std::string::npos)
        << logged_[0];
}

TEST_F(RestarterTest, AnAgentThatWillNotStartIsAFailure) {
    install(prefixes_.user);
    // The agent path is found but the open callback fails, which must turn into exit code 1.
    openSucceeds_ = false;
    EXPECT_EQ(makeDelegate().applicationDidFinishLaunching(), 1);
    ASSERT_FALSE(logged_.empty());
    EXPECT_NE(logged_.back().find("did not start"), std::string::npos) << logged_.back();
}

} // namespace
} // namespace corvane
