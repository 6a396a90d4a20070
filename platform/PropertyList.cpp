/*
 * Converts between XML property-list text and the Value tree. parse() refuses binary lists, has
 * pugixml parse the text in place and finds the single value inside <plist>. Reader then turns its
 * elements recursively into dictionaries, arrays, strings, integers, decimals and booleans,
 * stopping at the first problem and giving its byte offset. serialize() writes the header and has
 * Writer emit tab-indented, escaped elements, naming the key/index path on failure. Both cap
 * nesting at PropertyList::maxDepth and apply one rule for legal XML 1.0 characters, with an
 * eight-bytes-at-a-time path over plain ASCII.
 */
#include "PropertyList.h"

#include "Utf8.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <pugixml.hpp>
#include <vector>

namespace corvane {

namespace {

constexpr std::string_view header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                    "<plist version=\"1.0\">\n";
constexpr std::string_view footer = "</plist>\n";

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    return static_cast<std::size_t>(utf8SequenceLength(text.data() + i, text.data() + text.size()));
}

// Length of the XML 1.0 character that starts at text[i] (UTF-8), or 0 when
// the bytes there are not one.
std::size_t xmlCharLength(std::string_view text, std::size_t i) {
    // Below 0x80, only tab, line feed, carriage return and 0x20 upward are legal: 0x01 gives 0 and
    // 'A' gives 1.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80)
        return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
    // Above 0x80, any well-formed UTF-8 character is legal except U+FFFE and U+FFFF, whose
    // encodings are EF BF BE and EF BF BF.
    const std::size_t n = utf8Length(text, i);
    if (n == 3 && b == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        static_cast<unsigned char>(text[i + 2]) >= 0xBE)
        return 0; // U+FFFE, U+FFFF
    return n;
}

// Most text in the database is printable ASCII with nothing to escape, so
// it is checked eight bytes at a time.
constexpr std::uint64_t ones = 0x0101010101010101ULL;
// Multiplying ones by a byte spreads that byte into all eight lanes; highs picks out each lane's
// top bit.
constexpr std::uint64_t highs = 0x8080808080808080ULL;

std::uint64_t wordAt(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Subtracting one from each lane sets a lane's top bit where the lane was zero, and ~w discards
// lanes whose top bit was already set. A borrow can also mark a lane after a true zero, but the
// answer to whether any zero exists is exact.
bool anyZeroByte(std::uint64_t w) {
    return ((w - ones) & ~w & highs) != 0;
}

// True when every byte lies between 0x20 and 0x7F. The first term catches set top bits, and the
// second catches lanes below 0x20, since w - 0x20*ones sets the top bit of such a lane. "Hello, w"
// passes; a tab or a 0xC3 byte fails the word.
bool allPrintableAscii(std::uint64_t w) {
    return ((w & highs) | ((w - 0x20 * ones) & ~w & highs)) == 0;
}

// Printable ASCII but &, <, >.
bool allPlain(std::uint64_t w) {
    // XOR with a character spread over all lanes zeroes exactly the lanes equal to it, so each
    // test finds '&', '<' or '>'.
    return allPrintableAscii(w) && !anyZeroByte(w ^ ('&' * ones)) &&
           !anyZeroByte(w ^ ('<' * ones)) && !anyZeroByte(w ^ ('>' * ones));
}

// Offset of the first byte that is not an XML character, or npos.
std::size_t firstUnwritable(std::string_view text) {
    // Skips whole words of 0x20 to 0x7F. At a word that fails it goes byte by byte, taking ASCII
    // directly and the rest through xmlCharLength, and returns to whole words after each legal
    // character.
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size() && allPrintableAscii(wordAt(text.data() + i))) {
            i += 8;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x20 && b < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = xmlCharLength(text, i);
        if (n == 0)
            return i;
        i += n;
    }
    return std::string_view::npos;
}

// Gives, for example, "byte 0x1B at offset 12", since the byte itself may not print.
std::string describeByte(std::string_view text, std::size_t at) {
    static const char digits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(text[at]);
    std::string d = "byte 0x";
    d += digits[b >> 4];
    d += digits[b & 15];
    d += " at offset " + std::to_string(at);
    return d;
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isBlank(std::string_view s) {
    return trimmed(s).empty();
}

// Accepts surrounding white space, one sign and a 0x or 0X prefix. from_chars reads no sign for an
// unsigned type, so the magnitude is read unsigned and range-checked by hand. The limit is one
// higher for a negative number, so "-9223372036854775808" gives INT64_MIN, which negating a
// positive int64 cannot reach.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // No digits, overflow past 64 bits and trailing text all fail: "", "-", "0x" and "12abc" each
    // give nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    if (negative)
        return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Property-list reals may be written "+1.5", ".5", "5." or "007"; the
// decimal type reads the stricter JSON grammar.
std::optional<Decimal> parseReal(std::string_view text) {
    // So "+007.5" becomes "7.5", ".5e3" becomes "0.5e3", "5." becomes "5" and "5.e2" becomes
    // "5e2"; a number Decimal cannot hold exactly still gives nullopt.
    text = trimmed(text);
    std::string normal;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        if (text.front() == '-')
            normal += '-';
        text.remove_prefix(1);
    }
    // Leading zeros are dropped only while a digit follows, so "0.5" and "0" keep theirs.
    while (text.size() > 1 && text[0] == '0' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '.')
        normal += '0';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool bareDot =
            text[i] == '.' && (i + 1 == text.size() || text[i + 1] == 'e' || text[i + 1] == 'E');
        if (!bareDot)
            normal += text[i];
    }
    return Decimal::fromText(normal);
}

// Holds a reference to the caller's error string, so the first failure anywhere in the recursion
// leaves its message there. One Reader serves one parse and keeps the sizes convertDict learns
// along the way.
class Reader {
  public:
    explicit Reader(std::string& error) : error_(error) {}

    bool convert(pugi::xml_node node, Value& out, int depth);

  private:
    bool fail(pugi::xml_node node, const std::string& what);
    bool text(pugi::xml_node node, std::string& out);
    bool checkedText(pugi::xml_node node, std::string& out);
    bool convertDict(pugi::xml_node node, Value& out, int depth);
    bool convertArray(pugi::xml_node node, Value& out, int depth);
    bool convertLeaf(pugi::xml_node node, std::string_view name, Value& out);

    std::string& error_;
    std::vector<std::size_t> sizeAt_; // members of the last dictionary at each depth
};

bool Reader::fail(pugi::xml_node node, const std::string& what) {
    error_ = what + " (at byte " + std::to_string(node.offset_debug()) + ")";
    return false;
}

// The text content of a leaf element; white space kept as it stands.
bool Reader::text(pugi::xml_node node, std::string& out) {
    // The element's own value holds its first text child (parse_embed_pcdata), and the loop
    // appends the rest, so <string>a<![CDATA[<b>]]>c</string> reads as a<b>c. Any child element
    // fails.
    out.assign(node.value());
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
            return fail(child, std::string("unexpected <") + child.name() + "> inside <" +
                                   node.name() + ">");
        out += child.value();
    }
    return true;
}

// Keys and leaf texts must pass the writer's character rule, so whatever parse() returns can be
// written back; text that decodes to a control character, such as the reference &#1;, is rejected
// here.
bool Reader::checkedText(pugi::xml_node node, std::string& out) {
    if (!text(node, out))
        return false;
    const std::size_t bad = firstUnwritable(out);
    if (bad == std::string::npos)
        return true;
    // Appended, not "<" + std::string: GCC 12 at -O3 reports a false
    // -Wrestrict for a literal prepended to a temporary string.
    std::string what("<");
    what += node.name();
    what += "> holds a character that XML cannot hold, ";
    what += describeByte(out, bad);
    return fail(node, what);
}

bool Reader::convert(pugi::xml_node node, Value& out, int depth) {
    // Depth is 1 for the top value and rises by one for each level of dict or array, so maxDepth
    // bounds the recursion whatever the input.
    if (depth > PropertyList::maxDepth)
        return fail(node,
                    "nested deeper than " + std::to_string(PropertyList::maxDepth) + " levels");
    const std::string_view name = node.name();
    if (name == "dict")
        return convertDict(node, out, depth);
    if (name == "array")
        return convertArray(node, out, depth);
    return convertLeaf(node, name, out);
}

bool Reader::convertDict(pugi::xml_node node, Value& out, int depth) {
    // With parse_embed_pcdata the first text child sits in the element's value, so it is checked
    // here; any later text children are checked in the loop.
    if (!isBlank(node.value()))
        return fail(node, "text inside <dict>");
    // Sized as the last dictionary as deep (the records of a list are alike)
    // and fitted at the end: the database holds tens of thousands of these,
    // and a vector grown by doubling would leave a third of it unused.
    if (sizeAt_.size() <= static_cast<std::size_t>(depth))
        sizeAt_.resize(static_cast<std::size_t>(depth) + 1, 0);
    Dict dict;
    // After a record at depth 3 with 12 members, the next dictionary at depth 3 reserves room for
    // 12; the first one at any depth reserves nothing.
    dict.reserve(sizeAt_[static_cast<std::size_t>(depth)]);
    std::string key;
    bool haveKey = false;
    // Children must alternate between <key> and a value. Blank text between them is skipped, and
    // any other non-element child, CDATA included, fails.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_pcdata && isBlank(child.value()))
                continue;
            return fail(child, "text inside <dict>");
        }
        if (!haveKey) {
            if (std::strcmp(child.name(), "key") != 0)
                return fail(child, std::string("<dict> holds <") + child.name() +
                                       "> where a <key> belongs");
            if (!checkedText(child, key))
                return false;
            haveKey = true;
            continue;
        }
        Value value;
        if (!convert(child, value, depth + 1))
            return false;
        dict.append(std::move(key), std::move(value));
        key.clear();
        haveKey = false;
    }
    if (haveKey)
        return fail(node, "<key>" + key + "</key> has no value");
    dict.finishAppending();
    dict.shrinkToFit();
    sizeAt_[static_cast<std::size_t>(depth)] = dict.size();
    out = Value(std::move(dict));
    return true;
}

bool Reader::convertArray(pugi::xml_node node, Value& out, int depth) {
    if (!isBlank(node.value()))
        return fail(node, "text inside <array>");
    Array array;
    // Each child is converted straight into a new last slot; if one fails, the partial array is
    // dropped with the error already set.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            if (child.type() == pugi::node_pcdata && isBlank(child.value()))
                continue;
            return fail(child, "text inside <array>");
        }
        array.emplace_back();
        if (!convert(child, array.back(), depth + 1))
            return false;
    }
    array.shrink_to_fit();
    out = Value(std::move(array));
    return true;
}

// Dates and data have no type of their own in Value. A date becomes its trimmed text and data its
// base64 text with white space removed, both as strings, so writing them back gives <string>
// elements.
bool Reader::convertLeaf(pugi::xml_node node, std::string_view name, Value& out) {
    std::string content;
    if (!checkedText(node, content))
        return false;
    if (name == "string") {
        out = Value(std::move(content));
    } else if (name == "integer") {
        const auto v = parseInteger(content);
        if (!v)
            return fail(node, "<integer>" + content + "</integer> is not a 64-bit integer");
        out = Value(*v);
    } else if (name == "real") {
        const auto d = parseReal(content);
        if (!d)
            return fail(node, "<real>" + content + "</real> is not a number held exactly");
        out = Value(*d);
    } else if (name == "true" || name == "false") {
        if (!isBlank(content))
            return fail(node, "text inside <" + std::string(name) + "/>");
        out = Value(name == "true");
    } else if (name == "date") {
        out = Value(std::string(trimmed(content)));
    } else if (name == "data") {
        std::string base64;
        for (char c : content)
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                base64 += c;
        out = Value(std::move(base64));
    } else {
        return fail(node, "unknown element <" + std::string(name) + ">");
    }
    return true;
}

// The one value element inside <plist>.
pugi::xml_node valueElement(const pugi::xml_document& doc, std::string& error) {
    // document_element gives the first element, and a null one has an empty name, so the strcmp
    // fails and the message says there is no root element.
    const pugi::xml_node plist = doc.document_element();
    if (std::strcmp(plist.name(), "plist") != 0) {
        error = plist ? std::string("the root element is <") + plist.name() + ">, not <plist>"
                      : "no root element";
        return {};
    }
    pugi::xml_node found;
    for (pugi::xml_node child : plist.children()) {
        if (child.type() == pugi::node_pcdata && isBlank(child.value()))
            continue;
        if (child.type() != pugi::node_element || found) {
            error = "<plist> must hold exactly one value";
            return {};
        }
        found = child;
    }
    if (!found)
        error = "<plist> holds no value";
    return found;
}

// Bytes that the writer copies as they are: printable ASCII but &, <, >.
struct PlainBytes {
    // Filled at compile time with 0x20 to 0x7F except &, < and >. Tab, line feed, carriage return
    // and bytes from 0x80 up take the slow path in escaped().
    bool table[256] = {};
    constexpr PlainBytes() {
        for (int b = 0x20; b < 0x80; ++b)
            table[b] = b != '&' && b != '<' && b != '>';
    }
};
constexpr PlainBytes plainBytes;

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    // Returns false with error set at the first value it cannot write; out_ then holds a partial
    // document, which serialize() clears.
    bool write(const Value& value, int depth);
    std::string error;

  private:
    // One step of the path to where the writer is, for error messages.
    struct Step {
        const std::string* key;
        std::size_t index;
    };

    bool fail(const std::string& what);
    bool escaped(std::string_view text);
    void indent(int depth);
    bool writeString(std::string_view open, std::string_view text, std::string_view close,
                     int depth);
    bool writeDict(const Dict& dict, int depth);
    bool writeArray(const Array& array, int depth);

    std::string& out_;
    // Pushed before a member or element is written and popped after it. A failure returns without
    // popping, so fail() still sees the whole path.
    std::vector<Step> path_;
};

bool Writer::fail(const std::string& what) {
    // Steps are joined with '/': the value at index 3 of the array under key tasks shows as
    // "tasks/[3]".
    std::string where;
    for (const Step& step : path_) {
        if (!where.empty())
            where += '/';
        if (step.key != nullptr) {
            where += *step.key;
        } else {
            // Appended piece by piece for the same false -Wrestrict as above.
            where += '[';
            where += std::to_string(step.index);
            where += ']';
        }
    }
    error = what;
    error += where.empty() ? " at the root" : " at ";
    error += where;
    return false;
}

void Writer::indent(int depth) {
    // Appends from a static run of 64 tabs, in chunks: depth 70 takes 64 tabs, then 6.
    static const std::string tabs(64, '\t');
    for (auto left = static_cast<std::size_t>(depth); left > 0;) {
        const std::size_t n = std::min(left, tabs.size());
        out_.append(tabs, 0, n);
        left -= n;
    }
}

// Appends text with &, <, > escaped. A carriage return is written as a
// character reference: XML readers turn a literal one into a line feed.
bool Writer::escaped(std::string_view text) {
    // plainFrom marks the start of the run not yet copied. Legal characters only move i, and the
    // run is copied whole when a replacement or the end comes, so "a<b" appends "a", "&lt;" and
    // "b".
    std::size_t i = 0;
    std::size_t plainFrom = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size() && allPlain(wordAt(text.data() + i))) {
            i += 8;
            continue;
        }
        if (plainBytes.table[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const char b = text[i];
        const char* replacement = b == '&'    ? "&amp;"
                                  : b == '<'  ? "&lt;"
                                  : b == '>'  ? "&gt;"
                                  : b == '\r' ? "&#13;"
                                              : nullptr;
        if (replacement == nullptr) {
            // Tab, line feed and legal non-ASCII characters stay in the run; an illegal one stops
            // the whole write.
            const std::size_t n = xmlCharLength(text, i);
            if (n == 0)
                return fail("a property list cannot hold " + describeByte(text, i) +
                            " of the text");
            i += n;
            continue;
        }
        out_.append(text.data() + plainFrom, i - plainFrom);
        out_.append(replacement);
        plainFrom = ++i;
    }
    out_.append(text.data() + plainFrom, text.size() - plainFrom);
    return true;
}

bool Writer::writeString(std::string_view open, std::string_view text, std::string_view close,
                         int depth) {
    indent(depth);
    out_.append(open);
    if (!escaped(text))
        return false;
    out_.append(close);
    return true;
}

bool Writer::write(const Value& value, int depth) {
    if (depth > PropertyList::maxDepth)
        return fail("nesting deeper than " + std::to_string(PropertyList::maxDepth) + " levels");
    char digits[32];
    switch (value.type()) {
    case Value::Type::Null:
        return fail("a null value has no property-list form");
    case Value::Type::Boolean:
        indent(depth);
        out_.append(*value.boolean() ? "<true/>\n" : "<false/>\n");
        return true;
    case Value::Type::Integer: {
        const auto r = std::to_chars(digits, digits + sizeof digits, *value.integer());
        return writeString("<integer>",
                           std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)),
                           "</integer>\n", depth);
    }
    // Integers and decimals stay apart: a Decimal, even an integral one, becomes <real>, and
    // Reader reads <real> back as a Decimal.
    case Value::Type::Number:
        return writeString("<real>", value.decimal()->toString(), "</real>\n", depth);
    case Value::Type::String:
        return writeString("<string>", *value.string(), "</string>\n", depth);
    case Value::Type::List:
        return writeArray(*value.array(), depth);
    case Value::Type::Dictionary:
        return writeDict(*value.dict(), depth);
    }
    return fail("a value of unknown type");
}

bool Writer::writeDict(const Dict& dict, int depth) {
    indent(depth);
    // An empty dict is written as <dict/>, which convertDict reads back as an empty Dict.
    if (dict.empty()) {
        out_.append("<dict/>\n");
        return true;
    }
    out_.append("<dict>\n");
    for (const Member& m : dict) {
        // The key goes through writeString too, so keys get the same escaping and character check
        // as strings.
        path_.push_back(Step{&m.key, 0});
        if (!writeString("<key>", m.key, "</key>\n", depth + 1) || !write(m.value, depth + 1))
            return false;
        path_.pop_back();
    }
    indent(depth);
    out_.append("</dict>\n");
    return true;
}

bool Writer::writeArray(const Array& array, int depth) {
    indent(depth);
    if (array.empty()) {
        out_.append("<array/>\n");
        return true;
    }
    out_.append("<array>\n");
    for (std::size_t i = 0; i < array.size(); ++i) {
        path_.push_back(Step{nullptr, i});
        if (!write(array[i], depth + 1))
            return false;
        path_.pop_back();
    }
    indent(depth);
    out_.append("</array>\n");
    return true;
}

} // namespace

PropertyList::Parsed PropertyList::parse(std::string text) {
    Parsed parsed;
    // compare on text shorter than six bytes simply compares unequal, so short input goes on to
    // the XML parser.
    if (text.compare(0, 6, "bplist") == 0) {
        parsed.error = "binary property lists are not supported";
        return parsed;
    }
    pugi::xml_document doc;
    // parse_ws_pcdata_single keeps the white space of an element whose only content is white
    // space, so <string> </string> reads as one space.
    const unsigned options =
        pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
    const pugi::xml_parse_result result =
        doc.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_auto);
    if (!result) {
        parsed.error = std::string("not well-formed XML: ") + result.description() + " (at byte " +
                       std::to_string(result.offset) + ")";
        return parsed;
    }
    const pugi::xml_node element = valueElement(doc, parsed.error);
    if (!element)
        return parsed;
    Reader reader(parsed.error);
    // On failure the partly built value is dropped, so the caller gets either a value or an error,
    // not both.
    if (!reader.convert(element, parsed.value, 1))
        parsed.value = Value();
    return parsed;
}

PropertyList::Serialized PropertyList::serialize(const Value& root, std::size_t sizeHint) {
    Serialized serialized;
    // Reserves the hint plus a sixteenth, with a floor of 4096 bytes: a hint of 1048576 reserves
    // 1114112.
    serialized.text.reserve(std::max<std::size_t>(sizeHint + sizeHint / 16, 4096));
    serialized.text.append(header);
    Writer writer(serialized.text);
    if (!writer.write(root, 0)) {
        serialized.error = std::move(writer.error);
        serialized.text.clear();
        return serialized;
    }
    serialized.text.append(footer);
    return serialized;
}

bool PropertyList::isWritable(std::string_view text) {
    return firstUnwritable(text) == std::string_view::npos;
}

std::size_t PropertyList::removeUnwritableCharacters(std::string& text) {
    // Nearly every text is clean: it is checked, not copied.
    const std::size_t first = firstUnwritable(text);
    if (first == std::string::npos)
        return 0;
    std::size_t changed = 0;
    std::string clean(text, 0, first);
    std::size_t i = first;
    while (i < text.size()) {
        // Each illegal character counts once whatever its length: the bytes a, 0x01, b, 0xFF, c
        // become a, b, U+FFFD, c, with a count of 2.
        const std::size_t n = xmlCharLength(text, i);
        if (n > 0) {
            clean.append(text, i, n);
            i += n;
            continue;
        }
        ++changed;
        // A control character or U+FFFE/U+FFFF goes; a broken UTF-8 byte
        // becomes U+FFFD.
        const std::size_t sequence = utf8Length(text, i);
        if (sequence == 0)
            clean += "\xEF\xBF\xBD";
        i += sequence == 0 ? 1 : sequence;
    }
    if (changed > 0)
        text = std::move(clean);
    return changed;
}

} // namespace corvane
