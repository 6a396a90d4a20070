#include "QVJsonParser.h"

#include "QVJsonBytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace corvane {

namespace {

using jsonbytes::appendUtf8;
using jsonbytes::findReaderStop;
using jsonbytes::utf8SequenceLength;

// Space, tab, line feed, vertical tab, form feed, carriage return; nothing
// of 0x80 and above.
constexpr std::array<bool, 256> whitespaceTable = [] {
    std::array<bool, 256> table{};
    for (unsigned char b : {' ', '\t', '\n', '\v', '\f', '\r'})
        table[b] = true;
    return table;
}();

bool isWhitespace(char ch) {
    return whitespaceTable[static_cast<unsigned char>(ch)];
}
bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

int hexValue(char ch) {
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// "<before>0x1f<after>": the byte in lowercase hexadecimal, no leading zeros.
std::string withByte(std::string_view before, unsigned char byte, std::string_view after) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text(before);
    text += "0x";
    if (byte >= 0x10)
        text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0xf]);
    text += after;
    return text;
}

std::uint64_t bigEndian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(v);
    else
        return v;
}

} // namespace

std::optional<Value> QVJsonParser::objectWithString(std::string_view text) {
    std::optional<Value> value = fragmentWithString(text);
    if (value && !value->isArray() && !value->isDict()) {
        addErrorWithCode(4, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

std::optional<Value> QVJsonParser::fragmentWithString(std::string_view text) {
    clearErrorTrace();
    if (text.data() == nullptr) {
        addErrorWithCode(12, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    input_ = c_ = text.data();
    const void* nul = std::memchr(c_, 0, text.size());
    end_ = nul != nullptr ? static_cast<const char*>(nul) : c_ + text.size();
    frames_.clear();
    pending_.clear();
    tree_.reset(input_, static_cast<std::size_t>(end_ - input_));

    bool ok = scanDocument();
    if (ok) {
        skipWhitespace();
        if (!atEnd()) {
            addErrorWithCode(10, "Garbage after JSON");
            ok = false;
        }
    }
    std::optional<Value> result;
    if (ok)
        result = tree_.take(0);
    frames_.clear();
    pending_.clear();
    tree_.reset(nullptr, 0);
    return result;
}

// Reads one value, containers included, without recursion: each open
// container is a frame, the values read so far wait in tree_.
bool QVJsonParser::scanDocument() {
    bool needValue = true;
    for (;;) {
        bool closed = false;
        if (needValue) {
            if (!frames_.empty() && frames_.back().container == Container::Object &&
                scanMembersQuickly()) {
                needValue = false;
                continue;
            }
            const std::size_t open = frames_.size();
            if (!scanValue())
                return false;
            if (frames_.size() == open) {
                needValue = false;
                continue;
            }
            if (!enterContainer(closed))
                return false;
            needValue = !closed;
            continue;
        }
        if (frames_.empty())
            return true;
        const bool ok = frames_.back().container == Container::List ? afterArrayElement(closed)
                                                                    : afterObjectMember(closed);
        if (!ok)
            return false;
        needValue = !closed;
    }
}

// The common run of an object in a service reply: short plain strings as
// values, each member after a bare comma. Reads as far as that holds and
// leaves the rest, from a clean point, to the general scanner. Says whether
// it stopped right after a value (else right after a key).
bool QVJsonParser::scanMembersQuickly() {
    for (;;) {
        if (c_ == end_ || *c_ != '"')
            return false;
        ++c_;
        const std::size_t offset = static_cast<std::size_t>(c_ - input_);
        const std::ptrdiff_t length = scanPlainString();
        if (length < 0) {
            --c_;
            return false;
        }
        tree_.add(offset, static_cast<std::size_t>(length), Kind::String, false);

        if (end_ - c_ < 2 || c_[0] != ',' || c_[1] != '"')
            return true;
        const char* comma = c_;
        c_ += 2;
        const std::size_t keyOffset = static_cast<std::size_t>(c_ - input_);
        const std::ptrdiff_t keyLength = scanPlainString();
        if (keyLength < 0 || c_ == end_ || *c_ != ':') {
            c_ = comma;
            return true;
        }
        ++c_;
        addKey(input_ + keyOffset, keyOffset, static_cast<std::size_t>(keyLength), false);
    }
}

bool QVJsonParser::scanValue() {
    skipWhitespace();
    if (atEnd())
        return fail(11, "Unexpected end of string", FailedIn::ChildValue);
    const char ch = *c_++;
    switch (ch) {
    case '"': {
        const std::size_t offset = static_cast<std::size_t>(c_ - input_);
        const std::ptrdiff_t length = scanPlainString();
        if (length >= 0) {
            noteElement(tree_.add(offset, static_cast<std::size_t>(length), Kind::String, false));
            return true;
        }
        Node text;
        if (!scanRestOfString(text)) {
            unwind(FailedIn::ChildValue);
            return false;
        }
        noteElement(tree_.add(text.offset, text.length, Kind::String, text.decoded));
        return true;
    }
    case '{':
        return openContainer(Container::Object);
    case '[':
        return openContainer(Container::List);
    case 't':
        return scanLiteral("rue", "Expected 'true'", Kind::True);
    case 'f':
        return scanLiteral("alse", "Expected 'false'", Kind::False);
    case 'n':
        return scanLiteral("ull", "Expected 'null'", Kind::Null);
    case '+':
        return fail(2, "Leading + disallowed in number", FailedIn::ChildValue);
    default:
        if (ch == '-' || isDigit(ch)) {
            --c_;
            return scanNumber();
        }
        return fail(3, "Unrecognised leading character", FailedIn::ChildValue);
    }
}

// Only the literal's own bytes are compared; what follows is for the
// enclosing context to judge.
bool QVJsonParser::scanLiteral(std::string_view rest, const char* message, Kind kind) {
    if (static_cast<std::size_t>(end_ - c_) < rest.size() ||
        std::memcmp(c_, rest.data(), rest.size()) != 0)
        return fail(3, message, FailedIn::ChildValue);
    c_ += rest.size();
    noteElement(tree_.add(0, 0, kind, false));
    return true;
}

bool QVJsonParser::scanNumber() {
    const char* start = c_;
    const char* p = c_;
    auto digitAt = [this](const char* q) { return q != end_ && isDigit(*q); };
    if (*p == '-')
        ++p;
    if (!digitAt(p))
        return fail(2, "No digits after initial minus", FailedIn::ChildValue);
    if (*p == '0') {
        ++p;
        if (digitAt(p))
            return fail(2, "Leading 0 disallowed in number", FailedIn::ChildValue);
    } else {
        while (digitAt(p))
            ++p;
    }
    if (p != end_ && *p == '.') {
        ++p;
        if (!digitAt(p))
            return fail(2, "No digits after decimal point", FailedIn::ChildValue);
        while (digitAt(p))
            ++p;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end_ && (*p == '+' || *p == '-'))
            ++p;
        if (!digitAt(p))
            return fail(2, "No digits after exponent", FailedIn::ChildValue);
        while (digitAt(p))
            ++p;
    }
    c_ = p;
    std::optional<Decimal> number =
        Decimal::fromText(std::string_view(start, static_cast<std::size_t>(p - start)));
    if (!number)
        return fail(2, "Failed creating decimal instance", FailedIn::ChildValue);
    noteElement(tree_.addNumber(*number));
    return true;
}

// After the opening quote: the usual string, plain ASCII without escapes.
// Returns its length and moves past its closing quote, or -1 (having read
// nothing) for any other string, which the general scanner then reads.
inline std::ptrdiff_t QVJsonParser::scanPlainString() {
#if defined(__SSE2__)
    const char* p = c_;
    while (end_ - p >= 16) {
        if (const unsigned mask = jsonbytes::readerStopMask(jsonbytes::load16(p))) {
            p += std::countr_zero(mask);
            if (*p != '"')
                return -1;
            const std::ptrdiff_t length = p - c_;
            c_ = p + 1;
            return length;
        }
        p += 16;
    }
#endif
    return -1;
}

// After the opening quote. A string without escapes stays where it is in the
// input until it is built.
bool QVJsonParser::scanRestOfString(Node& text) {
    const char* runStart = c_;
    const char* p = c_;
    for (;;) {
        p = findReaderStop(p, end_);
        if (p == end_)
            break;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"') {
            text = Node{static_cast<std::size_t>(runStart - input_),
                        static_cast<std::size_t>(p - runStart), Kind::String, false};
            c_ = p + 1;
            return true;
        }
        if (byte == '\\')
            return scanEscapedRest(runStart, p, text);
        if (byte < 0x80)
            break;
        const int length = utf8SequenceLength(p, end_);
        if (length == 0) {
            addErrorWithCode(3, withByte("Invalid UTF-8 in string at byte '", byte, "'"));
            return false;
        }
        p += length;
    }
    // A control byte, or the end of input, which reads as the byte 0.
    addErrorWithCode(5, withByte("Unescaped control character '",
                                 p == end_ ? 0 : static_cast<unsigned char>(*p), "'"));
    return false;
}

bool QVJsonParser::scanEscapedRest(const char* runStart, const char* p, Node& text) {
    std::string& decoded = tree_.decoded();
    const std::size_t offset = decoded.size();
    decoded.append(runStart, p);
    for (;;) {
        const auto byte = p == end_ ? 0 : static_cast<unsigned char>(*p);
        if (byte == '"') {
            text = Node{offset, decoded.size() - offset, Kind::String, true};
            c_ = p + 1;
            return true;
        }
        if (byte == '\\') {
            if (!scanEscape(p))
                return false;
            if (p == end_) {
                addErrorWithCode(11, "Unexpected EOF while parsing string");
                return false;
            }
        } else if (byte >= 0x80) {
            const int length = utf8SequenceLength(p, end_);
            if (length == 0) {
                addErrorWithCode(3, withByte("Invalid UTF-8 in string at byte '", byte, "'"));
                return false;
            }
            decoded.append(p, static_cast<std::size_t>(length));
            p += length;
        } else {
            addErrorWithCode(5, withByte("Unescaped control character '", byte, "'"));
            return false;
        }
        const char* run = p;
        p = findReaderStop(p, end_);
        decoded.append(run, static_cast<std::size_t>(p - run));
    }
}

// p is at the backslash; on success it is past the escape.
bool QVJsonParser::scanEscape(const char*& p) {
    ++p;
    const char letter = p != end_ ? *p : '\0';
    char character = 0;
    switch (letter) {
    case '"':
    case '\\':
    case '/':
        character = letter;
        break;
    case 'b':
        character = '\b';
        break;
    case 'f':
        character = '\f';
        break;
    case 'n':
        character = '\n';
        break;
    case 'r':
        character = '\r';
        break;
    case 't':
        character = '\t';
        break;
    case 'u':
        ++p;
        if (scanUnicodeChar(p))
            return true;
        addErrorWithCode(6, "Broken unicode character");
        return false;
    default:
        addErrorWithCode(
            8, withByte("Illegal escape sequence '", static_cast<unsigned char>(letter), "'"));
        return false;
    }
    tree_.decoded().push_back(character);
    ++p;
    return true;
}

// p is past "\u". A surrogate pair becomes the one character it encodes.
bool QVJsonParser::scanUnicodeChar(const char*& p) {
    std::uint32_t high = 0;
    if (!scanHexQuad(p, high)) {
        addErrorWithCode(6, "Missing hex quad");
        return false;
    }
    std::uint32_t codePoint = high;
    if (high >= 0xD800 && high <= 0xDBFF) {
        std::uint32_t low = 0;
        const bool escapeFollows = end_ - p >= 2 && p[0] == '\\' && p[1] == 'u';
        if (!escapeFollows || !scanHexQuad(p += 2, low)) {
            addErrorWithCode(6, "Missing low character in surrogate pair");
            return false;
        }
        if (low < 0xDC00 || low > 0xDFFF) {
            addErrorWithCode(6, "Invalid low surrogate char");
            return false;
        }
        codePoint = 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00);
    } else if (high >= 0xDC00 && high <= 0xDFFF) {
        addErrorWithCode(6, "Invalid high character in surrogate pair");
        return false;
    }
    appendUtf8(tree_.decoded(), codePoint);
    return true;
}

bool QVJsonParser::scanHexQuad(const char*& p, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i, ++p) {
        const int digit = p != end_ ? hexValue(*p) : -1;
        if (digit < 0) {
            addErrorWithCode(6, "Missing hex digit in quad");
            return false;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool QVJsonParser::openContainer(Container container) {
    if (maxDepth() != 0 && frames_.size() >= maxDepth())
        return fail(7, "Nested too deep", FailedIn::ChildValue);
    const std::size_t node =
        tree_.add(0, 0, container == Container::List ? Kind::List : Kind::Object, false);
    noteElement(node);
    // Filled in place: built whole and copied, it would be read back wide
    // before its narrow stores land.
    Frame& frame = frames_.emplace_back();
    frame.container = container;
    frame.node = node;
    frame.pending = pending_.size();
    tree_.mark(frame.marks);
    depth_ = frames_.size();
    return true;
}

// Right after '[' or '{': the container closes at once or its first entry
// follows.
bool QVJsonParser::enterContainer(bool& closed) {
    const bool isArray = frames_.back().container == Container::List;
    if (atEnd())
        return fail(
            11, isArray ? "End of input while parsing array" : "End of input while parsing object",
            FailedIn::Container);
    skipWhitespace();
    if (!atEnd() && *c_ == (isArray ? ']' : '}')) {
        ++c_;
        isArray ? closeArray() : closeObject();
        closed = true;
        return true;
    }
    return isArray || scanObjectKey();
}

bool QVJsonParser::afterArrayElement(bool& closed) {
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing array", FailedIn::Container);
    if (*c_ == ']') {
        ++c_;
        closeArray();
        closed = true;
        return true;
    }
    if (*c_ != ',')
        return fail(3, "Expected ',' or ']' after array element", FailedIn::Container);
    ++c_;
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing array", FailedIn::Container);
    if (*c_ == ']')
        return fail(9, "Trailing comma disallowed in array", FailedIn::Container);
    return true;
}

bool QVJsonParser::afterObjectMember(bool& closed) {
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing object", FailedIn::Container);
    if (*c_ == '}') {
        ++c_;
        closeObject();
        closed = true;
        return true;
    }
    if (*c_ != ',')
        return fail(3, "Expected ',' or '}' after object member", FailedIn::Container);
    ++c_;
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing object", FailedIn::Container);
    if (*c_ == '}')
        return fail(9, "Trailing comma disallowed in object", FailedIn::Container);
    return scanObjectKey();
}

// A key, the colon after it, and a member waiting for its value.
bool QVJsonParser::scanObjectKey() {
    if (atEnd() || *c_ != '"')
        return fail(3, "Object key string expected", FailedIn::Container);
    ++c_;
    Node key{static_cast<std::size_t>(c_ - input_), 0, Kind::String, false};
    const std::ptrdiff_t length = scanPlainString();
    if (length >= 0)
        key.length = static_cast<std::size_t>(length);
    else if (!scanRestOfString(key))
        return fail(3, "Object key string expected", FailedIn::Container);
    if (atEnd() || *c_ != ':') {
        skipWhitespace();
        if (atEnd() || *c_ != ':')
            return fail(3, "Expected ':' separating key and value", FailedIn::Container);
    }
    ++c_;
    addKey(tree_.text(key).data(), key.offset, key.length, key.decoded);
    return true;
}

// bytes: the key's first byte, wherever it is.
void QVJsonParser::addKey(const char* bytes, std::size_t offset, std::size_t length, bool decoded) {
    Pending& pending = pending_.emplace_back();
    pending.node = tree_.add(offset, length, Kind::String, decoded);
    pending.keyPrefix = keyPrefix(std::string_view(bytes, length), decoded);
}

// A value just read: an object's member already waits for it (its key came
// first); an array takes it as its next element.
void QVJsonParser::noteElement(std::size_t node) {
    if (!frames_.empty() && frames_.back().container == Container::List)
        pending_.emplace_back().node = node;
}

// The key's first eight bytes, zero-padded, as a big-endian number: two
// keys whose prefixes differ compare as their prefixes do.
inline std::uint64_t QVJsonParser::keyPrefix(std::string_view bytes, bool decoded) const {
    if (bytes.empty())
        return 0;
    const char* limit = decoded ? bytes.data() + bytes.size() : end_;
    std::uint64_t prefix = 0;
    if (limit - bytes.data() >= 8) {
        prefix = bigEndian(jsonbytes::load8(bytes.data()));
    } else {
        char padded[8] = {};
        std::memcpy(padded, bytes.data(), std::min<std::size_t>(bytes.size(), 8));
        prefix = bigEndian(jsonbytes::load8(padded));
    }
    return bytes.size() >= 8 ? prefix : prefix & ~std::uint64_t{0} << (8 * (8 - bytes.size()));
}

std::string_view QVJsonParser::keyText(std::size_t pending) const {
    return tree_.text(tree_.node(pending_[pending].node));
}

void QVJsonParser::closeArray() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    depth_ = frames_.size();
    order_.clear();
    for (std::size_t i = frame.pending; i < pending_.size(); ++i)
        order_.push_back(pending_[i].node);
    pending_.resize(frame.pending);
    finishContainer(frame);
}

// Members are listed in key order, the last of equal keys winning, so that
// the dictionary is built in its final order and never sorts or moves them.
void QVJsonParser::closeObject() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    depth_ = frames_.size();
    sortMembers(frame.pending, pending_.size());
    dropEarlierDuplicates();
    for (std::size_t& entry : order_)
        entry = pending_[entry].node;
    pending_.resize(frame.pending);
    finishContainer(frame);
}

// order_ holds the container's children. A member's value waits for its
// object, which builds it in its place among the others; an array element
// or the whole document is built now.
void QVJsonParser::finishContainer(const Frame& frame) {
    tree_.setChildren(frame.node, order_.data(), order_.data() + order_.size());
    if (frames_.empty() || frames_.back().container == Container::List)
        tree_.build(frame.node, frame.marks);
}

// Of equal keys in order_ (now sorted) only the last read stays.
void QVJsonParser::dropEarlierDuplicates() {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < order_.size(); ++k) {
        if (k + 1 < order_.size()) {
            const std::size_t entry = order_[k];
            const std::size_t next = order_[k + 1];
            if (pending_[next].keyPrefix == pending_[entry].keyPrefix &&
                keyText(next) == keyText(entry))
                continue;
        }
        order_[kept++] = order_[k];
    }
    order_.resize(kept);
}

// order_ becomes the entries first..last sorted by key, equal keys in the
// order read.
void QVJsonParser::sortMembers(std::size_t first, std::size_t last) {
    order_.clear();
    const std::size_t count = last - first;
    if (count == 0)
        return;
    Shape& shape = shapes_[(count + (pending_[first].keyPrefix >> 40)) % shapes_.size()];
    if (reuseShape(shape, first, last))
        return;
    if (count > 32) {
        // keyBefore is a total order (position breaks ties), so this keeps
        // equal keys in reading order as the insertion sort does.
        for (std::size_t i = first; i < last; ++i)
            order_.push_back(i);
        std::sort(order_.begin(), order_.end(),
                  [this](std::size_t a, std::size_t b) { return keyBefore(a, b); });
        return;
    }
    // Insertion sort: objects are small, and often nearly in order.
    for (std::size_t i = first; i < last; ++i) {
        std::size_t k = order_.size();
        order_.push_back(i);
        for (; k > 0 && keyBefore(i, order_[k - 1]); --k)
            order_[k] = order_[k - 1];
        order_[k] = i;
    }
    keepShape(shape, first, last);
}

// When every prefix differs, the prefixes alone decide the order, so any
// object with the same prefixes in the same places sorts the same way.
bool QVJsonParser::reuseShape(Shape& shape, std::size_t first, std::size_t last) {
    if (shape.prefixes.size() != last - first)
        return false;
    for (std::size_t i = first; i < last; ++i)
        if (pending_[i].keyPrefix != shape.prefixes[i - first])
            return false;
    for (std::uint32_t k : shape.order)
        order_.push_back(first + k);
    return true;
}

void QVJsonParser::keepShape(Shape& shape, std::size_t first, std::size_t last) {
    for (std::size_t k = 1; k < order_.size(); ++k)
        if (pending_[order_[k - 1]].keyPrefix == pending_[order_[k]].keyPrefix)
            return;
    shape.prefixes.clear();
    shape.order.clear();
    for (std::size_t i = first; i < last; ++i)
        shape.prefixes.push_back(pending_[i].keyPrefix);
    for (std::size_t i : order_)
        shape.order.push_back(static_cast<std::uint32_t>(i - first));
}

bool QVJsonParser::keyBefore(std::size_t a, std::size_t b) const {
    if (pending_[a].keyPrefix != pending_[b].keyPrefix)
        return pending_[a].keyPrefix < pending_[b].keyPrefix;
    const int byKey = keyText(a).compare(keyText(b));
    return byKey < 0 || (byKey == 0 && a < b);
}

bool QVJsonParser::fail(int code, std::string message, FailedIn where) {
    addErrorWithCode(code, std::move(message));
    unwind(where);
    return false;
}

// Each enclosing container adds its complaint on the way out, innermost
// first; the innermost one only when the failure was in one of its values.
void QVJsonParser::unwind(FailedIn where) {
    bool complain = where == FailedIn::ChildValue;
    while (!frames_.empty()) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (complain && frame.container == Container::List)
            addErrorWithCode(3, "Expected value while parsing array");
        else if (complain)
            addErrorWithCode(3, "Object value expected for key: " +
                                    std::string(keyText(pending_.size() - 1)));
        pending_.resize(frame.pending);
        complain = true;
    }
}

void QVJsonParser::skipWhitespace() {
    while (c_ != end_ && isWhitespace(*c_))
        ++c_;
}

} // namespace corvane
