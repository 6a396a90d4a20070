/*
 * Checks that InstallLocations::bundleVersion reads the CFBundleVersion string from the Info.plist
 * under an install prefix. It gives no value when the key is missing or not a string, when the
 * file is not a property list, when a folder stands at the file's path, or when the prefix does
 * not exist.
 */
#include "platform/InstallLocations.h"

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(InstallLocationsVersion, TheVersionIsTheInfoPlistsBundleVersionString) {
    struct Case {
        const char* name;
        const char* infoPlist; // nullptr: a folder where the file should be
        std::optional<std::string> version;
    } cases[] = {
        {"Plain",
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>0.1.0</string>"
         "<key>CFBundleName</key><string>corvane</string></dict></plist>",
         "0.1.0"},
        {"NotAString",
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>3</integer></dict>"
         "</plist>",
         std::nullopt},
        {"Missing", "<plist version=\"1.0\"><dict/></plist>", std::nullopt},
        {"NotAPropertyList", "CFBundleVersion=1", std::nullopt},
        {"AFolder", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::TemporaryFolder prefix;
        // The test creates share/corvane under the prefix before writing, so the file is written
        // into that folder.
        const std::string file = InstallLocations::infoPlistPath(prefix.path());
        if (c.infoPlist != nullptr) {
            std::filesystem::create_directories(prefix.path() + "/share/corvane");
            std::ofstream(file) << c.infoPlist;
        } else {
            // Making the file's path a directory checks that a folder there reads as no version.
            std::filesystem::create_directories(file);
        }
        EXPECT_EQ(InstallLocations::bundleVersion(prefix.path()), c.version) << c.name;
    }
    EXPECT_EQ(InstallLocations::bundleVersion("/nonexistent"), std::nullopt);
}

} // namespace
} // namespace corvane
