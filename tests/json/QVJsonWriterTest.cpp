/*
 * Checks QVJsonWriter output byte for byte: the compact form by default, the indented form after
 * setHumanReadable, key ordering after setSortKeys, and depth limits after setMaxDepth.
 * stringWithObject accepts only arrays and dictionaries, while stringWithFragment writes any
 * value. Both return an empty optional on failure and leave an innermost-first error trace. The
 * last test feeds writer output back through QVJsonParser to show the two agree.
 */
#include "json/QVJsonWriter.h"

#include "JsonTestSupport.h"

#include "json/QVJsonParser.h"
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::string_literals;

TEST(QVJsonWriter, WritesEachKindOfValue) {
    struct Case {
        Value value;
        std::string written;
    };
    const Case cases[] = {
        {Dict{{"a", Array{1, 2}}}, R"({"a":[1,2]})"},
        {Dict{}, "{}"},
        {Array{}, "[]"},
        {Array{true, false, Value()}, "[true,false,null]"},
        {Value(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {number("1.50"), "1.5"},
        {number("-12.5e1"), "-125"},
        {number("1e100"), "1e100"},
        {Value("plain"), R"("plain")"},
        {Value("a\tb"), R"("a\tb")"},
        {Value("\x01"), R"("\u0001")"},
        {Value("\x1f\x7f"), "\"\\u001f\x7f\""},
        {Value("a\0b"s), R"("a\u0000b")"},
        {Value("\"\\\b\f\n\r"), R"("\"\\\b\f\n\r")"},
        {Value("/ \xC3\xA9 \xF0\x9F\x98\x80"), "\"/ \xC3\xA9 \xF0\x9F\x98\x80\""},
        {Value("a longer string with \"quotes\" past the first eight bytes\n"),
         R"("a longer string with \"quotes\" past the first eight bytes\n")"},
        {Dict{{"b", 1}, {"a", Dict{{"x\ty", Array{}}}}}, R"({"a":{"x\ty":[]},"b":1})"},
    };
    QVJsonWriter writer;
    for (const Case& c : cases) {
        std::optional<std::string> text = writer.stringWithFragment(c.value);
        ASSERT_TRUE(text.has_value()) << c.written;
        EXPECT_EQ(*text, c.written);
        EXPECT_TRUE(writer.errorTrace().empty());
    }
}

// Human-readable output indents two spaces per level and puts " : " between key and value. Empty
// containers stay on one line as {} or [].
TEST(QVJsonWriter, HumanReadableAndSortedKeys) {
    struct Case {
        Value value;
        bool sortKeys;
        std::string written;
    };
    const Case cases[] = {
        {Dict{{"a", Array{1, 2}}}, false, "{\n  \"a\" : [\n    1,\n    2\n  ]\n}"},
        {Dict{}, false, "{}"},
        {Array{}, false, "[]"},
        {Dict{{"a", Dict{}}, {"b", Array{}}}, false, "{\n  \"a\" : {},\n  \"b\" : []\n}"},
        {Dict{{"b", 1}, {"a", 2}}, true, "{\n  \"a\" : 2,\n  \"b\" : 1\n}"},
        {Array{Array{Dict{{"k", "v"}}}}, false,
         "[\n  [\n    {\n      \"k\" : \"v\"\n    }\n  ]\n]"},
    };
    QVJsonWriter writer;
    writer.setHumanReadable(true);
    for (const Case& c : cases) {
        writer.setSortKeys(c.sortKeys);
        EXPECT_EQ(writer.stringWithObject(c.value), c.written);
    }
    // With the depth check off the indentation is the same.
    writer.setMaxDepth(0);
    // The writer keeps its earlier settings: human-readable is still on, and sortKeys is still
    // false from the last row.
    EXPECT_EQ(writer.stringWithObject(cases[5].value), cases[5].written);
    EXPECT_EQ(writer.stringWithObject(cases[0].value), cases[0].written);
}

// Sorting compares raw bytes: "B" comes before "a", and the key whose lead byte is above 0x7f
// comes last.
TEST(QVJsonWriter, SortKeysGivesKeyOrder) {
    QVJsonWriter writer;
    writer.setSortKeys(true);
    EXPECT_EQ(writer.stringWithObject(Dict{{"b", 1}, {"a", 2}, {"\xC3\xA9", 3}, {"B", 4}}),
              "{\"B\":4,\"a\":2,\"b\":1,\"\xC3\xA9\":3}");
}

// Every scalar kind, including null and a decimal, is refused by stringWithObject with code 4, yet
// written by stringWithFragment, which also clears the trace.
TEST(QVJsonWriter, ObjectOnlyUnlessFragment) {
    QVJsonWriter writer;
    for (const Value& scalar : {Value("text"), Value(1), Value(true), Value(), number("1.5")}) {
        EXPECT_FALSE(writer.stringWithObject(scalar).has_value());
        EXPECT_EQ(writer.errorTrace(), (std::vector<QVJsonError>{{4, "Not valid type for JSON"}}));
        EXPECT_TRUE(writer.stringWithFragment(scalar).has_value());
        EXPECT_TRUE(writer.errorTrace().empty());
    }
    EXPECT_EQ(writer.stringWithFragment(Value("text")), "\"text\"");
}

// At limit 2 the third array fails with a single entry, because arrays add no context. At limit 3,
// deep nests root, b, c's array and the inner array, so the fourth level fails, and the objects
// holding c and b each add an entry naming that key.
TEST(QVJsonWriter, NestingDeeperThanTheLimitNamesTheKeysOnTheWay) {
    QVJsonWriter writer;
    writer.setMaxDepth(2);
    EXPECT_EQ(writer.stringWithObject(Array{Array{1}}), "[[1]]");
    EXPECT_FALSE(writer.stringWithObject(Array{Array{Array{1}}}).has_value());
    EXPECT_EQ(writer.errorTrace(), (std::vector<QVJsonError>{{7, "Nested too deep"}}));

    // Arrays on the way add nothing; every object names its key.
    writer.setMaxDepth(3);
    const Value deep = Dict{{"a", 1}, {"b", Dict{{"c", Array{Array{}}}}}};
    EXPECT_FALSE(writer.stringWithObject(deep).has_value());
    EXPECT_EQ(writer.errorTrace(), (std::vector<QVJsonError>{
                                       {7, "Nested too deep"},
                                       {1, "Unsupported value for key c in object"},
                                       {1, "Unsupported value for key b in object"},
                                   }));
}

// A 100,000-level tree, read with the depth check off, must be written back identically. The
// writer must not exhaust the stack either.
TEST(QVJsonWriter, WritesVeryDeepTreesCompactly) {
    const std::string text = nested(100'000, false);
    QVJsonParser parser;
    parser.setMaxDepth(0);
    std::optional<Value> value = parser.objectWithString(text);
    ASSERT_TRUE(value.has_value());
    QVJsonWriter writer;
    writer.setMaxDepth(0);
    EXPECT_EQ(writer.stringWithObject(*value), text);
}

// What the writer writes, the reader reads back equal, in both forms.
TEST(QVJsonWriter, RoundTripsThroughTheReader) {
    // The value mixes every kind, including 1e127 near the decimal's upper limit and a string
    // holding NUL, control bytes, quote, backslash and '/'. It must survive both the compact and
    // the indented form.
    const Value value = Dict{
        {"rsp",
         Dict{{"stat", "ok"},
              {"list",
               Array{Dict{{"id", "1"}, {"name", "Einkauf \xE2\x9C\x93"}, {"n", number("1.5")}},
                     Array{}, Dict{}, Value(), true, false, number("-0.001"), number("1e127"),
                     "\x01\x1f\"\\/\t\0"s, "\xF0\x9F\x98\x80"}}}},
    };
    for (bool humanReadable : {false, true}) {
        QVJsonWriter writer;
        writer.setHumanReadable(humanReadable);
        std::optional<std::string> text = writer.stringWithObject(value);
        ASSERT_TRUE(text.has_value());
        QVJsonParser parser;
        EXPECT_EQ(parser.objectWithString(*text), value) << *text;
    }
}

} // namespace
} // namespace corvane
