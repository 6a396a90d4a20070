/*
 * Tests ProgramDatabase, whose read returns a shared parsed tree and whose update runs a callback
 * on the tree and writes the result under a lock file next to the database. Helpers read and write
 * raw file text, read mode bits, list a folder's names sorted, and parse a file. The fixture sends
 * log lines into logged for each test and restores the earlier sink afterwards, so tests check
 * both the outcome and the messages. The cases cover missing, corrupt and unreadable files,
 * declined and failed writes, reuse of the parsed tree, changes by other writers, lock timeouts
 * and reading under the lock.
 */
#include "database/ProgramDatabase.h"

#include "database/DatabaseLock.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "tests/database/PythonScript.h"
#include "tests/database/ValuePrinter.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

// A missing file gives empty text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// When stat fails the struct stays zeroed, so the mode reads as 0 and the check fails.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A folder that cannot be opened gives an empty list; names are sorted so they compare with a
// fixed vector.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (dir != nullptr)
        closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// A parse failure is recorded with the parser's error, and the value is returned anyway.
Value parsedFile(const std::string& path) {
    PropertyList::Parsed parsed = PropertyList::parse(fileText(path));
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    return parsed.value;
}

// The callback captures copies of key and value, so it can run after the arguments are gone; it
// always accepts the change.
std::function<bool(Value&)> setting(std::string key, Value value) {
    return [key, value](Value& root) {
        root.dict()->set(key, value);
        return true;
    };
}

class ProgramDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousSink_ = Log::setSink([this](std::string_view line) { logged.emplace_back(line); });
    }
    void TearDown() override { Log::setSink(previousSink_); }

    bool loggedWith(const std::string& part) const {
        return std::any_of(logged.begin(), logged.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    testing::TemporaryFolder folder;
    const std::string path = folder.path() + "/Corvane.plist";
    std::vector<std::string> logged;

  private:
    Log::Sink previousSink_;
};

// An agent started before the panel ever ran reads and tries to write many
// times; one line says why nothing happens.
TEST_F(ProgramDatabaseTest, MissingFileReadsAsEmptyAndIsLoggedOnce) {
    // Across two reads and a refused update there must be just one log line, naming the path and
    // the reason.
    ProgramDatabase db(path);
    EXPECT_EQ(*db.read(), Value(Dict{}));
    EXPECT_FALSE(db.update(setting("lists", Dict{})));
    EXPECT_EQ(*db.read(), Value(Dict{}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(path), std::string::npos);
    EXPECT_NE(logged[0].find("does not exist"), std::string::npos);
}

TEST_F(ProgramDatabaseTest, SkipNeverCreatesTheDatabaseCreateDoes) {
    ProgramDatabase db(path);
    EXPECT_FALSE(db.update(setting("lists", Dict{})));
    // A refused update must create neither the database nor its lock file.
    EXPECT_TRUE(namesIn(folder.path()).empty()) << "neither the file nor its lock file";

    // WhenMissing::Create makes the file, and both it and the lock file get mode 0600.
    EXPECT_TRUE(db.update(setting("sync_interval", 30), WhenMissing::Create));
    EXPECT_EQ(parsedFile(path), Value(Dict{{"sync_interval", 30}}));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(db.lockPath()), 0600u);

    EXPECT_TRUE(db.update(setting("auth_token", "tok")));
    EXPECT_EQ(parsedFile(path), Value(Dict{{"auth_token", "tok"}, {"sync_interval", 30}}));
    // Afterwards the folder holds exactly the database and its lock file, with no temporary file
    // left over.
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{"Corvane.plist", "Corvane.plist.lock"}));
}

TEST_F(ProgramDatabaseTest, DeclinedChangeWritesNothing) {
    writeFile(path, PropertyList::serialize(Dict{{"a", 1}}).text);
    struct stat before {};
    stat(path.c_str(), &before);
    ProgramDatabase db(path);
    // The callback changes the tree and then returns false, so nothing is written; the unchanged
    // inode shows the file was not replaced.
    EXPECT_FALSE(db.update([](Value& root) {
        root.dict()->set("a", 2);
        return false;
    }));
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 1}}));
}

// The file is rewritten with 0600 whatever mode the old one had: it holds
// the user's token.
TEST_F(ProgramDatabaseTest, WrittenFileIsPrivate) {
    writeFile(path, PropertyList::serialize(Dict{}).text);
    // A file left readable by others, mode 0644, must come back as 0600 after the update.
    chmod(path.c_str(), 0644);
    ProgramDatabase db(path);
    ASSERT_TRUE(db.update(setting("auth_token", "secret")));
    EXPECT_EQ(modeOf(path), 0600u);
}

struct CorruptCase {
    const char* name;
    std::string content;
    const char* reason;
};

// The cut-short case keeps the first 200 characters of a real file, so it begins like a valid
// property list.
const CorruptCase corruptCases[] = {
    {"not a property list", "auth_token=abc\n", "not well-formed XML"},
    {"cut short", PropertyList::serialize(Dict{{"auth_token", "abc"}}).text.substr(0, 200),
     "not well-formed XML"},
    {"empty file", "", "not well-formed XML"},
    {"root is an array", PropertyList::serialize(Array{"a"}).text, "root is array"},
};

TEST_F(ProgramDatabaseTest, CorruptFileReadsAsEmptyAndIsLogged) {
    for (const CorruptCase& c : corruptCases) {
        writeFile(path, c.content);
        logged.clear();
        ProgramDatabase db(path);
        // Reading twice must still log only once for the same object.
        EXPECT_EQ(*db.read(), Value(Dict{})) << c.name;
        EXPECT_EQ(*db.read(), Value(Dict{})) << c.name;
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_NE(logged[0].find(path), std::string::npos) << logged[0];
        EXPECT_NE(logged[0].find(c.reason), std::string::npos) << logged[0];
    }
}

// A corrupt file may still hold the token and pending changes: the agent
// leaves it alone, the panel keeps it aside and starts afresh.
TEST_F(ProgramDatabaseTest, CorruptFileIsNeverOverwritten) {
    for (const CorruptCase& c : corruptCases) {
        testing::TemporaryFolder own;
        const std::string file = own.path() + "/Corvane.plist";
        writeFile(file, c.content);
        ProgramDatabase db(file);
        logged.clear();
        // The default update refuses and leaves the bytes untouched; the Create update that
        // follows moves the file aside and starts from an empty dictionary.
        EXPECT_FALSE(db.update(setting("lists", Dict{}))) << c.name;
        EXPECT_EQ(fileText(file), c.content) << c.name;
        EXPECT_TRUE(loggedWith("left as it is")) << c.name;

        EXPECT_TRUE(db.update(setting("sync_interval", 30), WhenMissing::Create)) << c.name;
        EXPECT_EQ(parsedFile(file), Value(Dict{{"sync_interval", 30}})) << c.name;
        std::string aside;
        // The aside file is found by its prefix alone, since the shown code fixes nothing after
        // the dash.
        for (const std::string& name : namesIn(own.path()))
            if (name.rfind("Corvane.plist.corrupt-", 0) == 0)
                aside = own.path() + "/" + name;
        ASSERT_FALSE(aside.empty()) << c.name;
        EXPECT_EQ(fileText(aside), c.content) << c.name;
        EXPECT_TRUE(loggedWith("moved it aside to " + aside)) << c.name;
    }
}

// A folder or a FIFO where the file belongs cannot be read, and must not
// hang the reader (these also hold when the tests run as root, where file
// modes do not stop reading).
TEST_F(ProgramDatabaseTest, UnreadableFileReadsAsEmptyAndIsNotReplaced) {
    // The unary plus turns both lambdas into plain function pointers of one type, so they fit in
    // one initializer list.
    for (const auto make : {+[](const char* p) { return mkdir(p, 0700); },
                            +[](const char* p) { return mkfifo(p, 0600); }}) {
        testing::TemporaryFolder own;
        const std::string file = own.path() + "/Corvane.plist";
        ASSERT_EQ(make(file.c_str()), 0);
        ProgramDatabase db(file);
        logged.clear();
        EXPECT_EQ(*db.read(), Value(Dict{}));
        EXPECT_TRUE(loggedWith("not a regular file"));
        logged.clear();
        // Even WhenMissing::Create must refuse to replace a folder or a FIFO.
        EXPECT_FALSE(db.update(setting("a", 1), WhenMissing::Create));
        EXPECT_TRUE(loggedWith("the change is not written"));
    }
}

TEST_F(ProgramDatabaseTest, UnwritableValueLeavesTheFileAsItWas) {
    const std::string before = PropertyList::serialize(Dict{{"auth_token", "tok"}}).text;
    writeFile(path, before);
    ProgramDatabase db(path);
    // The control byte comes after four letters, hence offset 4 in the log line; a null Value is
    // refused as well.
    EXPECT_FALSE(db.update(setting("task_name", "bell\x07")));
    EXPECT_EQ(fileText(path), before);
    EXPECT_TRUE(loggedWith("cannot hold byte 0x07 at offset 4 of the text at task_name"));
    EXPECT_FALSE(db.update(setting("list_uid", Value())));
    EXPECT_EQ(fileText(path), before);
    // The tree kept for reads must not keep the refused change.
    EXPECT_EQ(*db.read(), Value(Dict{{"auth_token", "tok"}})) << "not what the failed write held";
}

// A write that fails half-way (here: the file size limit) keeps the old file
// and leaves no temporary file behind. Works as root too.
TEST_F(ProgramDatabaseTest, FailedWriteKeepsTheOldFile) {
    const std::string before = PropertyList::serialize(Dict{{"auth_token", "tok"}}).text;
    writeFile(path, before);
    ProgramDatabase db(path);
    // With SIGXFSZ ignored, going over the size limit makes the write fail with an error instead
    // of killing the process. The 1024-byte limit is far below the 4096-character value, and both
    // settings are restored right after the update.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previousLimit{};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = db.update(setting("lists", std::string(4096, 'x')));
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(fileText(path), before);
    EXPECT_EQ(*db.read(), Value(Dict{{"auth_token", "tok"}}));
    EXPECT_TRUE(loggedWith("the file is unchanged"));
    // No temporary file is left beside the database after the failed write.
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{"Corvane.plist", "Corvane.plist.lock"}));
}

// A write changes the tree the last read gave only when no one holds it any
// more; whoever holds a read keeps the version it read.
TEST_F(ProgramDatabaseTest, UpdateChangesOnlyTheTreeNoOneHolds) {
    writeFile(path, PropertyList::serialize(Dict{{"a", 1}}).text);
    ProgramDatabase db(path);
    // Only a raw pointer is kept, so no one holds the tree and the update may change it in place.
    const Value* unheld = db.read().get();
    ASSERT_TRUE(db.update(setting("a", 2)));
    EXPECT_EQ(db.read().get(), unheld) << "changed in place, not copied";
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 2}}));

    // Here a shared_ptr is held, so the update must build a new tree and leave this one as it was.
    const std::shared_ptr<const Value> held = db.read();
    ASSERT_TRUE(db.update(setting("a", 3)));
    EXPECT_EQ(*held, Value(Dict{{"a", 2}}));
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 3}}));
    EXPECT_EQ(parsedFile(path), Value(Dict{{"a", 3}}));

    // Declined without a change: still the same tree, not parsed again.
    const Value* beforeDecline = db.read().get();
    // The callback changes nothing and returns false, since "a" exists.
    EXPECT_FALSE(db.update([](Value& root) { return root.get("a") == nullptr; }));
    EXPECT_EQ(db.read().get(), beforeDecline);

    // Declined half-way, in place: the next read shows the file again.
    EXPECT_FALSE(db.update([](Value& root) {
        root.dict()->set("a", 4);
        root.dict()->set("b", 5);
        return false;
    }));
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 3}}));
    EXPECT_EQ(*held, Value(Dict{{"a", 2}}));
}

TEST_F(ProgramDatabaseTest, UnchangedFileIsNotParsedAgain) {
    writeFile(path, PropertyList::serialize(Dict{{"a", 1}}).text);
    ProgramDatabase db(path);
    const auto first = db.read();
    // The second read returns the same tree object as the first.
    EXPECT_EQ(db.read().get(), first.get());
}

TEST_F(ProgramDatabaseTest, WritesByOthersAreSeen) {
    writeFile(path, PropertyList::serialize(Dict{{"a", 1}}).text);
    ProgramDatabase db(path);
    ProgramDatabase other(path);
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 1}}));

    // A second object on the same file stands in for another process; its write must show in db's
    // next read.
    ASSERT_TRUE(other.update(setting("b", 2)));
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 1}, {"b", 2}}));

    // plistlib writing the file in place: same inode, new size and time.
    const auto python = testing::runPython(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
d['c.dotted@host.example'] = 'über'
with open(sys.argv[1], 'r+b') as f:
    f.truncate(0)
    plistlib.dump(d, f)
)",
                                           {path});
    ASSERT_EQ(python.exitCode, 0);
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 1}, {"b", 2}, {"c.dotted@host.example", "über"}}));

    // The update starts from that file, not from what this object read first.
    ASSERT_TRUE(other.update(setting("d", 4)));
    EXPECT_EQ(*db.read(),
              Value(Dict{{"a", 1}, {"b", 2}, {"c.dotted@host.example", "über"}, {"d", 4}}));
}

TEST_F(ProgramDatabaseTest, LockHeldByAnotherProgramTimesOut) {
    writeFile(path, PropertyList::serialize(Dict{}).text);
    ProgramDatabase db(path);
    std::string error;
    // flock locks belong to the open file, so a second open conflicts even
    // within this process.
    auto held = DatabaseLock::acquire(db.lockPath(), std::chrono::milliseconds(0), error);
    ASSERT_TRUE(held) << error;
    // With a 100 ms timeout the update gives up, logs, and leaves the file as it was.
    db.setLockTimeout(std::chrono::milliseconds(100));
    EXPECT_FALSE(db.update(setting("a", 1)));
    EXPECT_TRUE(loggedWith("Cannot lock the program database"));
    EXPECT_EQ(parsedFile(path), Value(Dict{}));
    // Releasing the lock lets the same update go through.
    held.reset();
    EXPECT_TRUE(db.update(setting("a", 1)));
}

// A writer that holds the lock while it changes the file: an update that
// waited for the lock must start from that writer's result.
TEST_F(ProgramDatabaseTest, UpdateReadsUnderTheLock) {
    writeFile(path, PropertyList::serialize(Dict{{"a", 1}}).text);
    ProgramDatabase db(path);
    EXPECT_EQ(*db.read(), Value(Dict{{"a", 1}}));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    // The child takes the lock, reads, tells the parent it is ready, waits, writes the file
    // directly and exits, which releases the lock.
    if (child == 0) {
        std::string error;
        auto lock = DatabaseLock::acquire(db.lockPath(), std::chrono::seconds(5), error);
        ProgramDatabase mine(path);
        Value root = *mine.read();
        (void)write(ready[1], "x", 1);
        usleep(300 * 1000); // the parent's update comes in now
        root.dict()->set("child", 1);
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << PropertyList::serialize(root).text;
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The parent's update waits for the child's lock and must then read the child's result, so all
    // three keys end up in the file.
    EXPECT_TRUE(db.update(setting("parent", 2)));
    int status = 0;
    // Reaps the child so its write is finished before the file is checked.
    waitpid(child, &status, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(parsedFile(path), Value(Dict{{"a", 1}, {"child", 1}, {"parent", 2}}));
}

} // namespace
} // namespace corvane
