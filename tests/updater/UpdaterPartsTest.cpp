/*
 * Tests the updater's pieces one at a time: reading the installed version from the bundle's
 * property list, ordering dotted version numbers, parsing an appcast and picking its newest newer
 * release, keeping archive entry paths and links inside the unpack folder, and building the feed
 * address from the manifest address. Each test is driven by a table, so a new case needs only a
 * new row. Each InstalledBundle case gets its own temporary prefix, so no case sees another case's
 * files.
 */
#include "platform/InstallLocations.h"
#include "platform/updater/Appcast.h"
#include "platform/updater/ArchiveUnpacker.h"
#include "platform/updater/InstalledBundle.h"
#include "platform/updater/SUUpdater.h"
#include "platform/updater/VersionNumber.h"
#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// The version the panel shows and the updater and the agent's check compare.
TEST(InstalledBundleTest, TheVersionIsTheInfoPlistsBundleVersionString) {
    // Each case writes its infoPlist text to the path InstallLocations gives for a new prefix and
    // expects that version back. An empty expected version also means the status must be
    // NotInstalled rather than Ok.
    struct Case {
        const char* name;
        const char* infoPlist; // nullptr: a folder where the file should be
        std::string version;   // "": not installed
    } cases[] = {
        {"Plain",
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>0.1.0</string>"
         "<key>CFBundleName</key><string>corvane</string></dict></plist>",
         "0.1.0"},
        {"NotAString",
         "<plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>3</integer></dict>"
         "</plist>",
         ""},
        {"Missing", "<plist version=\"1.0\"><dict/></plist>", ""},
        {"NotAPropertyList", "CFBundleVersion=1", ""},
        {"AFolder", nullptr, ""},
    };
    for (const Case& c : cases) {
        // The loop body is shared by every case, so the trace tags any failure with the name of
        // the case that caused it.
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder prefix;
        const std::string file = InstallLocations::infoPlistPath(prefix.path());
        if (c.infoPlist != nullptr) {
            // The ofstream below cannot create missing folders, so share/corvane under the prefix
            // is created first.
            std::filesystem::create_directories(prefix.path() + "/share/corvane");
            std::ofstream(file) << c.infoPlist;
        } else {
            // A folder at the file's own path cannot be read as a property list, and it must come
            // out as not installed.
            std::filesystem::create_directories(file);
        }
        const InstalledBundle::Read read = InstalledBundle::read(prefix.path());
        EXPECT_EQ(read.bundle.version, c.version);
        // The status message is printed only on failure, to show why the read ended the way it
        // did.
        EXPECT_EQ(read.status.code,
                  c.version.empty() ? UpdateStatus::Code::NotInstalled : UpdateStatus::Code::Ok)
            << read.status.message;
    }
    // A prefix that does not exist at all is also not installed, and it needs no temporary folder.
    EXPECT_EQ(InstalledBundle::read("/nonexistent").status.code, UpdateStatus::Code::NotInstalled);
}

// Parts compare as numbers, so 0.10 is after 0.9 and 2 is before 10. Missing trailing parts count
// as zero, so 1.2 equals 1.2.0. Leading zeros are ignored, and a part wider than 64 bits still
// compares.
TEST(VersionNumberTest, ComparesDottedNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int expected; // sign of a <=> b
    };
    const Case cases[] = {
        {"0.10", "0.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.1", "1.2", 1},
        {"2", "10", -1},
        {"0.1.0", "0.1.0", 0},
        {"01.2", "1.2", 0},
        {"99999999999999999999.1", "99999999999999999999.0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // Both parses are dereferenced without a check, so the table may hold only strings that
        // parse.
        const auto order = *VersionNumber::parse(c.a) <=> *VersionNumber::parse(c.b);
        // The ordering is folded to -1, 0 or 1 so that it can be compared with the table's sign.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.expected);
    }
    // Refused: empty parts, a leading or trailing dot, letters, a leading v, and a sign.
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2b", "v1", "1.-2"})
        EXPECT_FALSE(VersionNumber::parse(bad)) << bad;
}

TEST(AppcastTest, ReadsTheReleaseAttributesUnderAnyPrefixBoundToTheirNamespace) {
    // The release namespace is bound to the prefix s, and the version, signature, length and notes
    // link are all expected to be read through that binding.
    const std::string feed =
        "<rss version=\"2.0\" xmlns:s=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
        "<channel><item><title>Two</title><pubDate>Sun, 13 Dec 2026 04:00:00 +0000</pubDate>"
        "<s:releaseNotesLink>https://example.org/notes</s:releaseNotesLink>"
        "<enclosure url=\"https://example.org/c.tar.gz\" length=\"1234\" s:version=\"0.2.0\" "
        "s:shortVersionString=\"0.2\" s:edSignature=\"c2ln\"/></item></channel></rss>";
    const Appcast::Parsed parsed = Appcast::parse(feed, "test");
    ASSERT_TRUE(parsed.status.ok()) << parsed.status.message;
    ASSERT_EQ(parsed.items.size(), 1u);
    const AppcastItem& item = parsed.items[0];
    EXPECT_EQ(item.version, "0.2.0");
    EXPECT_EQ(item.displayVersion, "0.2");
    EXPECT_EQ(item.url, "https://example.org/c.tar.gz");
    EXPECT_EQ(item.length, 1234u);
    EXPECT_EQ(item.edSignature, "c2ln");
    EXPECT_EQ(item.releaseNotesLink, "https://example.org/notes");
    // The returned pointer points into the items vector. 0.2.0 is newer than 0.1.9, but against
    // 0.2 the result is null, so a release equal to the floor once a missing part is read as zero
    // does not count as newer.
    EXPECT_EQ(Appcast::newestNewerThan(parsed.items, "0.1.9"), &parsed.items[0]);
    EXPECT_EQ(Appcast::newestNewerThan(parsed.items, "0.2"), nullptr);
}

// Empty and dot parts drop out. Any absolute name, or any name that uses .. at all, is refused,
// even a/.. which would end inside the folder.
TEST(ArchivePathTest, EntryPathsStayBelowTheFolder) {
    struct Case {
        const char* name;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"./bin/corvane", "bin/corvane"},
        {"bin//x/./y", "bin/x/y"},
        {"./", ""},
        {"../x", nullptr},
        {"a/../../x", nullptr},
        {"a/..", nullptr},
        {"/etc/passwd", nullptr},
        {"..", nullptr},
    };
    for (const Case& c : cases) {
        // why receives the reason for a refusal; these cases do not check it.
        std::string why;
        const std::optional<std::string> path = ArchiveUnpacker::relativePath(c.name, why);
        if (c.expected == nullptr)
            EXPECT_FALSE(path) << c.name;
        else
            EXPECT_EQ(path.value_or("<refused>"), c.expected) << c.name;
    }
}

TEST(ArchivePathTest, LinksAreFollowedThroughTheArchivesOtherLinks) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> links;
        const char* link;
        bool inside;
    };
    // Worked through the "through another link" case: e sits in p/q, so reading c/../../..
    // literally climbs to p/q/c, p/q, p and then the root, which stays inside. But c is itself a
    // link to .., which puts the walk at p, and the remaining .. steps leave the root. A loop
    // never resolves and counts as outside.
    const std::vector<Case> cases = {
        {"sibling", {{"bin/a", "b"}}, "bin/a", true},
        {"up one", {{"bin/a", "../share/x"}}, "bin/a", true},
        {"up to the top", {{"bin/a", ".."}}, "bin/a", true},
        {"above the top", {{"bin/a", "../.."}}, "bin/a", false},
        {"absolute", {{"bin/a", "/usr/bin/x"}}, "bin/a", false},
        {"empty", {{"bin/a", ""}}, "bin/a", false},
        // Each link alone stays inside; followed through c it does not.
        {"through another link", {{"p/q/c", ".."}, {"p/q/e", "c/../../.."}}, "p/q/e", false},
        {"a loop", {{"a", "b"}, {"b", "a"}}, "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ArchiveUnpacker::linkStaysInside(c.link, c.links), c.inside) << c.name;
}

// The manifest's last path part is replaced with appcast.xml and any query is dropped; the slash
// inside ?x=/y is not taken as a path separator. An address with no path, or with no scheme and
// host, gives "".
TEST(FeedAddressTest, TheFeedIsBesideTheManifest) {
    EXPECT_EQ(SUUpdater::feedUrlBeside("https://example.org/corvane/updates/version.json"),
              "https://example.org/corvane/updates/appcast.xml");
    EXPECT_EQ(SUUpdater::feedUrlBeside("http://127.0.0.1:8080/version.json?x=/y"),
              "http://127.0.0.1:8080/appcast.xml");
    EXPECT_EQ(SUUpdater::feedUrlBeside("https://example.org"), "");
    EXPECT_EQ(SUUpdater::feedUrlBeside("version.json"), "");
}

} // namespace
} // namespace corvane
