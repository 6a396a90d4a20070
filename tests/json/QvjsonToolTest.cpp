/*
 * Runs the qvjson program as a child process through /bin/sh, with standard input redirected from
 * a file and both output streams captured to files. The tests pin its contract: exit 0 with the
 * rewritten compact JSON plus a newline, exit 1 with one stderr line per trace entry (innermost
 * first, prefixed by the input's name), and exit 2 with usage text for an unknown option.
 */
#include "tests/support/ChildProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace corvane {
namespace {

using testing::ChildProcess;
using testing::TemporaryFolder;

// exitCode stays -1 when the child did not exit normally or the wait timed out.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs "qvjson <arguments>" through the shell, standard input from a file
// holding input, and collects both output streams.
ToolRun runTool(const TemporaryFolder& folder, const std::string& arguments,
                const std::string& input) {
    // The input file is overwritten on each run, so cases sharing a folder never see earlier
    // input.
    const std::string in = folder.path() + "/in.json";
    std::ofstream(in, std::ios::binary) << input;
    // exec replaces the shell with qvjson, so the status waited on is the tool's own. Paths are
    // single-quoted so they stay one word, while arguments are spliced in bare so the shell splits
    // them into separate options.
    const std::string command = "exec '" + testing::binDir() + "/qvjson' " + arguments + " <'" +
                                in + "' >'" + folder.path() + "/out' 2>'" + folder.path() + "/err'";
    ChildProcess child({"/bin/sh", "-c", command});
    ToolRun run;
    // Waits up to 30 s. WIFEXITED rules out death by a signal before the exit code is read.
    const std::optional<int> status = child.wait(std::chrono::seconds(30));
    if (status && WIFEXITED(*status))
        run.exitCode = WEXITSTATUS(*status);
    run.out = slurp(folder.path() + "/out");
    run.err = slurp(folder.path() + "/err");
    return run;
}

// For example, in the first row the surrounding spaces are dropped, 2.50 becomes 2.5, a is written
// before b, and a newline is appended. "-" reads standard input like no argument, and --max-depth
// 0 lets 2000 levels through.
TEST(QvjsonTool, WritesValidInputBackAndExitsZero) {
    TemporaryFolder folder;
    struct Case {
        std::string arguments;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {"", " {\"b\": [1, 2.50], \"a\": \"x\"} ", "{\"a\":\"x\",\"b\":[1,2.5]}\n"},
        {"-", "[true]", "[true]\n"},
        {"--pretty --sort-keys", "{\"b\":[1],\"a\":{}}",
         "{\n  \"a\" : {},\n  \"b\" : [\n    1\n  ]\n}\n"},
        {"--fragment", "\"\\u00e9\"", "\"\xC3\xA9\"\n"},
        {"--max-depth 0", std::string(2000, '[') + std::string(2000, ']'),
         std::string(2000, '[') + std::string(2000, ']') + "\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(folder, c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.arguments;
        EXPECT_EQ(run.err, "") << c.arguments;
    }
}

// Each trace entry prints as "<name>: code N: message", using <stdin> as the name when reading
// standard input, and nothing goes to stdout.
TEST(QvjsonTool, PrintsTheTraceInnermostFirstAndExitsOne) {
    TemporaryFolder folder;
    struct Case {
        std::string arguments;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {"", "{\"a\": [1, tru]}",
         "<stdin>: code 3: Expected 'true'\n"
         "<stdin>: code 3: Expected value while parsing array\n"
         "<stdin>: code 3: Object value expected for key: a\n"},
        {"", "12", "<stdin>: code 4: Valid fragment, but not JSON\n"},
        {"", "", "<stdin>: code 11: Unexpected end of string\n"},
        {"--max-depth 1", "[[1]]",
         "<stdin>: code 7: Nested too deep\n<stdin>: code 3: Expected value while parsing array\n"},
        {"", "[\"\xFF\"]",
         "<stdin>: code 3: Invalid UTF-8 in string at byte '0xff'\n"
         "<stdin>: code 3: Expected value while parsing array\n"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(folder, c.arguments, c.input);
        EXPECT_EQ(run.exitCode, 1) << c.input;
        EXPECT_EQ(run.out, "") << c.input;
        EXPECT_EQ(run.err, c.err) << c.input;
    }
}

// A path argument is read instead of standard input, which is ignored, and errors are prefixed
// with that path. A missing file and a directory both exit 1 with a reason on stderr.
TEST(QvjsonTool, ReadsANamedFile) {
    TemporaryFolder folder;
    const std::string path = folder.path() + "/reply.json";
    std::ofstream(path) << "{\"rsp\":{\"stat\":\"ok\"}}";
    ToolRun run = runTool(folder, "'" + path + "'", "ignored");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "{\"rsp\":{\"stat\":\"ok\"}}\n");

    std::ofstream(path) << "[1 2]";
    run = runTool(folder, "'" + path + "'", "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, path + ": code 3: Expected ',' or ']' after array element\n");

    // Unreadable input is a clear failure, not a crash.
    run = runTool(folder, "'" + folder.path() + "/missing.json'", "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
    run = runTool(folder, "'" + folder.path() + "'", "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
}

// An unknown option exits 2, unlike the 1 used for bad input.
TEST(QvjsonTool, BadUsageExitsTwo) {
    TemporaryFolder folder;
    const ToolRun run = runTool(folder, "--frobnicate", "[]");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("usage: qvjson"), std::string::npos);
}

} // namespace
} // namespace corvane
