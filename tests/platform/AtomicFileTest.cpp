/*
 * Checks AtomicFile::write, which puts a file's whole contents under a name in a folder and
 * returns a Result carrying ok(), an error with an errno code and message, nameTaken, inPlace and
 * the file's stat info. The tests inspect the folder afterwards: the file's contents, the folder's
 * listing and the file's mode, inode and timestamps.
 */
#include "platform/AtomicFile.h"

#include "tests/support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace corvane {
namespace {

using testing::TemporaryFolder;

// Reads the whole file in binary so the bytes come back unchanged; a missing file gives an empty
// string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Sorted names in the folder, so a leftover temporary file would appear as an extra entry.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicFile, ReplacesWholeWithAPrivateFileAndLeavesNoTemporaryFile) {
    // Both durability modes must give the same result.
    for (const Durability durability : {Durability::Fast, Durability::Fsync}) {
        TemporaryFolder folder;
        ASSERT_TRUE(AtomicFile::write(folder.path(), "a.txt", "old", durability).ok());
        const AtomicFile::Result result = AtomicFile::write(
            folder.path(), "a.txt", "new text", durability, Replace::Existing, Stamp::Exact);
        ASSERT_TRUE(result.ok()) << result.error->message();
        EXPECT_EQ(contents(folder.path() + "/a.txt"), "new text");
        EXPECT_EQ(names(folder.path()), std::vector<std::string>{"a.txt"});
        struct stat info {};
        ASSERT_EQ(::stat((folder.path() + "/a.txt").c_str(), &info), 0);
        // Mode bits 0600 give read and write to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The stamp is the file's as it stands after the rename, ctime too:
        // a reader comparing stamps must not take our own write for another's.
        EXPECT_EQ(result.info.st_ino, info.st_ino);
        EXPECT_EQ(result.info.st_ctim.tv_sec, info.st_ctim.tv_sec);
        EXPECT_EQ(result.info.st_ctim.tv_nsec, info.st_ctim.tv_nsec);
        EXPECT_EQ(result.info.st_mtim.tv_nsec, info.st_mtim.tv_nsec);
    }
}

TEST(AtomicFile, NeverReplaceLeavesAFileMadeMeanwhile) {
    TemporaryFolder folder;
    ASSERT_TRUE(AtomicFile::write(folder.path(), "b.ics", "theirs", Durability::Fast).ok());
    const AtomicFile::Result result =
        AtomicFile::write(folder.path(), "b.ics", "ours", Durability::Fast, Replace::Never);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(result.nameTaken);
    EXPECT_EQ(contents(folder.path() + "/b.ics"), "theirs");
    EXPECT_EQ(names(folder.path()), std::vector<std::string>{"b.ics"});
}

TEST(AtomicFile, AMissingFolderIsAnErrorNamingIt) {
    TemporaryFolder folder;
    const std::string missing = folder.path() + "/nowhere";
    const AtomicFile::Result result = AtomicFile::write(missing, "c", "x", Durability::Fsync);
    // A missing folder fails before anything is written, so inPlace stays false and the error
    // holds ENOENT with the folder's path in its message.
    EXPECT_FALSE(result.inPlace);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, ENOENT);
    EXPECT_EQ(result.error->message(),
              "cannot create a temporary file in " + missing + ": No such file or directory");
}

} // namespace
} // namespace corvane
