/*
 * Two forked writer processes each make a run of read-modify-write updates to one database file
 * through ProgramDatabase, while the parent keeps parsing the file. A pipe holds both children
 * until the parent writes two bytes, so they start together. Each writer sets its own numbered
 * keys, raises its counter, and checks that the file still parses, reporting any failure through
 * its exit code. The parent then requires that no read saw a broken file, that one read caught
 * both writers part-way, and that every key and both counters survived. Python's plistlib repeats
 * the final check independently.
 */
#include "database/ProgramDatabase.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "tests/database/PythonScript.h"
#include "tests/database/ValuePrinter.h"
#include "tests/support/ChildProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

// The Python check at the end writes 500 out as a literal, so both must change together.
constexpr int writesPerProcess = 500;

// Distinct nonzero exit codes tell the parent which step in a writer failed.
enum WriterExit { Finished = 0, UpdateFailed = 2, InvalidAfterWrite = 3 };

// Returns nullopt when the text does not parse or the root is not a dictionary, so a file read
// half-written counts as invalid.
std::optional<Value> parseFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    PropertyList::Parsed parsed = PropertyList::parse(text.str());
    if (!parsed.ok() || !parsed.value.isDict())
        return std::nullopt;
    return std::move(parsed.value);
}

// A missing counter or one that is not an integer counts as 0, so a writer's first update stores
// 1.
std::int64_t counter(const Value& root, const std::string& name) {
    std::int64_t n = 0;
    const Value* v = root.get("counter_" + name);
    return v != nullptr && v->toInteger(n) ? n : 0;
}

// One writer process: read-modify-writes of its own keys, each followed by
// a check that the file on disk is a whole property list.
[[noreturn]] void runWriter(const std::string& path, const std::string& name, int startFd) {
    char go = 0;
    // Each child consumes one of the two bytes the parent writes, and blocks until then.
    if (read(startFd, &go, 1) != 1)
        _exit(UpdateFailed);
    // Each child opens its own ProgramDatabase after the fork, so the children share only the file
    // and its lock.
    ProgramDatabase db(path);
    for (int i = 0; i < writesPerProcess; ++i) {
        const bool written = db.update([&](Value& root) {
            root.dict()->set(name + "_" + std::to_string(i), i);
            // The counter reaches 500 only if every update starts from the file as the other
            // writer left it; a lost update leaves it short.
            root.dict()->set("counter_" + name, counter(root, name) + 1);
            return true;
        });
        if (!written)
            _exit(UpdateFailed);
        // Parses the file on disk after every update, so a broken write is caught in the writer as
        // well as by the parent.
        if (!parseFile(path))
            _exit(InvalidAfterWrite);
        usleep(100); // writers in real life do other work between changes
    }
    _exit(Finished);
}

TEST(ConcurrentUpdate, TwoProcessesLoseNothing) {
    testing::TemporaryFolder folder;
    const std::string path = folder.path() + "/Corvane.plist";
    std::vector<std::string> logged;
    // Log lines go into logged for the test's run; the previous sink is put back once both writers
    // have been reaped.
    const Log::Sink previous =
        Log::setSink([&logged](std::string_view line) { logged.emplace_back(line); });
    // The file is created up front with an empty dictionary, because the writers use the default
    // update, which declines when the file is missing.
    ASSERT_TRUE(ProgramDatabase(path).update([](Value&) { return true; }, WhenMissing::Create));

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers;
    // runWriter never returns, so only the parent reaches push_back and records the child's pid.
    for (const char* name : {"agent", "panel"}) {
        const pid_t pid = fork();
        if (pid == 0)
            runWriter(path, name, start[0]);
        writers.push_back(pid);
    }
    ASSERT_EQ(write(start[1], "gg", 2), 2);

    // A third reader watches the file while both write.
    int reads = 0;
    int invalidReads = 0;
    bool sawBothMidway = false;
    int running = 2;
    std::vector<int> statuses;
    // Polls without blocking: parses the file, then reaps any finished writer with WNOHANG, and
    // stops once both are reaped.
    while (running > 0) {
        if (const auto root = parseFile(path)) {
            const auto a = counter(*root, "agent");
            const auto p = counter(*root, "panel");
            // Set only when one read shows both counters strictly between 0 and 500, which means
            // the two writers' updates interleaved.
            sawBothMidway |= a > 0 && a < writesPerProcess && p > 0 && p < writesPerProcess;
        } else {
            ++invalidReads;
        }
        ++reads;
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            --running;
            statuses.push_back(status);
        }
    }
    close(start[0]);
    close(start[1]);
    Log::setSink(previous);

    for (int status : statuses) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), Finished);
    }
    EXPECT_EQ(invalidReads, 0) << "of " << reads << " reads";
    EXPECT_TRUE(sawBothMidway) << "the two writers never ran at the same time";
    const auto root = parseFile(path);
    ASSERT_TRUE(root);
    for (const std::string name : {"agent", "panel"}) {
        EXPECT_EQ(counter(*root, name), writesPerProcess) << name;
        for (int i = 0; i < writesPerProcess; ++i) {
            const Value* v = root->get(name + "_" + std::to_string(i));
            if (v == nullptr || *v != Value(i)) {
                ADD_FAILURE() << name << "_" << i << " was lost";
                break;
            }
        }
    }
    // Two writers times 500 numbered keys plus two counters gives 1002 entries, so nothing else
    // was added.
    EXPECT_EQ(root->dict()->size(), static_cast<std::size_t>(2 * writesPerProcess + 2));

    // plistlib reads the file as another program would, checking the counters and every numbered
    // key.
    const auto python = testing::runPython(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
for name in ('agent', 'panel'):
    assert d['counter_' + name] == 500
    assert all(d['%s_%d' % (name, i)] == i for i in range(500))
)",
                                           {path});
    EXPECT_EQ(python.exitCode, 0);
}

} // namespace
} // namespace corvane
