#include "platform/RunningApplications.h"

#include "platform/Workspace.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// A /proc of our own: one folder per process with its exe link.
void fakeProcess(const std::string& root, int pid, const std::string& exe) {
    const std::string folder = root + "/" + std::to_string(pid);
    std::filesystem::create_directories(folder);
    if (!exe.empty())
        std::filesystem::create_symlink(exe, folder + "/exe");
}

TEST(RunningApplications, MatchesTheExecutablesFileNameExactly) {
    testing::TemporaryFolder proc;
    fakeProcess(proc.path(), 40, "/usr/libexec/corvane/corvaneHelper");
    fakeProcess(proc.path(), 7, "/home/u/.local/libexec/corvane/corvaneHelper");
    fakeProcess(proc.path(), 12, "/usr/bin/corvaneHelper2");
    fakeProcess(proc.path(), 13, "/usr/bin/corvane");
    fakeProcess(proc.path(), 14, "/tmp/corvaneHelper/other");
    // Replaced on disk by an update while it runs.
    fakeProcess(proc.path(), 15, "/usr/libexec/corvane/corvaneHelper (deleted)");
    // A zombie: no exe link.
    fakeProcess(proc.path(), 16, "");
    std::filesystem::create_directories(proc.path() + "/self");
    const RunningApplications running(proc.path(), ::getuid());
    EXPECT_EQ(running.named("corvaneHelper"), (std::vector<pid_t>{7, 15, 40}));
    // Another user's processes are not ours to see or stop.
    EXPECT_TRUE(RunningApplications(proc.path(), ::getuid() + 1).named("corvaneHelper").empty());
    EXPECT_TRUE(RunningApplications(proc.path() + "/missing").named("corvaneHelper").empty());
}

TEST(RunningApplications, FindsAndStopsAProgramOpenedDetached) {
    testing::TemporaryFolder folder;
    const std::string program = folder.path() + "/corvaneSleeper";
    std::filesystem::copy_file("/usr/bin/sleep", program);
    ASSERT_TRUE(Workspace::openApplication(program, {"30"}));
    const RunningApplications running;
    std::vector<pid_t> found;
    for (int i = 0; i < 100 && found.empty(); ++i) {
        found = running.named("corvaneSleeper");
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(found.size(), 1u);
    // Detached: not our child, and in a session of its own.
    EXPECT_EQ(::waitpid(found[0], nullptr, WNOHANG), -1);
    EXPECT_NE(::getsid(found[0]), ::getsid(0));
    EXPECT_TRUE(RunningApplications::terminate(found[0]));
    for (int i = 0; i < 100 && !found.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        found = running.named("corvaneSleeper");
    }
    EXPECT_TRUE(found.empty());
}

TEST(Workspace, AProgramThatCannotStartIsReportedAsSuch) {
    EXPECT_FALSE(Workspace::openApplication("/nonexistent/corvaneHelper"));
    testing::TemporaryFolder folder;
    const std::string notExecutable = folder.path() + "/plain";
    std::ofstream(notExecutable) << "text";
    EXPECT_FALSE(Workspace::openApplication(notExecutable));
}

} // namespace
} // namespace corvane
