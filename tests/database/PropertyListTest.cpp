/*
 * Tests the XML property list reader and writer in PropertyList. parse returns a Parsed holding a
 * value and an error, serialize returns a Serialized holding text and an error, and ok() tells
 * which one applies. The tests compare the writer with a fixture that Python's plistlib wrote, and
 * pass values through plistlib in both directions by running python3 in a child process. Tables
 * then cover accepted documents, rejected documents with an expected error fragment, unwritable
 * values and character cleanup. Dates and data come back as plain strings, and nesting beyond
 * PropertyList::maxDepth is refused both when reading and when writing.
 */
#include "platform/PropertyList.h"

#include "tests/database/PythonScript.h"
#include "tests/database/ValuePrinter.h"
#include "tests/support/ChildProcess.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace corvane {
namespace {

using testing::runPython;

// DATABASE_FIXTURES is a string macro naming the fixture folder; the result is that folder joined
// with the file name.
std::string fixturePath(const std::string& name) {
    return std::string(DATABASE_FIXTURES) + "/" + name;
}

std::string fileText(const std::string& path) {
    // The file is opened in binary mode so the bytes come back unchanged, which the byte-for-byte
    // comparison with the writer's output needs.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is handed to Python.
    std::ofstream(path, std::ios::binary) << text;
}

Value decimal(const char* text) {
    // fromText's result is dereferenced without a check, so this helper takes only texts the tests
    // know are valid decimals.
    return Value(*Decimal::fromText(text));
}

// What fixtures/sample.plist holds (written by Python's plistlib).
Value sampleValue() {
    Dict task{{"tags", Array{"home", "日本"}},
              {"task_date_of_completion", ""},
              {"task_due_date", "2010-05-03 00:00:00 +0200"},
              {"task_name", "Café & croissants <3 > tea"},
              {"task_status", "ADD"},
              {"task_uid", "abc123@myhost.example"}};
    Dict list{{"list_name", "Einkäufe ✓"},
              {"sync_list", "YES"},
              {"tasks", Dict{{"abc123@myhost.example", task}}}};
    return Dict{{"a&b<c>", "keys are escaped too"},
                {"auth_token", "0123456789abcdef&<tok>"},
                {"empty_array", Array{}},
                {"empty_dict", Dict{}},
                {"empty_string", ""},
                {"flag_false", false},
                {"flag_true", true},
                {"lists", Dict{{"987654", list}}},
                {"negative", -42},
                {"ratio", decimal("1.5")},
                {"sync_interval", 30},
                {"update_automatically", "NO"}};
}

// Puts a fragment inside a plist element with no XML header or DOCTYPE, so each table case shows
// only the part under test.
std::string wrapped(const std::string& fragment) {
    return "<plist version=\"1.0\">" + fragment + "</plist>";
}

TEST(PropertyList, ReadsTheSampleThatPlistlibWrote) {
    const PropertyList::Parsed parsed = PropertyList::parse(fileText(fixturePath("sample.plist")));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // The parsed value must match sampleValue exactly, including the escaped key and the non-ASCII
    // strings.
    EXPECT_EQ(parsed.value, sampleValue());
}

// The sample is plistlib's own output, so writing it byte for byte means
// writing exactly what Apple's writer and plistlib write.
TEST(PropertyList, WritesTheSampleByteForByte) {
    // Serializing must reproduce the fixture's bytes exactly, header and indentation included.
    const PropertyList::Serialized written = PropertyList::serialize(sampleValue());
    ASSERT_TRUE(written.ok()) << written.error;
    EXPECT_EQ(written.text, fileText(fixturePath("sample.plist")));

    // Checks the fixture itself: plistlib must read it and write it again with sorted keys to the
    // very same bytes, or the script exits with 3.
    const auto python = runPython(R"(
import plistlib, sys
data = open(sys.argv[1], 'rb').read()
sys.exit(0 if plistlib.dumps(plistlib.loads(data), sort_keys=True) == data else 3)
)",
                                  {fixturePath("sample.plist")});
    EXPECT_EQ(python.exitCode, 0) << "the sample is no longer what plistlib writes";
}

// Text that plistlib and XML readers treat specially, through our writer,
// Python's reader and writer, and our reader again.
TEST(PropertyList, RoundTripThroughPlistlib) {
    // These values stress plistlib and XML: surrounding and blank-only whitespace, tab and
    // newline, text that looks like markup, characters beyond the Basic Multilingual Plane, the
    // 64-bit integer extremes, decimals, and a dotted key holding an empty key.
    const Value original = Dict{
        {"spaces", "  leading and trailing  "},
        {"only_blanks", "   "},
        {"tab_newline", "a\tb\nc"},
        {"markup", "<dict>&amp;</dict>"},
        {"emoji", "🙂 𝄞"},
        {"extremes", Array{Value(INT64_MIN), Value(INT64_MAX), Value(0)}},
        {"reals", Array{decimal("-0.25"), decimal("12345.678")}},
        {"host.dotted@key.example", Dict{{"", "empty key"}}},
    };
    // ours.plist is written by this writer and theirs.plist by plistlib; each Python assert makes
    // the script exit non-zero at the first mismatch.
    testing::TemporaryFolder folder;
    const std::string ours = folder.path() + "/ours.plist";
    const std::string theirs = folder.path() + "/theirs.plist";
    const PropertyList::Serialized written = PropertyList::serialize(original);
    ASSERT_TRUE(written.ok()) << written.error;
    writeFile(ours, written.text);

    const auto python = runPython(R"(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
assert d['spaces'] == '  leading and trailing  ', d['spaces']
assert d['only_blanks'] == '   '
assert d['markup'] == '<dict>&amp;</dict>'
assert d['emoji'] == '\U0001F642 \U0001D11E'
assert d['extremes'] == [-2**63, 2**63 - 1, 0]
assert d['reals'] == [-0.25, 12345.678]
assert d['host.dotted@key.example'] == {'': 'empty key'}
plistlib.dump(d, open(sys.argv[2], 'wb'))
)",
                                  {ours, theirs});
    ASSERT_EQ(python.exitCode, 0);
    // Reading plistlib's rewrite must give the original value again, so nothing is lost in either
    // direction.
    const PropertyList::Parsed back = PropertyList::parse(fileText(theirs));
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.value, original);
}

// plistlib writes carriage returns as line feeds; we keep them as &#13;.
TEST(PropertyList, KeepsCarriageReturnsForOtherReaders) {
    testing::TemporaryFolder folder;
    const std::string ours = folder.path() + "/cr.plist";
    // A lone CR and a CRLF pair, which the reader must keep here even though it folds a literal
    // CRLF in document text into LF.
    const Value original = Dict{{"note", "one\rtwo\r\nthree"}};
    const PropertyList::Serialized written = PropertyList::serialize(original);
    ASSERT_TRUE(written.ok()) << written.error;
    writeFile(ours, written.text);
    // Our own reader must give the carriage returns back, and the Python script checks that
    // plistlib reads them too.
    EXPECT_EQ(PropertyList::parse(written.text).value, original);
    const auto python = runPython(R"(
import plistlib, sys
sys.exit(0 if plistlib.load(open(sys.argv[1], 'rb'))['note'] == 'one\rtwo\r\nthree' else 3)
)",
                                  {ours});
    EXPECT_EQ(python.exitCode, 0);
}

// plistlib keeps insertion order when not sorting, and writes dates and data.
TEST(PropertyList, ReadsWhatPlistlibWritesInItsOwnOrder) {
    testing::TemporaryFolder folder;
    const std::string theirs = folder.path() + "/unsorted.plist";
    // The dict is written unsorted, so zeta stays first even after it is reassigned to 2, and
    // alpha holds b before a.
    const auto python = runPython(R"(
import plistlib, sys, datetime
d = {'zeta': 1, 'alpha': {'b': [0, -1, -2**63, 2**63 - 1], 'a': 'x'},
     'mid.dotted@host.example': 'über', 'when': datetime.datetime(2010, 5, 3, 12, 0, 0),
     'blob': b'hello world', 'half': 0.5, 'yes': True, 'sync_interval': 1440}
d['zeta'] = 2
plistlib.dump(d, open(sys.argv[1], 'wb'), sort_keys=False)
)",
                                  {theirs});
    ASSERT_EQ(python.exitCode, 0);
    const PropertyList::Parsed parsed = PropertyList::parse(fileText(theirs));
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // The date comes back as its ISO text and the blob as the base64 text of its bytes, both as
    // plain strings.
    const Value expected =
        Dict{{"zeta", 2},
             {"alpha", Dict{{"a", "x"}, {"b", Array{0, -1, Value(INT64_MIN), Value(INT64_MAX)}}}},
             {"mid.dotted@host.example", "über"},
             {"when", "2010-05-03T12:00:00Z"},
             {"blob", "aGVsbG8gd29ybGQ="},
             {"half", decimal("0.5")},
             {"yes", true},
             {"sync_interval", 1440}};
    EXPECT_EQ(parsed.value, expected);
    // The type is checked on its own because 1440 must read as an integer, not as a real.
    ASSERT_NE(parsed.value.get("sync_interval"), nullptr);
    EXPECT_TRUE(parsed.value.get("sync_interval")->isInteger());
}

// One accepted document: a label for failure messages, the text to parse and the value it must
// give.
struct ReadCase {
    const char* name;
    std::string document;
    Value expected;
};

TEST(PropertyList, ReadsEveryFormOfValue) {
    // The reader keeps whitespace inside strings, merges CDATA and drops comments, decodes
    // character references, and turns a literal CRLF into LF. Integers may be hex, padded or
    // signed with a plus. Reals may be a bare fraction, a bare point, an exponent or have leading
    // zeros. The last of two duplicate keys wins.
    const ReadCase cases[] = {
        {"blanks kept", wrapped("<string>  two  spaces </string>"), "  two  spaces "},
        {"blank string", wrapped("<string>   </string>"), "   "},
        {"self-closed string", wrapped("<string/>"), ""},
        {"cdata", wrapped("<string>a<![CDATA[<&>]]>b</string>"), "a<&>b"},
        {"comment inside", wrapped("<string>x<!-- note -->y</string>"), "xy"},
        {"character reference", wrapped("<string>line&#13;end&#x263A;</string>"), "line\rend☺"},
        {"line ends normalised", wrapped("<string>crlf\r\nend</string>"), "crlf\nend"},
        {"hex integer", wrapped("<integer>0x1F</integer>"), 31},
        {"padded integer", wrapped("<integer> -5 </integer>"), -5},
        {"plus integer", wrapped("<integer>+7</integer>"), 7},
        {"plus real", wrapped("<real>+1.50</real>"), decimal("1.5")},
        {"bare fraction", wrapped("<real>.5</real>"), decimal("0.5")},
        {"bare point", wrapped("<real>5.</real>"), decimal("5")},
        {"exponent", wrapped("<real>1e+100</real>"), decimal("1e100")},
        {"leading zeros", wrapped("<real>007.25</real>"), decimal("7.25")},
        {"Booleans", wrapped("<array><true/><false/></array>"), Array{true, false}},
        {"date as text", wrapped("<date>2010-05-03T12:00:00Z</date>"), "2010-05-03T12:00:00Z"},
        {"data as base64 text", wrapped("<data>\n\taGVs\n\tbG8=\n</data>"), "aGVsbG8="},
        {"blank containers", wrapped("<array> <dict>\n</dict> </array>"), Array{Dict{}}},
        {"last duplicate key wins",
         wrapped("<dict><key>k</key><integer>1</integer><key>k</key><integer>2</integer></dict>"),
         Dict{{"k", 2}}},
        {"byte order mark, no header", "\xEF\xBB\xBF<plist><dict/></plist>", Dict{}},
    };
    // EXPECT is used rather than ASSERT, so every case runs and each failure names its case.
    for (const ReadCase& c : cases) {
        const PropertyList::Parsed parsed = PropertyList::parse(c.document);
        EXPECT_TRUE(parsed.ok()) << c.name << ": " << parsed.error;
        EXPECT_EQ(parsed.value, c.expected) << c.name;
    }
}

// One rejected document and a fragment that the error message must contain.
struct BadCase {
    const char* name;
    std::string document;
    const char* error;
};

TEST(PropertyList, RejectsBadDocumentsWithAReason) {
    // In the cut-short case the first 40 characters are the 21-character plist start tag, <dict>,
    // <key>a</key> and the lone < that opens <string>, so the document ends inside a tag.
    const BadCase cases[] = {
        {"empty file", "", "not well-formed XML"},
        {"not XML", "auth_token = abc", "not well-formed XML"},
        {"cut short", wrapped("<dict><key>a</key><string>b</string>").substr(0, 40),
         "not well-formed XML"},
        {"binary", "bplist00\xD1\x01\x02", "binary property lists"},
        {"no plist element", "<dict/>", "not <plist>"},
        {"empty plist", wrapped(""), "holds no value"},
        {"two values", wrapped("<string>a</string><string>b</string>"), "exactly one value"},
        {"key without value", wrapped("<dict><key>a</key></dict>"), "has no value"},
        {"value without key", wrapped("<dict><string>a</string></dict>"), "where a <key>"},
        {"text in dict", wrapped("<dict>text<key>a</key><string/></dict>"), "text inside <dict>"},
        {"element in string", wrapped("<string>a<b/></string>"), "unexpected <b>"},
        {"text in true", wrapped("<true>x</true>"), "text inside <true/>"},
        {"unknown element", wrapped("<set/>"), "unknown element <set>"},
        {"integer too big", wrapped("<integer>9223372036854775808</integer>"), "64-bit"},
        {"unsigned 64-bit", wrapped("<integer>18446744073709551615</integer>"), "64-bit"},
        {"integer with letters", wrapped("<integer>12abc</integer>"), "64-bit"},
        {"not a number", wrapped("<real>nan</real>"), "held exactly"},
        {"control character", wrapped("<string>a&#1;b</string>"), "byte 0x01"},
        {"broken UTF-8", wrapped("<string>caf\xC3</string>"), "byte 0xC3"},
        {"U+FFFF", wrapped("<key>\xEF\xBF\xBF</key>"), "byte 0xEF"},
    };
    for (const BadCase& c : cases) {
        const PropertyList::Parsed parsed = PropertyList::parse(c.document);
        EXPECT_FALSE(parsed.ok()) << c.name;
        // Only a fragment of the message is matched, so the wording around it is not pinned.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos)
            << c.name << ": the error was: " << parsed.error;
    }
}

TEST(PropertyList, RefusesHostileNestingWithoutCrashing) {
    // One past maxDepth is the smallest depth refused; 200000 checks that a very deep document
    // ends with the same depth error instead of a crash.
    for (int depth : {PropertyList::maxDepth + 1, 200000}) {
        std::string document;
        for (int i = 0; i < depth; ++i)
            document += "<array>";
        for (int i = 0; i < depth; ++i)
            document += "</array>";
        const PropertyList::Parsed parsed = PropertyList::parse(wrapped(document));
        EXPECT_NE(parsed.error.find("deeper than"), std::string::npos) << depth << parsed.error;
    }
    // The writer keeps the same limit: an empty array wrapped maxDepth + 1 times must fail with
    // the depth error.
    Value deep = Array{};
    for (int i = 0; i < PropertyList::maxDepth + 1; ++i)
        deep = Array{std::move(deep)};
    EXPECT_NE(PropertyList::serialize(deep).error.find("deeper than"), std::string::npos);
}

// A value the writer must refuse, a fragment naming the offending byte or the null, and the path
// to it.
struct UnwritableCase {
    const char* name;
    Value value;
    const char* byte;
    const char* where;
};

TEST(PropertyList, RefusesToWriteWhatNoReaderWouldAccept) {
    // Paths join dictionary keys with slashes and show array positions as [index], as in tags/[1]
    // for the second tag; a key holding a dot stays whole, as in lists/a.b/task_name.
    const UnwritableCase cases[] = {
        {"null at the root", Value(), "null", "at the root"},
        {"null in a record", Dict{{"lists", Dict{{"7", Dict{{"list_uid", Value()}}}}}}, "null",
         "at lists/7/list_uid"},
        {"control character", Dict{{"lists", Dict{{"a.b", Dict{{"task_name", "x\x01y"}}}}}},
         "byte 0x01", "at lists/a.b/task_name"},
        {"escape character", Dict{{"tags", Array{"ok", "\x1B[1m"}}}, "byte 0x1B", "at tags/[1]"},
        {"broken UTF-8", Dict{{"name", "caf\xC3"}}, "byte 0xC3", "at name"},
        {"U+FFFE", Dict{{"name", "\xEF\xBF\xBE"}}, "byte 0xEF", "at name"},
        {"control character in a key", Dict{{"bad\x02key", 1}}, "byte 0x02", "at bad"},
    };
    for (const UnwritableCase& c : cases) {
        const PropertyList::Serialized written = PropertyList::serialize(c.value);
        EXPECT_FALSE(written.ok()) << c.name;
        // A refused value leaves no partial text behind.
        EXPECT_TRUE(written.text.empty()) << c.name;
        EXPECT_NE(written.error.find(c.byte), std::string::npos) << c.name << ": " << written.error;
        EXPECT_NE(written.error.find(c.where), std::string::npos)
            << c.name << ": " << written.error;
    }
}

TEST(PropertyList, RemovesUnwritableCharactersOnRequest) {
    // Each case gives an input, the expected text and the count that removeUnwritableCharacters
    // returns. Tab, line feed and carriage return stay and other control characters are dropped.
    // An invalid byte becomes a three-byte replacement sequence and the EF BF BF sequence is
    // dropped. The cut sequence E2 82 counts two changes, with one replacement for each byte.
    const struct {
        std::string text;
        std::string clean;
        std::size_t changed;
    } cases[] = {
        {"plain text", "plain text", 0},
        {"tab\tline\ncr\r", "tab\tline\ncr\r", 0},
        {"é日🙂", "é日🙂", 0},
        {"a\x01"
         "b\x1F"
         "c",
         "abc", 2},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte",
         1},
        {"x\xEF\xBF\xBF"
         "y",
         "xy", 1},
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", 2},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(PropertyList::removeUnwritableCharacters(text), c.changed) << c.clean;
        EXPECT_EQ(text, c.clean);
        // The cleaned text must then serialize without an error.
        EXPECT_TRUE(PropertyList::serialize(Value(text)).ok()) << c.clean;
    }
}

} // namespace
} // namespace corvane
