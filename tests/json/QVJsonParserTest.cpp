/*
 * Exercises QVJsonParser through its two entry points: objectWithString, which accepts only a
 * top-level array or object, and fragmentWithString, which accepts any single value. Each test
 * compares either the returned Value or the error trace. A failed read returns an empty optional
 * and leaves a trace ordered innermost first: the error that stopped reading comes first, then one
 * entry for each enclosing container that gave up. One parser instance is reused within each test,
 * so the checks also rely on every parse replacing the previous trace. The read helper lets table
 * rows choose the entry point, and expectFailures checks both the empty result and the exact
 * trace.
 */
#include "json/QVJsonParser.h"

#include "JsonTestSupport.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::string_literals;

// Selects which parser entry point a table row goes through.
enum class Read { Object, Fragment };

// Dispatches to objectWithString for Read::Object and to fragmentWithString otherwise, so one
// table can mix whole documents with bare values.
std::optional<Value> read(QVJsonParser& parser, std::string_view text, Read how) {
    return how == Read::Object ? parser.objectWithString(text) : parser.fragmentWithString(text);
}

TEST(QVJsonParser, ReadsWhatIsValid) {
    struct Case {
        std::string text;
        Read how;
        Value expected;
    };
    // Numbers compare by value rather than by text, so "1.50" equals number("1.5"). The "a\0b"s
    // rows need the s suffix so the NUL stays inside the std::string instead of ending the
    // literal.
    const Case cases[] = {
        {"[]", Read::Object, Array{}},
        {"{}", Read::Object, Dict{}},
        {" \t\n\v\f\r[1] \v\f ", Read::Object, Array{number("1")}},
        {"[\v1\f,\r2\n]", Read::Object, Array{number("1"), number("2")}},
        {"123", Read::Fragment, number("123")},
        {"1.50", Read::Fragment, number("1.5")},
        {"-0.5e-3", Read::Fragment, number("-0.0005")},
        {"1E+2", Read::Fragment, number("100")},
        {"[true,false,null]", Read::Object, Array{true, false, Value()}},
        {R"(["a\tb"])", Read::Object, Array{"a\tb"}},
        {R"("\"\\\/\b\f\n\r\t")", Read::Fragment, "\"\\/\b\f\n\r\t"},
        {R"("\u00e9")", Read::Fragment, "\xC3\xA9"},
        {R"("\u20AC")", Read::Fragment, "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", Read::Fragment, "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", Read::Fragment, "a\0b"s},
        {"\"Milch & Eier \xE2\x9C\x93 \xF0\x9F\x98\x80\"", Read::Fragment,
         "Milch & Eier \xE2\x9C\x93 \xF0\x9F\x98\x80"},
        {"\"long string run past eight bytes, \\n then more of it\"", Read::Fragment,
         "long string run past eight bytes, \n then more of it"},
        {R"({"a":1,"a":2})", Read::Object, Dict{{"a", number("2")}}},
        {R"({"b":1,"a":2,"b":3})", Read::Object, Dict{{"a", number("2")}, {"b", number("3")}}},
        {R"({"rsp":{"stat":"ok","list":[{"id":"1"},{"id":"2"}]}})", Read::Object,
         Dict{
             {"rsp", Dict{{"stat", "ok"}, {"list", Array{Dict{{"id", "1"}}, Dict{{"id", "2"}}}}}}}},
        // The input ends at its first NUL byte.
        {"[1]\0garbage"s, Read::Object, Array{number("1")}},
    };
    // A single parser serves all rows, so a trace left behind by one row would fail the next row's
    // empty-trace check.
    QVJsonParser parser;
    for (const Case& c : cases) {
        std::optional<Value> value = read(parser, c.text, c.how);
        // ASSERT rather than EXPECT, because *value below must not be reached on an empty
        // optional. The message appends the message of the last (outermost) trace entry, guarded
        // by empty() because back() on an empty vector is undefined.
        ASSERT_TRUE(value.has_value())
            << printableText(c.text) << " "
            << (parser.errorTrace().empty() ? "" : parser.errorTrace().back().message);
        EXPECT_EQ(*value, c.expected) << printableText(c.text);
        // A successful parse must leave no trace at all, not even one from an earlier row.
        EXPECT_TRUE(parser.errorTrace().empty()) << printableText(c.text);
    }
}

// Decimal values keep their exact digits: "0.1" prints back as "0.1", and 38 significant digits
// still fit. The 39-digit input in ReportsMalformedNumbers fails instead.
TEST(QVJsonParser, DecimalsAreExact) {
    QVJsonParser parser;
    std::optional<Value> value = parser.fragmentWithString("1.50");
    // value && isDecimal() guards the decimal() dereference. Even the 38-digit integer below is
    // expected to come back as a decimal.
    ASSERT_TRUE(value && value->isDecimal());
    EXPECT_EQ(value->decimal()->toString(), "1.5");
    value = parser.fragmentWithString("0.1");
    ASSERT_TRUE(value && value->isDecimal());
    EXPECT_EQ(value->decimal()->toString(), "0.1");
    value = parser.fragmentWithString("12345678901234567890123456789012345678");
    ASSERT_TRUE(value && value->isDecimal());
    EXPECT_EQ(value->decimal()->toString(), "12345678901234567890123456789012345678");
}

// One rejected input, the entry point to use, and the exact trace it must leave, innermost entry
// first.
struct Failure {
    std::string text;
    Read how;
    std::vector<QVJsonError> trace;
};

// Each case must yield no value and exactly the given trace. EXPECT rather than ASSERT, so one
// wrong case does not hide the rest.
void expectFailures(QVJsonParser& parser, const std::vector<Failure>& cases) {
    for (const Failure& c : cases) {
        EXPECT_FALSE(read(parser, c.text, c.how).has_value()) << printableText(c.text);
        EXPECT_EQ(parser.errorTrace(), c.trace) << printableText(c.text);
    }
}

// The entry that each enclosing array adds when one of its elements fails. It appears once per
// array level between the failure and the top.
const QVJsonError inArray{3, "Expected value while parsing array"};

// A scalar read as an object is code 4, even though it would parse as a fragment. Trailing commas,
// a missing separator, and garbage after a complete value give a single entry with no inArray. "["
// and "[1," give one end-of-input entry, while "[ " gives "Unexpected end of string" plus inArray.
// Inside objects, each level adds "Object value expected for key: <key>", and a key that fails to
// read adds "Object key string expected".
TEST(QVJsonParser, ReportsGrammarErrorsWithTheirTrace) {
    QVJsonParser parser;
    expectFailures(
        parser,
        {
            {"123", Read::Object, {{4, "Valid fragment, but not JSON"}}},
            {"\"x\"", Read::Object, {{4, "Valid fragment, but not JSON"}}},
            {"[1,]", Read::Object, {{9, "Trailing comma disallowed in array"}}},
            {"[1, \n]", Read::Object, {{9, "Trailing comma disallowed in array"}}},
            {R"({"a":1,})", Read::Object, {{9, "Trailing comma disallowed in object"}}},
            {"[1, tru]", Read::Object, {{3, "Expected 'true'"}, inArray}},
            {"[fals]", Read::Object, {{3, "Expected 'false'"}, inArray}},
            {R"({"a": nul})",
             Read::Object,
             {{3, "Expected 'null'"}, {3, "Object value expected for key: a"}}},
            {R"({"a":[x]})",
             Read::Object,
             {{3, "Unrecognised leading character"},
              inArray,
              {3, "Object value expected for key: a"}}},
            {"[1]x", Read::Object, {{10, "Garbage after JSON"}}},
            {"truex", Read::Fragment, {{10, "Garbage after JSON"}}},
            {"", Read::Fragment, {{11, "Unexpected end of string"}}},
            {"   ", Read::Object, {{11, "Unexpected end of string"}}},
            {"[", Read::Object, {{11, "End of input while parsing array"}}},
            {"[1,", Read::Object, {{11, "End of input while parsing array"}}},
            {"[1", Read::Object, {{11, "End of input while parsing array"}}},
            {"[ ", Read::Object, {{11, "Unexpected end of string"}, inArray}},
            {"{", Read::Object, {{11, "End of input while parsing object"}}},
            {R"({"a":1)", Read::Object, {{11, "End of input while parsing object"}}},
            {R"({"a":1, )", Read::Object, {{11, "End of input while parsing object"}}},
            {R"({"a":)",
             Read::Object,
             {{11, "Unexpected end of string"}, {3, "Object value expected for key: a"}}},
            {"{1:2}", Read::Object, {{3, "Object key string expected"}}},
            {R"({"a" 1})", Read::Object, {{3, "Expected ':' separating key and value"}}},
            {"{\"a\x01\":1}",
             Read::Object,
             {{5, "Unescaped control character '0x1'"}, {3, "Object key string expected"}}},
            // Entries without a comma between them are rejected.
            {"[1 2]", Read::Object, {{3, "Expected ',' or ']' after array element"}}},
            {"[[1 2]]", Read::Object, {{3, "Expected ',' or ']' after array element"}, inArray}},
            {R"({"a":1 "b":2})", Read::Object, {{3, "Expected ',' or '}' after object member"}}},
            {R"([{"a":"x""b":2}])",
             Read::Object,
             {{3, "Expected ',' or '}' after object member"}, inArray}},
            {"[,1]", Read::Object, {{3, "Unrecognised leading character"}, inArray}},
            {"[1]]", Read::Object, {{10, "Garbage after JSON"}}},
        });
}

// Each malformed number gives code 2 with a message saying what is wrong, wrapped by inArray when
// inside an array. The last three rows are well formed but exceed what the decimal holds:
// exponents 128 and -129, and 39 significant digits. By contrast, 1e127 round trips in the writer
// test and 38 digits pass above.
TEST(QVJsonParser, ReportsMalformedNumbers) {
    QVJsonParser parser;
    expectFailures(
        parser, {
                    {"[01]", Read::Object, {{2, "Leading 0 disallowed in number"}, inArray}},
                    {"[-01]", Read::Object, {{2, "Leading 0 disallowed in number"}, inArray}},
                    {"[-]", Read::Object, {{2, "No digits after initial minus"}, inArray}},
                    {"[-x]", Read::Object, {{2, "No digits after initial minus"}, inArray}},
                    {"[1.]", Read::Object, {{2, "No digits after decimal point"}, inArray}},
                    {"[1.e5]", Read::Object, {{2, "No digits after decimal point"}, inArray}},
                    {"[1e+]", Read::Object, {{2, "No digits after exponent"}, inArray}},
                    {"[1E]", Read::Object, {{2, "No digits after exponent"}, inArray}},
                    {"[+1]", Read::Object, {{2, "Leading + disallowed in number"}, inArray}},
                    {"-", Read::Fragment, {{2, "No digits after initial minus"}}},
                    // Beyond what an exact decimal holds.
                    {"[1e128]", Read::Object, {{2, "Failed creating decimal instance"}, inArray}},
                    {"[1e-129]", Read::Object, {{2, "Failed creating decimal instance"}, inArray}},
                    {"123456789012345678901234567890123456789",
                     Read::Fragment,
                     {{2, "Failed creating decimal instance"}}},
                });
}

TEST(QVJsonParser, ReportsStringErrors) {
    QVJsonParser parser;
    const QVJsonError broken{6, "Broken unicode character"};
    expectFailures(
        parser,
        {
            {"[\"a\tb\"]", Read::Object, {{5, "Unescaped control character '0x9'"}, inArray}},
            {"[\"a\x1f\"]", Read::Object, {{5, "Unescaped control character '0x1f'"}, inArray}},
            {"[\"a\\n\x01\"]", Read::Object, {{5, "Unescaped control character '0x1'"}, inArray}},
            // The input ends inside the string: right after ordinary bytes it
            // reads as the byte 0, right after an escape as the end.
            {"\"abc", Read::Fragment, {{5, "Unescaped control character '0x0'"}}},
            {"\"", Read::Fragment, {{5, "Unescaped control character '0x0'"}}},
            {"\"abc\0\""s, Read::Fragment, {{5, "Unescaped control character '0x0'"}}},
            {"\"abc\\n", Read::Fragment, {{11, "Unexpected EOF while parsing string"}}},
            {"\"abc\\u00e9", Read::Fragment, {{11, "Unexpected EOF while parsing string"}}},
            {"\"abc\\", Read::Fragment, {{8, "Illegal escape sequence '0x0'"}}},
            {R"(["\x"])", Read::Object, {{8, "Illegal escape sequence '0x78'"}, inArray}},
            {"[\"\\\xC3\xA9\"]", Read::Object, {{8, "Illegal escape sequence '0xc3'"}, inArray}},
            {R"(["\u12g4"])",
             Read::Object,
             {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, broken, inArray}},
            {R"("\u12)",
             Read::Fragment,
             {{6, "Missing hex digit in quad"}, {6, "Missing hex quad"}, broken}},
            {R"(["\ude00"])",
             Read::Object,
             {{6, "Invalid high character in surrogate pair"}, broken, inArray}},
            {R"(["\ud83dx"])",
             Read::Object,
             {{6, "Missing low character in surrogate pair"}, broken, inArray}},
            {R"(["\ud83d\n"])",
             Read::Object,
             {{6, "Missing low character in surrogate pair"}, broken, inArray}},
            {R"(["\ud83d\u12"])",
             Read::Object,
             {{6, "Missing hex digit in quad"},
              {6, "Missing low character in surrogate pair"},
              broken,
              inArray}},
            {R"(["\ud83d\u0041"])",
             Read::Object,
             {{6, "Invalid low surrogate char"}, broken, inArray}},
            {R"({"k\ud800":1})",
             Read::Object,
             {{6, "Missing low character in surrogate pair"},
              broken,
              {3, "Object key string expected"}}},
        });
}

// Each invalid UTF-8 sequence is tried both as an array element and as an object key. The message
// is code 3 and names the sequence's lead byte in lowercase hex, followed by the usual context
// entry.
TEST(QVJsonParser, RejectsStringsThatAreNotUtf8) {
    struct Case {
        // bytes is spliced between quotes as string content; byte is the hex text the message must
        // contain.
        const char* bytes;
        const char* byte;
    };
    const Case cases[] = {
        {"\xFF", "0xff"},             // never in UTF-8
        {"\x80", "0x80"},             // continuation without a lead byte
        {"\xC3(", "0xc3"},            // lead byte without its continuation
        {"\xC0\xAF", "0xc0"},         // overlong '/'
        {"\xE0\x80\xAF", "0xe0"},     // overlong, three bytes
        {"\xED\xA0\x80", "0xed"},     // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "0xf4"}, // above U+10FFFF
        {"\xF0\x9F\x98", "0xf0"},     // cut short before the quote
        {"abc\\n\xE2\x82", "0xe2"},   // after an escape
        {"long plain run \xF5\x80\x80\x80", "0xf5"},
    };
    QVJsonParser parser;
    for (const Case& c : cases) {
        // For the "\xFF" row this builds "Invalid UTF-8 in string at byte '0xff'".
        const std::string message = std::string("Invalid UTF-8 in string at byte '") + c.byte + "'";
        const std::string inArrayText = std::string("[\"") + c.bytes + "\"]";
        EXPECT_FALSE(parser.objectWithString(inArrayText).has_value()) << printableText(c.bytes);
        EXPECT_EQ(parser.errorTrace(), (std::vector<QVJsonError>{{3, message}, inArray}));
        // As a key, the same failure is followed by "Object key string expected" instead of
        // inArray.
        const std::string asKey = std::string("{\"") + c.bytes + "\":1}";
        EXPECT_FALSE(parser.objectWithString(asKey).has_value()) << printableText(c.bytes);
        EXPECT_EQ(parser.errorTrace(),
                  (std::vector<QVJsonError>{{3, message}, {3, "Object key string expected"}}));
    }
}

// A default-constructed string_view, whose data pointer is null, is refused with code 12. The
// empty literal "" in the grammar table gives code 11 instead.
TEST(QVJsonParser, NoInputIsCode12) {
    QVJsonParser parser;
    EXPECT_FALSE(parser.objectWithString(std::string_view()).has_value());
    EXPECT_EQ(parser.errorTrace(), (std::vector<QVJsonError>{{12, "Input was 'nil'"}}));
}

// With a limit of 2, two nested containers pass and a third fails with code 7, plus one context
// entry per enclosing level. Siblings do not add up, because depth is the current nesting:
// [[1],[2],{"a":3},[]] never goes deeper than 2.
TEST(QVJsonParser, DepthLimit) {
    QVJsonParser parser;
    parser.setMaxDepth(2);
    EXPECT_TRUE(parser.objectWithString("[[1]]").has_value());
    EXPECT_TRUE(parser.objectWithString(R"({"a":[1],"b":{"c":2}})").has_value());
    expectFailures(parser,
                   {
                       {"[[[1]]]", Read::Object, {{7, "Nested too deep"}, inArray, inArray}},
                       {R"({"a":{"b":[]}})",
                        Read::Object,
                        {{7, "Nested too deep"},
                         {3, "Object value expected for key: b"},
                         {3, "Object value expected for key: a"}}},
                   });
    // Depth is counted per nesting, not per container seen.
    EXPECT_TRUE(parser.objectWithString(R"([[1],[2],{"a":3},[]])").has_value());
}

// Builds 100,000 nested arrays, then objects under key "k", and reads them with the depth check
// off. Reading must succeed without exhausting the stack, and failures must still leave a trace
// entry for every level.
TEST(QVJsonParser, VeryDeepDocumentsDoNotOverflowTheStack) {
    const std::size_t depth = 100'000;
    for (bool objects : {false, true}) {
        const std::string text = nested(depth, objects);
        QVJsonParser parser;
        // 0 disables the depth check, as the successful 100,000-level read shows.
        parser.setMaxDepth(0);
        std::optional<Value> value = parser.objectWithString(text);
        ASSERT_TRUE(value.has_value()) << (objects ? "objects" : "arrays");
        std::size_t levels = 0;
        // Steps down through key "k" or the first element until it reaches the decimal leaf,
        // counting one level per container. Exactly depth containers must sit above it.
        for (const Value* v = &*value; !v->isDecimal(); ++levels)
            v = objects ? v->get("k") : &v->array()->front();
        EXPECT_EQ(levels, depth);

        // Broken at the very bottom, and over the default limit.
        std::string broken = text;
        // Replaces the first '1' with 'x', so the failure sits at the innermost value. That gives
        // one "Unrecognised leading character" entry plus one context entry per level: depth + 1
        // in all.
        broken[broken.find('1')] = 'x';
        EXPECT_FALSE(parser.objectWithString(broken).has_value());
        EXPECT_EQ(parser.errorTrace().size(), depth + 1);
        EXPECT_EQ(parser.errorTrace().front().message, "Unrecognised leading character");

        // At the default limit the same document stops with code 7 after defaultMaxDepth
        // containers, leaving defaultMaxDepth + 1 entries.
        parser.setMaxDepth(QVJsonBase::defaultMaxDepth);
        EXPECT_FALSE(parser.objectWithString(text).has_value());
        ASSERT_EQ(parser.errorTrace().size(), QVJsonBase::defaultMaxDepth + 1);
        EXPECT_EQ(parser.errorTrace().front(), (QVJsonError{7, "Nested too deep"}));
    }
}

// 200,000 members in descending key order, every key twice: all keys come
// back in order, each with its later value (and without quadratic sorting).
TEST(QVJsonParser, LargeObjectsKeepEveryKeyAndTheLastDuplicate) {
    // With count = 3 this would build {"k2":4,"k1":2,"k0":0,"k2":5,"k1":3,"k0":1}: each round
    // lists keys in descending order, and round 1 gives every key the odd value i*2+1.
    const int count = 100'000;
    std::string text = "{";
    for (int round = 0; round < 2; ++round)
        for (int i = count - 1; i >= 0; --i)
            text.append("\"k")
                .append(std::to_string(i))
                .append("\":")
                .append(std::to_string(i * 2 + round) + ",");
    // The loops leave a trailing comma, and overwriting it with '}' closes the object.
    text.back() = '}';
    QVJsonParser parser;
    std::optional<Value> value = parser.objectWithString(text);
    ASSERT_TRUE(value && value->isDict());
    // count members, not 2*count, because each second occurrence replaced the first.
    ASSERT_EQ(value->dict()->size(), static_cast<std::size_t>(count));
    for (int i : {0, 1, 4242, count - 1}) {
        std::string key("k");
        key += std::to_string(i);
        // The surviving value is the later one, i*2+1; for k4242 that is 8485.
        EXPECT_EQ(*value->get(key), number(std::to_string(i * 2 + 1).c_str()));
    }
    std::string previous;
    // Members must come out in strictly ascending string order, where "k10" sorts before "k2".
    // previous starts empty, so the first key only needs to be nonempty.
    for (const Member& member : *value->dict()) {
        EXPECT_LT(previous, member.key);
        previous = member.key;
    }
}

// The trace belongs to one parse. A failure leaves 1 entry, a success empties it, and the next
// failure shows only its own two entries.
TEST(QVJsonParser, EachParseStartsWithAFreshTrace) {
    QVJsonParser parser;
    EXPECT_FALSE(parser.objectWithString("[1,]").has_value());
    EXPECT_EQ(parser.errorTrace().size(), 1u);
    EXPECT_TRUE(parser.objectWithString("[1]").has_value());
    EXPECT_TRUE(parser.errorTrace().empty());
    EXPECT_FALSE(parser.objectWithString("[tru]").has_value());
    EXPECT_EQ(parser.errorTrace(), (std::vector<QVJsonError>{{3, "Expected 'true'"}, inArray}));
}

} // namespace
} // namespace corvane
