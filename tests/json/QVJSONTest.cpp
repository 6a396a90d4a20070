/*
 * Tests the QVJSON facade. The out-parameter receives the outermost error of a failure, and
 * errorTrace keeps every level, innermost first, until the next failure. The settings maxDepth,
 * sortKeys and humanReadable act on both parsing and writing. The one-shot free functions log one
 * line per failure holding the whole trace, and describeError keeps a message on one line by
 * escaping control characters.
 */
#include "json/QVJSON.h"

#include "JsonTestSupport.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(QVJSON, HandsTheMostGeneralErrorToTheCaller) {
    QVJSON json;
    QVJsonError error{0, ""};
    // "tru" fails inside the array: the trace holds the literal error and then the array error,
    // and the caller gets the last, most general one.
    EXPECT_FALSE(json.objectWithString("[1, tru]", &error).has_value());
    EXPECT_EQ(error, (QVJsonError{3, "Expected value while parsing array"}));
    EXPECT_EQ(json.errorTrace(), (std::vector<QVJsonError>{
                                     {3, "Expected 'true'"},
                                     {3, "Expected value while parsing array"},
                                 }));

    // The object entry points reject a bare scalar with code 4, while the fragment variants accept
    // it.
    EXPECT_FALSE(json.objectWithString("123", &error).has_value());
    EXPECT_EQ(error, (QVJsonError{4, "Valid fragment, but not JSON"}));
    EXPECT_EQ(json.fragmentWithString("123", &error), number("123"));

    EXPECT_FALSE(json.stringWithObject(Value("x"), &error).has_value());
    EXPECT_EQ(error, (QVJsonError{4, "Not valid type for JSON"}));
    EXPECT_EQ(json.stringWithFragment(Value("x"), &error), "\"x\"");
}

TEST(QVJSON, KeepsTheLastFailuresTraceAndWorksWithoutOutParameter) {
    QVJSON json;
    EXPECT_TRUE(json.errorTrace().empty());
    EXPECT_FALSE(json.objectWithString("[1,]").has_value());
    EXPECT_EQ(json.errorTrace(),
              (std::vector<QVJsonError>{{9, "Trailing comma disallowed in array"}}));
    // A later success leaves the previous failure's trace in place.
    EXPECT_TRUE(json.objectWithString("[1]").has_value());
    EXPECT_EQ(json.errorTrace().size(), 1u);
}

TEST(QVJSON, SettingsReachBothHalves) {
    QVJSON json;
    EXPECT_EQ(json.maxDepth(), 512u);
    EXPECT_FALSE(json.sortKeys());
    EXPECT_FALSE(json.humanReadable());
    // Depth 1 allows a single array level, so "[[]]" fails with code 7 both when parsed and when
    // written.
    json.setMaxDepth(1);
    EXPECT_EQ(json.maxDepth(), 1u);
    QVJsonError error{0, ""};
    EXPECT_FALSE(json.objectWithString("[[]]", &error).has_value());
    EXPECT_EQ(json.errorTrace().front().code, 7);
    EXPECT_FALSE(json.stringWithObject(Array{Array{}}, &error).has_value());
    EXPECT_EQ(error.code, 7);

    json.setHumanReadable(true);
    json.setSortKeys(true);
    EXPECT_TRUE(json.humanReadable());
    EXPECT_TRUE(json.sortKeys());
    // Human-readable output indents by two spaces and separates keys with " : "; sortKeys puts "a"
    // before "b".
    EXPECT_EQ(json.stringWithObject(Dict{{"b", 1}, {"a", 2}}), "{\n  \"a\" : 2,\n  \"b\" : 1\n}");
}

// Installs a collecting log sink for its lifetime and restores the previous one in the destructor,
// even when an assertion leaves the test early.
class LogCapture {
  public:
    LogCapture() {
        previous_ = Log::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~LogCapture() { Log::setSink(std::move(previous_)); }
    std::vector<std::string> lines;

  private:
    Log::Sink previous_;
};

TEST(QVJSON, OneShotConversionsLogTheirFailures) {
    LogCapture log;
    EXPECT_EQ(JSONValue(R"({"a":[1]})"), (Value(Dict{{"a", Array{number("1")}}})));
    EXPECT_EQ(JSONFragmentValue("true"), Value(true));
    EXPECT_EQ(JSONRepresentation(Array{1}), "[1]");
    EXPECT_EQ(JSONFragment(Value(2)), "2");
    EXPECT_TRUE(log.lines.empty());

    EXPECT_FALSE(JSONValue("[1, tru]").has_value());
    EXPECT_FALSE(JSONFragmentValue("\"a\tb\"").has_value());
    EXPECT_FALSE(JSONRepresentation(Value("x")).has_value());
    Value deep = Array{};
    // 600 levels exceed the default depth of 512, so writing fails with code 7.
    for (int i = 0; i < 600; ++i)
        deep = Array{std::move(deep)};
    EXPECT_FALSE(JSONFragment(deep).has_value());

    const std::string domain = "Error Domain=org.verlandt.JSON.ErrorDomain";
    // Each failure logs one line: the function name, then the full trace in parentheses, with
    // entries separated by ", ".
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{
            "-JSONValue failed. Error trace is: (" + domain + " Code=3 \"Expected 'true'\", " +
                domain + " Code=3 \"Expected value while parsing array\")",
            "-JSONFragmentValue failed. Error trace is: (" + domain +
                " Code=5 \"Unescaped control character '0x9'\")",
            "-JSONRepresentation failed. Error trace is: (" + domain +
                " Code=4 \"Not valid type for JSON\")",
            "-JSONFragment failed. Error trace is: (" + domain + " Code=7 \"Nested too deep\")",
        }));
}

TEST(QVJSON, TraceDescriptionsStayOnOneLine) {
    // The newline inside the message is written as \x0a, so the description stays on one line.
    EXPECT_EQ(describeError({3, "Object value expected for key: a\nb"}),
              "Error Domain=org.verlandt.JSON.ErrorDomain Code=3 \"Object value expected for key: "
              "a\\x0ab\"");
}

} // namespace
} // namespace corvane
