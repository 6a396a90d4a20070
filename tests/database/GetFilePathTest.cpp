/*
 * Tests GetFilePath::pathForFile, which builds the database path under XDG_DATA_HOME, or under
 * HOME/.local/share when that variable is unset, empty or relative. It creates any missing folders
 * with mode 0700 and never creates the file itself. ScopedEnv sets or unsets one environment
 * variable for a scope and restores the earlier value in its destructor, so the tests leave the
 * environment as they found it.
 */
#include "database/GetFilePath.h"

#include "tests/support/ChildProcess.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace corvane {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    // The old value is copied before setenv, because the pointer getenv returned may not survive a
    // later change to the environment.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        // A null value unsets the variable, which is how the tests express "unset".
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Records a test failure when stat fails but still returns the zeroed struct.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

TEST(GetFilePath, UsesXdgDataHomeAndMakesAPrivateFolder) {
    testing::TemporaryFolder home;
    const std::string dataHome = home.path() + "/data";
    ASSERT_EQ(mkdir(dataHome.c_str(), 0755), 0);
    ScopedEnv xdg("XDG_DATA_HOME", dataHome.c_str());
    const std::string path = GetFilePath::pathForFile();
    EXPECT_EQ(path, dataHome + "/corvane/Corvane.plist");
    const struct stat folder = statOf(dataHome + "/corvane");
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    // 07777 keeps the permission, setuid, setgid and sticky bits, so any extra bit would also fail
    // the check.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_FALSE(exists(path)) << "the file is never created here";
    // A second call finds the folder already there and must return the same path.
    EXPECT_EQ(GetFilePath::pathForFile(), path) << "an existing folder is fine";
}

// Unset, empty or relative XDG_DATA_HOME means ~/.local/share; missing
// parents are made too, private.
TEST(GetFilePath, FallsBackToHomeLocalShare) {
    // Each of the three values gets its own fresh home folder, so folders made in one pass cannot
    // help the next.
    for (const char* xdg : {static_cast<const char*>(nullptr), "", "relative/data"}) {
        testing::TemporaryFolder home;
        ScopedEnv homeEnv("HOME", home.path().c_str());
        ScopedEnv xdgEnv("XDG_DATA_HOME", xdg);
        const std::string path = GetFilePath::pathForFile();
        EXPECT_EQ(path, home.path() + "/.local/share/corvane/Corvane.plist");
        // The intermediate .local folder created on the way must be private too, not only the last
        // one.
        EXPECT_EQ(statOf(home.path() + "/.local").st_mode & 07777, 0700u);
        EXPECT_EQ(statOf(home.path() + "/.local/share/corvane").st_mode & 07777, 0700u);
        EXPECT_FALSE(exists(path));
    }
}

} // namespace
} // namespace corvane
