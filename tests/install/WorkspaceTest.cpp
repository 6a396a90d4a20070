/*
 * Tests Workspace::openApplication by launching a generated shell script that redirects its output
 * to a report file. The script writes its /proc stat line, open descriptors, ignored-signal mask,
 * working directory and arguments, then "done". The test polls for that report, parses it and
 * checks the program ran detached: not the caller's child, in another session, holding no stray
 * descriptor, cwd "/", arguments intact and SIGUSR1 not ignored. A second test checks that each
 * failure logs exactly one line naming the path and the system error text.
 */
#include "platform/Workspace.h"

#include "platform/Log.h"
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

// Polls because the launched program is detached and cannot be waited for. Only a report ending in
// "done\n" counts, so a half-written file is never parsed; a timeout returns an empty string.
std::string readWhenComplete(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("done\n") != std::string::npos)
            return text.str();
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// The fields of /proc/PID/stat after the command name, from "state" on.
std::vector<std::string> statFields(const std::string& statLine) {
    // The command name may contain spaces or parentheses, so splitting starts after the last ')',
    // and +2 skips ") ". For "42 (sh) S 1 42 42 ...", fields are [0]="S" state, [1]="1" parent
    // pid, [2] process group, [3] session.
    std::istringstream rest(statLine.substr(statLine.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

class WorkspaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousSink_ = Log::setSink([this](std::string_view line) { logged_.emplace_back(line); });
    }
    void TearDown() override { Log::setSink(previousSink_); }

    TemporaryFolder folder_;
    std::vector<std::string> logged_;
    Log::Sink previousSink_;
};

TEST_F(WorkspaceTest, OpensTheProgramDetachedWithNothingOfTheCallerButTheStandardStreams) {
    // A descriptor the caller forgot to mark close-on-exec, and a signal it
    // ignores: neither may reach the program.
    const std::string marker = folder_.path() + "/held-by-the-caller";
    // Opened without O_CLOEXEC, so an exec would inherit it unless openApplication closes
    // descriptors itself.
    const int leaked = open(marker.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaked, 0);
    // An ignored disposition survives exec, so the child keeps ignoring SIGUSR1 unless the
    // launcher resets it.
    const auto previousUsr1 = signal(SIGUSR1, SIG_IGN);

    const std::string report = folder_.path() + "/report";
    const std::string program = folder_.path() + "/program";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "exec > " << report << "\n"
                           << "cat /proc/$$/stat\n"
                           << "for fd in /proc/$$/fd/*; do echo \"fd $(readlink $fd)\"; done\n"
                           << "grep SigIgn /proc/$$/status\n"
                           << "echo \"cwd $(pwd)\"\n"
                           << "echo \"args $#: $1|$2\"\n"
                           << "echo done\n";
    // owner_all replaces the mode with rwx for the owner, making the script executable.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    const bool opened = Workspace::openApplication(program, {"one", "two words"});
    // Caller state is restored before any assertion, because a failing ASSERT returns early and
    // would leave the descriptor open and the signal ignored.
    close(leaked);
    signal(SIGUSR1, previousUsr1);
    ASSERT_TRUE(opened);
    const std::string text = readWhenComplete(report, 10s);
    ASSERT_FALSE(text.empty()) << "the program did not run";

    const auto fields = statFields(text.substr(0, text.find('\n')));
    ASSERT_GE(fields.size(), 4u) << text;
    // fields[1] is the parent pid and fields[3] the session id from the stat line.
    EXPECT_NE(std::stoi(fields[1]), getpid()) << "still the caller's child";
    EXPECT_NE(std::stoi(fields[3]), getsid(0)) << "still in the caller's session";
    // The marker path would show up among the readlink lines if the descriptor had been inherited.
    EXPECT_EQ(text.find(marker), std::string::npos) << text;
    EXPECT_NE(text.find("cwd /\n"), std::string::npos) << text;
    EXPECT_NE(text.find("args 2: one|two words\n"), std::string::npos) << text;
    const auto ignored = text.find("SigIgn:");
    ASSERT_NE(ignored, std::string::npos) << text;
    // The SigIgn value is a hex mask; +7 skips "SigIgn:", and stoull skips the whitespace after
    // it. Bit SIGUSR1-1 set would mean the signal is still ignored.
    const unsigned long long mask = std::stoull(text.substr(ignored + 7), nullptr, 16);
    EXPECT_EQ(mask & (1ULL << (SIGUSR1 - 1)), 0u) << text;
    // A successful launch logs nothing.
    EXPECT_TRUE(logged_.empty());
}

TEST_F(WorkspaceTest, SaysWhyAProgramCouldNotBeOpened) {
    const std::string notExecutable = folder_.path() + "/not-executable";
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    std::filesystem::permissions(notExecutable, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_write);
    struct Case {
        std::string path;
        const char* reason;
    };
    // A missing file gives ENOENT text, while a file without the exec bit and a directory both
    // give EACCES text.
    const Case cases[] = {
        {folder_.path() + "/missing", "No such file or directory"},
        {notExecutable, "Permission denied"},
        {folder_.path(), "Permission denied"},
    };
    for (const Case& c : cases) {
        logged_.clear();
        EXPECT_FALSE(Workspace::openApplication(c.path)) << c.path;
        ASSERT_EQ(logged_.size(), 1u) << c.path;
        EXPECT_NE(logged_[0].find(c.path), std::string::npos) << logged_[0];
        EXPECT_NE(logged_[0].find(c.reason), std::string::npos) << logged_[0];
    }
}

} // namespace
} // namespace corvane
