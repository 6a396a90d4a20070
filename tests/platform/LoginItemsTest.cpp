/*
 * Tests LoginItems, which manages .desktop entries in an autostart folder. resolve reads the
 * program an entry starts from its Exec line, and a LoginItems object on a folder lists, finds,
 * adds and removes entries by that resolved program. contains and remove compare the resolved path
 * exactly, so another copy of the helper at a different path counts as a different item. Adding
 * never overwrites an existing file and picks a new file name instead.
 */
#include "platform/LoginItems.h"

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// The space in this path means an Exec line naming it must quote it to resolve whole.
const std::string agent = "/opt/corvane prefix/libexec/corvane/corvaneHelper";

// Writes an entry with the required header lines, then the given keys, which therefore fall inside
// the [Desktop Entry] group.
void writeEntry(const std::string& path, const std::string& body) {
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=x\n" << body;
}

TEST(LoginItemsResolve, ExecLinesResolveToTheirProgram) {
    struct Case {
        const char* entry;
        const char* program;
    } cases[] = {
        {"[Desktop Entry]\nExec=/usr/bin/thing --flag %U\n", "/usr/bin/thing"},
        {"[Desktop Entry]\nExec=\"/opt/with space/bin/x\" -a\n", "/opt/with space/bin/x"},
        {"[Desktop Entry]\nExec=\"/opt/a\\\"b\"\n", "/opt/a\"b"},
        {"[Desktop Entry]\nExec = /usr/bin/spaced \n", "/usr/bin/spaced"},
        // Names looked up in PATH, hidden or switched-off entries start nothing we know.
        {"[Desktop Entry]\nExec=thing\n", ""},
        {"[Desktop Entry]\nExec=/usr/bin/thing\nHidden=true\n", ""},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=/usr/bin/thing\n", ""},
        // Another group's Exec is an action, not the entry's program.
        {"[Desktop Action new]\nExec=/usr/bin/other\n", ""},
        {"[Desktop Entry]\nExec=\"/unterminated\n", ""},
    };
    // resolve returns an empty string when the entry starts no program it can name by absolute
    // path.
    for (const Case& c : cases)
        EXPECT_EQ(LoginItems::resolve(c.entry), c.program) << c.entry;
}

// Each test gets its own temporary home; folder() is the autostart folder inside it and is not
// created in advance.
class LoginItemsTest : public ::testing::Test {
  protected:
    std::string folder() const { return home_.path() + "/config/autostart"; }
    testing::TemporaryFolder home_;
};

TEST_F(LoginItemsTest, AddingMakesTheFolderAndWritesOneItemThatResolvesToTheAgent) {
    LoginItems items(folder());
    EXPECT_FALSE(items.contains(agent));
    EXPECT_EQ(items.add(agent, "corvaneHelper"), LoginItems::Added::Added);
    EXPECT_TRUE(std::filesystem::exists(folder() + "/corvaneHelper.desktop"));
    EXPECT_TRUE(items.contains(agent));
    // Adding again adds nothing: the user's session would start two agents.
    EXPECT_EQ(items.add(agent, "corvaneHelper"), LoginItems::Added::AlreadyThere);
    EXPECT_EQ(items.items().size(), 1u);
}

TEST_F(LoginItemsTest, AnotherCopyOfTheAgentKeepsItsFileAndIsNotTheAgent) {
    std::filesystem::create_directories(folder());
    writeEntry(folder() + "/corvaneHelper.desktop",
               "Exec=/home/u/.local/libexec/corvane/corvaneHelper\n");
    LoginItems items(folder());
    EXPECT_FALSE(items.contains(agent));
    // corvaneHelper.desktop is taken by the other copy, so the new item is written as
    // corvaneHelper-2.desktop instead of replacing it.
    EXPECT_EQ(items.add(agent, "corvaneHelper"), LoginItems::Added::Added);
    EXPECT_TRUE(std::filesystem::exists(folder() + "/corvaneHelper-2.desktop"));
    EXPECT_TRUE(items.contains(agent));
    EXPECT_TRUE(items.contains("/home/u/.local/libexec/corvane/corvaneHelper"));
}

TEST_F(LoginItemsTest, RemovingDeletesEveryItemOfTheAgentAndNothingElse) {
    std::filesystem::create_directories(folder());
    writeEntry(folder() + "/a.desktop", "Exec=\"" + agent + "\"\n");
    writeEntry(folder() + "/b.desktop", "Exec=\"" + agent + "\" --quiet\n");
    writeEntry(folder() + "/other-copy.desktop", "Exec=/usr/libexec/corvane/corvaneHelper\n");
    writeEntry(folder() + "/editor.desktop", "Exec=/usr/bin/editor\n");
    std::ofstream(folder() + "/notes.txt") << "Exec=" << agent;
    LoginItems items(folder());
    // Only a.desktop and b.desktop resolve to agent; arguments after the quoted program don't
    // change that, and notes.txt is not an entry even though it has an Exec line.
    EXPECT_EQ(items.remove(agent), 2);
    EXPECT_FALSE(items.contains(agent));
    // other-copy and editor remain; notes.txt is not counted as an item.
    EXPECT_EQ(items.items().size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(folder() + "/notes.txt"));
    // A second removal finds nothing left to delete.
    EXPECT_EQ(items.remove(agent), 0);
}

TEST_F(LoginItemsTest, AMissingFolderHoldsNoItems) {
    // A folder that doesn't exist gives no items and removes nothing, without failing.
    LoginItems items(folder());
    EXPECT_TRUE(items.items().empty());
    EXPECT_EQ(items.remove(agent), 0);
}

} // namespace
} // namespace corvane
