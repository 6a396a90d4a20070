/*
 * Checks CommandLine::answer against a table of argument lists. No arguments gives no status and
 * no output. --help, -h and --version print to out and give status 0. Any other argument, a second
 * argument, or a lone dash gives status 2 with a message on err.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace corvane {
namespace {

TEST(CommandLine, AnswersHelpAndVersionAndRefusesAnythingElse) {
    const ProgramDescription program{"corvaneHelper", "1.2.3", "Usage: corvaneHelper\n"};
    struct Case {
        std::vector<const char*> arguments;
        std::optional<int> status;
        const char* out;
        const char* errContains;
    };
    const Case cases[] = {
        {{}, std::nullopt, "", ""},
        {{"--help"}, 0, "Usage: corvaneHelper\n", ""},
        {{"-h"}, 0, "Usage: corvaneHelper\n", ""},
        {{"--version"}, 0, "corvaneHelper 1.2.3\n", ""},
        {{"--verbose"}, 2, "", "(given: --verbose)"},
        {{"--help", "--version"}, 2, "", "(given: --help --version)"},
        {{"--version", "x"}, 2, "", "Try 'corvaneHelper --help'."},
        {{"-"}, 2, "", "(given: -)"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"corvaneHelper"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::ostringstream out;
        std::ostringstream err;
        const auto status =
            CommandLine::answer(static_cast<int>(argv.size()), argv.data(), program, out, err);
        const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
        EXPECT_EQ(status, c.status) << label;
        EXPECT_EQ(out.str(), c.out) << label;
        // find of an empty fragment always succeeds at position 0, so cases with "" check nothing
        // here.
        EXPECT_NE(err.str().find(c.errContains), std::string::npos) << label << ": " << err.str();
        // Only usage errors, with status 2, may write to err.
        if (c.status != 2) {
            EXPECT_EQ(err.str(), "") << label;
        }
    }
}

} // namespace
} // namespace corvane
