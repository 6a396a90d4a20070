#include "platform/RunningApplications.h"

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

TEST(RunningApplications, FindsAndStopsAProgramByItsName) {
    testing::TemporaryFolder folder;
    const std::string name = "corvaneSleeper" + std::to_string(::getpid());
    const std::string program = folder.path() + "/" + name;
    std::filesystem::copy_file("/usr/bin/sleep", program);
    testing::ChildProcess sleeper({program, "30"});
    const RunningApplications running;
    std::vector<pid_t> found;
    for (int i = 0; i < 100 && found.empty(); ++i) {
        found = running.named(name);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], sleeper.pid());
    EXPECT_TRUE(RunningApplications::terminate(found[0]));
    // Not reaped here: the ended process stays a zombie, which is not running.
    for (int i = 0; i < 100 && !found.empty(); ++i) {
        std::this_thread::sleep_for(20ms);
        found = running.named(name);
    }
    EXPECT_TRUE(found.empty());
}

} // namespace
} // namespace corvane
