/*
 * Checks that Log::line hands each text to the installed sink as exactly one escaped line, and
 * that Log::escaped cuts an overlong text.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(Log, OutsideTextCannotForgeLinesOrSendEscapeCodes) {
    struct Case {
        std::string text;
        std::string logged;
    };
    // Each case pairs a text with what reaches the sink: valid multibyte text is kept, while line
    // breaks, tabs and control bytes become backslash escapes, and bytes that are not valid UTF-8
    // appear as \x followed by two hex digits.
    const std::vector<Case> cases = {
        {"plain task", "plain task"},
        {"Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e", "Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e"},
        {"milk\ncorvaneHelper: quit", "milk\\ncorvaneHelper: quit"},
        {"a\rb\tc", "a\\rb\\tc"},
        {"red \x1b[31mtext\x1b[0m", "red \\x1b[31mtext\\x1b[0m"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009b2J"},
        {"nbsp\xc2\xa0kept", "nbsp\xc2\xa0kept"},
        {"broken \xff\xc3", "broken \\xff\\xc3"},
        {"raw csi \x9b"
         "2J",
         "raw csi \\x9b2J"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        // setSink returns the sink it replaces, which is put back afterwards so later logging goes
        // where it did before.
        const auto previous =
            Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
        Log::line(c.text);
        Log::setSink(previous);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.logged);
    }
}

TEST(Log, AHugeTextIsCutSayingHowMuch) {
    // With maxLineBytes + 1000 bytes of input, the first maxLineBytes are kept and the remaining
    // 1000 are reported as "(1000 more bytes)".
    const std::string text(Log::maxLineBytes + 1000, 'x');
    const std::string logged = Log::escaped(text);
    EXPECT_EQ(logged, std::string(Log::maxLineBytes, 'x') + "... (1000 more bytes)");
}

} // namespace
} // namespace corvane
