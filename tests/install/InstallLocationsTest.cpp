/*
 * Tests InstallLocations: where the agent, the restarter and Info.plist sit under a prefix, which
 * of the system and user prefixes holds the installation that counts, and how forThisUser picks
 * both prefixes from an override and a home folder. In these cases an installation exists only
 * where Info.plist is a file; a folder at that path or stray programs do not count, and the system
 * prefix wins when both exist.
 */
#include "platform/InstallLocations.h"

#include "platform/Log.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace corvane {
namespace {

using testing::TemporaryFolder;

// The states lay can leave a prefix in; a failing case prints each state as its integer value.
enum class Leaves { Nothing, InfoPlist, InfoPlistFolder, ProgramsOnly };

void lay(const std::string& prefix, Leaves what) {
    namespace fs = std::filesystem;
    switch (what) {
    case Leaves::Nothing:
        break;
    case Leaves::InfoPlist:
        fs::create_directories(prefix + "/share/corvane");
        std::ofstream(InstallLocations::infoPlistPath(prefix)) << "<plist/>";
        break;
    case Leaves::InfoPlistFolder:
        fs::create_directories(InstallLocations::infoPlistPath(prefix));
        break;
    case Leaves::ProgramsOnly:
        // What a half-removed installation may leave behind.
        fs::create_directories(prefix + "/libexec/corvane");
        std::ofstream(InstallLocations::agentPath(prefix)) << "#!/bin/sh\n";
        break;
    }
}

TEST(InstallLocations, TheSystemWideInstallationWinsWhereBothExist) {
    struct Case {
        Leaves system;
        Leaves user;
        const char* winner; // "system", "user" or "" for none
    };
    const Case cases[] = {
        {Leaves::InfoPlist, Leaves::InfoPlist, "system"},
        {Leaves::InfoPlist, Leaves::Nothing, "system"},
        {Leaves::Nothing, Leaves::InfoPlist, "user"},
        {Leaves::ProgramsOnly, Leaves::InfoPlist, "user"},
        {Leaves::InfoPlistFolder, Leaves::InfoPlist, "user"},
        {Leaves::Nothing, Leaves::Nothing, ""},
        {Leaves::ProgramsOnly, Leaves::ProgramsOnly, ""},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        const InstallPrefixes prefixes{folder.path() + "/system", folder.path() + "/user"};
        lay(prefixes.system, c.system);
        lay(prefixes.user, c.user);
        const auto winner = InstallLocations::winningPrefix(prefixes);
        const std::string expected =
            std::string(c.winner).empty() ? std::string() : folder.path() + "/" + c.winner;
        // value_or maps no winner to the empty string, so the case with no installation compares
        // with an empty expected path.
        EXPECT_EQ(winner.value_or(""), expected)
            << "system " << static_cast<int>(c.system) << ", user " << static_cast<int>(c.user);
    }
}

TEST(InstallLocations, AnEmptyPrefixIsNoInstallation) {
    // The relative path share/corvane/Info.plist of the working folder must
    // not count as the user's installation when there is no home folder.
    EXPECT_FALSE(InstallLocations::exists(""));
}

TEST(InstallLocations, ProgramsSitUnderLibexec) {
    EXPECT_EQ(InstallLocations::agentPath("/usr"), "/usr/libexec/corvane/corvaneHelper");
    EXPECT_EQ(InstallLocations::restarterPath("/home/a/.local"),
              "/home/a/.local/libexec/corvane/CorvaneRestarter");
    EXPECT_EQ(InstallLocations::infoPlistPath("/usr/local"), "/usr/local/share/corvane/Info.plist");
}

TEST(InstallLocations, TheSystemPrefixIsReplacedOnlyByAnAbsolutePath) {
    std::vector<std::string> logged;
    // The sink is swapped for one that records lines, so each case can count what was logged; the
    // previous sink is put back at the end.
    auto previous = Log::setSink([&](std::string_view line) { logged.emplace_back(line); });
    struct Case {
        const char* override;
        const char* expectedSystem;
        bool logs;
    };
    // An unset or empty override keeps /usr silently, an absolute one replaces it, and a relative
    // one is ignored with one logged line; in every case the user prefix is the home folder plus
    // /.local.
    const Case cases[] = {
        {nullptr, "/usr", false}, {"", "/usr", false},      {"/tmp/trial", "/tmp/trial", false},
        {"trial", "/usr", true},  {"../etc", "/usr", true},
    };
    for (const Case& c : cases) {
        logged.clear();
        const InstallPrefixes prefixes =
            InstallLocations::forThisUser("/usr", c.override, "/home/a");
        EXPECT_EQ(prefixes.system, c.expectedSystem) << (c.override ? c.override : "(unset)");
        EXPECT_EQ(prefixes.user, "/home/a/.local");
        EXPECT_EQ(logged.size(), c.logs ? 1u : 0u);
    }
    Log::setSink(previous);
}

TEST(InstallLocations, WithoutAUsableHomeTheUserPrefixComesFromThePasswordDatabase) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    const std::string expected = std::string(entry->pw_dir) + "/.local";
    // An unset, empty or relative HOME each fall back to the home folder that getpwuid gives for
    // the current user.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"})
        EXPECT_EQ(InstallLocations::forThisUser("/usr", nullptr, home).user, expected)
            << (home ? home : "(unset)");
}

} // namespace
} // namespace corvane
