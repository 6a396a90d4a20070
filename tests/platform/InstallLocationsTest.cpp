#include "platform/InstallLocations.h"

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

void install(const std::string& prefix, const std::string& version) {
    std::filesystem::create_directories(prefix + "/share/corvane");
    std::ofstream(prefix + "/share/corvane/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>"
        << version << "</string></dict></plist>\n";
}

struct LocationCase {
    const char* name;
    bool system;
    bool user;
    const char* chosen; // "system", "user" or ""
};

class InstallLocationsTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(InstallLocationsTest, TheSystemPrefixWinsWhereBothHoldAnInstallation) {
    const LocationCase& c = GetParam();
    testing::TemporaryFolder folder;
    const std::string system = folder.path() + "/usr", user = folder.path() + "/home/.local";
    if (c.system)
        install(system, "1.2.0");
    if (c.user)
        install(user, "1.1.0");
    const InstallLocations locations(system, user);
    const std::string chosen = c.chosen;
    if (chosen.empty()) {
        EXPECT_FALSE(locations.chosenPrefix());
        return;
    }
    const std::string expected = chosen == "system" ? system : user;
    EXPECT_EQ(locations.chosenPrefix(), expected);
    EXPECT_EQ(InstallLocations::bundleVersion(expected), chosen == "system" ? "1.2.0" : "1.1.0");
    EXPECT_EQ(InstallLocations::programPath(expected, "corvaneHelper"),
              expected + "/libexec/corvane/corvaneHelper");
}

INSTANTIATE_TEST_SUITE_P(Prefixes, InstallLocationsTest,
                         ::testing::Values(LocationCase{"Both", true, true, "system"},
                                           LocationCase{"SystemOnly", true, false, "system"},
                                           LocationCase{"UserOnly", false, true, "user"},
                                           LocationCase{"Neither", false, false, ""}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(InstallLocationsVersion, AFolderOrAnUnreadableFileIsNoInstallationAndHasNoVersion) {
    testing::TemporaryFolder folder;
    const std::string prefix = folder.path();
    // A folder where the file should be.
    std::filesystem::create_directories(prefix + "/share/corvane/Info.plist");
    EXPECT_FALSE(InstallLocations::exists(prefix));
    EXPECT_FALSE(InstallLocations::bundleVersion(prefix));
    std::filesystem::remove(prefix + "/share/corvane/Info.plist");
    std::ofstream(prefix + "/share/corvane/Info.plist") << "not a property list";
    EXPECT_TRUE(InstallLocations::exists(prefix));
    EXPECT_FALSE(InstallLocations::bundleVersion(prefix));
}

} // namespace
} // namespace corvane
