/*
 * Reads JSON text into a QVJsonDocument without recursion: scanDocument drives a loop in which
 * each open array or object is a Frame on frames_, and every value read so far waits as a node in
 * entries_, an object's as key and value in turn. When a container closes, its entries are copied
 * as one block into the document's storage and replaced by a single node pointing there, so after
 * a successful read exactly one entry, the root, remains. Strings take a sixteen-byte fast path
 * when they are plain ASCII, else a general scanner that validates UTF-8 and decodes escapes into
 * a reused buffer. Failures append to the error trace, and unwind then pops every frame, each
 * adding its own complaint on the way out. Each public entry point resets this state first, and
 * the input ends at its first zero byte.
 */
#include "QVJsonParser.h"

#include "QVJsonBytes.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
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
    // Vertical tab and form feed are accepted between tokens too.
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

// Either case of digit is accepted; -1 for any other byte, which scanHexQuad reports as a missing
// digit.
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
    // The high digit is written only when nonzero: byte 0x07 gives "0x7", byte 0x1f gives "0x1f".
    if (byte >= 0x10)
        text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 0xf]);
    text += after;
    return text;
}

// Inputs of 64 KiB or more get 4096 entry slots up front, sparing the early regrowths of entries_.
constexpr std::ptrdiff_t largeInput = 64 * 1024;
constexpr std::size_t largeInputEntries = 4096;

} // namespace

// Like the fragment form, but a top-level scalar such as 42 is rejected with code 4 after an
// otherwise successful read.
std::optional<QVJsonDocument> QVJsonParser::documentWithString(std::string_view text) {
    std::optional<QVJsonDocument> document = fragmentDocumentWithString(text);
    if (document && !document->root().isArray() && !document->root().isDict()) {
        addErrorWithCode(4, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return document;
}

std::optional<QVJsonDocument> QVJsonParser::fragmentDocumentWithString(std::string_view text) {
    clearErrorTrace();
    // A default string_view has null data and is reported as code 12, whereas an empty text fails
    // later with code 11.
    if (text.data() == nullptr) {
        addErrorWithCode(12, "Input was 'nil'");
        return std::nullopt;
    }
    depth_ = 0;
    c_ = text.data();
    // Text that continues after a zero byte is cut there: "[1]" followed by a zero and more bytes
    // reads as [1] with no garbage error, and an unterminated string before it reports control
    // character 0x0.
    const void* nul = std::memchr(c_, 0, text.size());
    end_ = nul != nullptr ? static_cast<const char*>(nul) : c_ + text.size();
    frames_.clear();
    entries_.clear();
    // A fresh document per call, so nodes of an earlier result stay in that result's own storage.
    document_ = QVJsonDocument();
    // The open part of a large document at once: most entries wait in a few
    // large containers.
    if (end_ - c_ >= largeInput)
        entries_.reserve(largeInputEntries);

    // On success the frames are empty and entries_ holds the one root node; only whitespace may
    // follow it.
    bool ok = scanDocument();
    if (ok) {
        skipWhitespace();
        if (!atEnd()) {
            addErrorWithCode(10, "Garbage after JSON");
            ok = false;
        }
    }
    std::optional<QVJsonDocument> result;
    if (ok) {
        // Moving the document keeps every node where it is, so the root and its descendants stay
        // valid in the result.
        document_.setRoot(entries_.front());
        result = std::move(document_);
    }
    // Reset after either outcome, so that no storage or partial entries are held between calls.
    document_ = QVJsonDocument();
    frames_.clear();
    entries_.clear();
    return result;
}

// The node tree lives only as long as this document; toValue copies it out before the document is
// freed on return.
std::optional<Value> QVJsonParser::objectWithString(std::string_view text) {
    std::optional<QVJsonDocument> document = documentWithString(text);
    if (!document)
        return std::nullopt;
    return document->toValue();
}

std::optional<Value> QVJsonParser::fragmentWithString(std::string_view text) {
    std::optional<QVJsonDocument> document = fragmentDocumentWithString(text);
    if (!document)
        return std::nullopt;
    return document->toValue();
}

// Reads one value, containers included, without recursion: each open
// container is a frame, the values read so far wait in entries_.
bool QVJsonParser::scanDocument() {
    // needValue: the next token must be a value (at the start, after a comma in an array, after a
    // key's colon); otherwise a value has just finished and its container decides what follows.
    bool needValue = true;
    for (;;) {
        bool closed = false;
        if (needValue) {
            // In an object a value is needed only right after a key's colon, which is where the
            // quick member run may start.
            if (!frames_.empty() && frames_.back().container == Container::Object &&
                scanMembersQuickly()) {
                needValue = false;
                continue;
            }
            const std::size_t open = frames_.size();
            if (!scanValue())
                return false;
            // A scalar pushed one entry and opened no frame; a '[' or '{' pushed a frame instead.
            if (frames_.size() == open) {
                needValue = false;
                continue;
            }
            // Right after the opening bracket: an empty container closes here and its parent
            // carries on, else its first key (object) or value (array) is due.
            if (!enterContainer(closed))
                return false;
            needValue = !closed;
            continue;
        }
        // A finished value with no open container is the whole document.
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
        // No whitespace is skipped: a value that does not start with '"' at once goes to
        // scanValue, and false means a value is still due.
        if (c_ == end_ || *c_ != '"')
            return false;
        ++c_;
        const char* bytes = c_;
        const std::ptrdiff_t length = scanPlainString();
        // Not plain (escape, control byte, non-ASCII byte, or too near the end): back up to the
        // opening quote so scanValue reads the whole string again.
        if (length < 0) {
            --c_;
            return false;
        }
        entries_.push_back(keep(bytes, static_cast<std::size_t>(length)));

        // Only a comma followed at once by a quote continues the run; anything else, whitespace
        // included, is left to afterObjectMember.
        if (end_ - c_ < 2 || c_[0] != ',' || c_[1] != '"')
            return true;
        const char* comma = c_;
        c_ += 2;
        const char* keyBytes = c_;
        const std::ptrdiff_t keyLength = scanPlainString();
        // The value stays in entries_; rewinding to the comma lets afterObjectMember read the
        // comma and key generally, resuming from a point where a member has just ended.
        if (keyLength < 0 || c_ == end_ || *c_ != ':') {
            c_ = comma;
            return true;
        }
        ++c_;
        entries_.push_back(keep(keyBytes, static_cast<std::size_t>(keyLength)));
    }
}

bool QVJsonParser::scanValue() {
    skipWhitespace();
    // A ChildValue failure also makes each enclosing container add its complaint, such as
    // "Expected value while parsing array".
    if (atEnd())
        return fail(11, "Unexpected end of string", FailedIn::ChildValue);
    const char ch = *c_++;
    switch (ch) {
    case '"': {
        const char* bytes = c_;
        const std::ptrdiff_t length = scanPlainString();
        // Fast path: plain ASCII with no escapes, and the closing quote found in a full
        // sixteen-byte window.
        if (length >= 0) {
            entries_.push_back(keep(bytes, static_cast<std::size_t>(length)));
            return true;
        }
        // scanRestOfString starts just after the opening quote, where scanPlainString left c_ when
        // it returned -1.
        QVJsonNode text;
        if (!scanRestOfString(text)) {
            unwind(FailedIn::ChildValue);
            return false;
        }
        entries_.push_back(text);
        return true;
    }
    case '{':
        return openContainer(Container::Object);
    case '[':
        return openContainer(Container::List);
    case 't':
        return scanLiteral("rue", "Expected 'true'",
                           QVJsonNode::scalar(Value::Type::Boolean, true));
    case 'f':
        return scanLiteral("alse", "Expected 'false'", QVJsonNode::scalar(Value::Type::Boolean));
    case 'n':
        return scanLiteral("ull", "Expected 'null'", QVJsonNode::scalar(Value::Type::Null));
    case '+':
        return fail(2, "Leading + disallowed in number", FailedIn::ChildValue);
    default:
        // The sign or digit was consumed by the switch; stepping back lets scanNumber see the
        // whole number.
        if (ch == '-' || isDigit(ch)) {
            --c_;
            return scanNumber();
        }
        return fail(3, "Unrecognised leading character", FailedIn::ChildValue);
    }
}

// Only the literal's own bytes are compared; what follows is for the
// enclosing context to judge.
bool QVJsonParser::scanLiteral(std::string_view rest, const char* message,
                               const QVJsonNode& literal) {
    // "tru" at end of input and "trUe" both fail with code 3; "truex" passes here, and the 'x' is
    // then rejected by the container check or as garbage after JSON.
    if (static_cast<std::size_t>(end_ - c_) < rest.size() ||
        std::memcmp(c_, rest.data(), rest.size()) != 0)
        return fail(3, message, FailedIn::ChildValue);
    c_ += rest.size();
    entries_.push_back(literal);
    return true;
}

bool QVJsonParser::scanNumber() {
    const char* start = c_;
    const char* p = c_;
    // Each test checks end_ first, so a number may end exactly at the end of input.
    auto digitAt = [this](const char* q) { return q != end_ && isDigit(*q); };
    if (*p == '-')
        ++p;
    if (!digitAt(p))
        return fail(2, "No digits after initial minus", FailedIn::ChildValue);
    // A lone 0 may start the integer part, but not a 0 followed by a digit: "0.5" passes, "01"
    // fails.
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
    // "-12.5e+3" passes every check of this grammar; an exponent may carry one sign.
    if (p != end_ && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end_ && (*p == '+' || *p == '-'))
            ++p;
        if (!digitAt(p))
            return fail(2, "No digits after exponent", FailedIn::ChildValue);
        while (digitAt(p))
            ++p;
    }
    // c_ moves past the number even if the conversion then fails; that failure ends the read
    // anyway.
    c_ = p;
    std::optional<Decimal> number =
        Decimal::fromText(std::string_view(start, static_cast<std::size_t>(p - start)));
    if (!number)
        return fail(2, "Failed creating decimal instance", FailedIn::ChildValue);
    // The Decimal is constructed in place in document storage, so the node can point at it for as
    // long as the document lives.
    void* room = document_.allocate(sizeof(Decimal));
    entries_.push_back(QVJsonNode::number(std::construct_at(static_cast<Decimal*>(room), *number)));
    return true;
}

// After the opening quote: the usual string, plain ASCII without escapes.
// Returns its length and moves past its closing quote, or -1 (having read
// nothing) for any other string, which the general scanner then reads.
inline std::ptrdiff_t QVJsonParser::scanPlainString() {
#if defined(__SSE2__)
    const char* p = c_;
    // Only whole sixteen-byte windows are tested, so a string ending within the last fifteen bytes
    // of input, and every build without SSE2, takes the general scanner.
    while (end_ - p >= 16) {
        if (const unsigned mask = jsonbytes::readerStopMask(jsonbytes::load16(p))) {
            p += std::countr_zero(mask);
            // The first stop byte decides: only a closing quote makes the string plain; a
            // backslash, control byte or byte of 0x80 and above gives -1 with c_ unchanged.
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

// After the opening quote.
bool QVJsonParser::scanRestOfString(QVJsonNode& text) {
    const char* runStart = c_;
    const char* p = c_;
    for (;;) {
        // Skips bytes that need no check and stops at a quote, backslash, control byte, non-ASCII
        // byte or the end.
        p = findReaderStop(p, end_);
        if (p == end_)
            break;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"') {
            // No escape was met, so the input bytes themselves are the value, copied from there.
            text = keep(runStart, static_cast<std::size_t>(p - runStart));
            c_ = p + 1;
            return true;
        }
        // From the first backslash on the value differs from the input, so it is built in
        // decoded_, starting with the run read so far.
        if (byte == '\\')
            return scanEscapedRest(runStart, p, text);
        if (byte < 0x80)
            break;
        // A non-ASCII byte must start a complete, valid UTF-8 sequence, which is then skipped
        // whole; 0 means invalid.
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

bool QVJsonParser::scanEscapedRest(const char* runStart, const char* p, QVJsonNode& text) {
    // decoded_ is reused across strings; keepDecoded copies it into the node or the document
    // before the next string overwrites it.
    std::string& decoded = decoded_;
    decoded.assign(runStart, p);
    for (;;) {
        // At end of input byte is 0, which falls to the control character branch and reports
        // '0x0'.
        const auto byte = p == end_ ? 0 : static_cast<unsigned char>(*p);
        if (byte == '"') {
            text = keepDecoded(decoded.data(), decoded.size());
            c_ = p + 1;
            return true;
        }
        if (byte == '\\') {
            if (!scanEscape(p))
                return false;
            // The escape may use up the last bytes of input, leaving the closing quote missing.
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
        // The plain run after each escape or UTF-8 sequence is appended in one piece.
        const char* run = p;
        p = findReaderStop(p, end_);
        decoded.append(run, static_cast<std::size_t>(p - run));
    }
}

// p is at the backslash; on success it is past the escape.
bool QVJsonParser::scanEscape(const char*& p) {
    ++p;
    // A backslash at the end of input reads as letter '\0' and so reports an illegal escape '0x0'.
    const char letter = p != end_ ? *p : '\0';
    char character = 0;
    switch (letter) {
    case '"':
    case '\\':
    // '/' decodes to itself, like the quote and the backslash.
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
        // Failures stack in the trace innermost first: a bad digit gives "Missing hex digit in
        // quad", then "Missing hex quad", then "Broken unicode character".
        if (scanUnicodeChar(p))
            return true;
        addErrorWithCode(6, "Broken unicode character");
        return false;
    default:
        addErrorWithCode(
            8, withByte("Illegal escape sequence '", static_cast<unsigned char>(letter), "'"));
        return false;
    }
    // Each single-letter escape adds one byte; p then steps past the letter.
    decoded_.push_back(character);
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
        // A low surrogate with no high one before it is rejected.
        addErrorWithCode(6, "Invalid high character in surrogate pair");
        return false;
    }
    appendUtf8(decoded_, codePoint);
    return true;
}

bool QVJsonParser::scanHexQuad(const char*& p, std::uint32_t& value) {
    value = 0;
    // p advances with each digit; on failure it stays at the offending byte.
    for (int i = 0; i < 4; ++i, ++p) {
        const int digit = p != end_ ? hexValue(*p) : -1;
        if (digit < 0) {
            addErrorWithCode(6, "Missing hex digit in quad");
            return false;
        }
        // Most significant digit first: "00e9" gives 0xE9.
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return true;
}

bool QVJsonParser::openContainer(Container container) {
    // With the default limit of 512, the 513th nested container fails with code 7; a limit of 0
    // allows any depth.
    if (maxDepth() != 0 && frames_.size() >= maxDepth())
        return fail(7, "Nested too deep", FailedIn::ChildValue);
    // The frame records where its first entry will go in entries_, the point that closeContainer
    // and unwind cut back to.
    frames_.push_back(Frame{container, entries_.size()});
    // depth_ mirrors the number of open frames, here and in closeContainer.
    depth_ = frames_.size();
    return true;
}

// Right after '[' or '{': the container closes at once or its first entry
// follows.
bool QVJsonParser::enterContainer(bool& closed) {
    const bool isArray = frames_.back().container == Container::List;
    // Checked before whitespace is skipped; whitespace alone after the bracket is then caught by
    // scanValue or scanObjectKey.
    if (atEnd())
        return fail(
            11, isArray ? "End of input while parsing array" : "End of input while parsing object",
            FailedIn::Container);
    skipWhitespace();
    if (!atEnd() && *c_ == (isArray ? ']' : '}')) {
        ++c_;
        closeContainer();
        closed = true;
        return true;
    }
    // An object's first key is read here, so scanDocument next needs its value; an array's first
    // element is left to scanValue.
    return isArray || scanObjectKey();
}

bool QVJsonParser::afterArrayElement(bool& closed) {
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing array", FailedIn::Container);
    if (*c_ == ']') {
        ++c_;
        closeContainer();
        closed = true;
        return true;
    }
    if (*c_ != ',')
        return fail(3, "Expected ',' or ']' after array element", FailedIn::Container);
    ++c_;
    skipWhitespace();
    if (atEnd())
        return fail(11, "End of input while parsing array", FailedIn::Container);
    // A ']' right after a comma, as in [1,], is reported as a trailing comma rather than a missing
    // value.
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
        closeContainer();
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
    // Whitespace before the key has been skipped by the caller.
    if (atEnd() || *c_ != '"')
        return fail(3, "Object key string expected", FailedIn::Container);
    ++c_;
    const char* bytes = c_;
    const std::ptrdiff_t length = scanPlainString();
    QVJsonNode key;
    // Same two paths as a string value; a key with escapes or non-ASCII bytes takes the general
    // scanner, whose own error comes before this one in the trace.
    if (length >= 0)
        key = keep(bytes, static_cast<std::size_t>(length));
    else if (!scanRestOfString(key))
        return fail(3, "Object key string expected", FailedIn::Container);
    // The colon usually follows the key at once, so whitespace is skipped only when it does not.
    if (atEnd() || *c_ != ':') {
        skipWhitespace();
        if (atEnd() || *c_ != ':')
            return fail(3, "Expected ':' separating key and value", FailedIn::Container);
    }
    ++c_;
    // The key waits in entries_ for its value; unwind reads it from there for its complaint.
    entries_.push_back(key);
    return true;
}

// A copy of a string's bytes in the document. bytes: in the input.
QVJsonNode QVJsonParser::keep(const char* bytes, std::size_t length) {
    // shortString loads sixteen bytes at bytes, so it is used only where that many lie before
    // end_; otherwise the bytes are copied through a zeroed buffer.
    if (length <= QVJsonNode::maxInlineLength && end_ - bytes >= 16)
        return QVJsonNode::shortString(bytes, length);
    return keepDecoded(bytes, length);
}

// bytes: anywhere.
QVJsonNode QVJsonParser::keepDecoded(const char* bytes, std::size_t length) {
    // Short strings are copied into the node itself, longer ones into document storage, since
    // decoded_ is overwritten by the next string and the input belongs to the caller.
    if (length <= QVJsonNode::maxInlineLength)
        return QVJsonNode::string(bytes, length);
    void* room = document_.allocate(length);
    if (length != 0)
        std::memcpy(room, bytes, length);
    return QVJsonNode::string(static_cast<const char*>(room), length);
}

// The container's entries move into the document in one piece, and the
// container takes their place among its parent's entries. An object keeps
// its members as read; lookups and the value type give the last of equal
// keys.
void QVJsonParser::closeContainer() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    depth_ = frames_.size();
    // For {"a":1,"b":2} four entries remain (key, value, key, value): 64 bytes are copied and the
    // node records two members.
    const std::size_t count = entries_.size() - frame.first;
    void* room = document_.allocate(count * sizeof(QVJsonNode));
    // An empty container still gets a storage address; nothing is copied.
    if (count != 0)
        std::memcpy(room, entries_.data() + frame.first, count * sizeof(QVJsonNode));
    // The container's entries give way to its one node, so the parent's entries stay contiguous.
    entries_.resize(frame.first);
    if (frame.container == Container::List)
        entries_.push_back(QVJsonNode::array(static_cast<const QVJsonNode*>(room), count));
    else
        entries_.push_back(QVJsonNode::object(static_cast<const QVJsonMember*>(room), count / 2));
}

bool QVJsonParser::fail(int code, std::string message, FailedIn where) {
    addErrorWithCode(code, std::move(message));
    unwind(where);
    return false;
}

// Each enclosing container adds its complaint on the way out, innermost
// first; the innermost one only when the failure was in one of its values.
void QVJsonParser::unwind(FailedIn where) {
    // Only the innermost frame depends on where; each outer frame always complains, since the
    // failure lay inside one of its values.
    bool complain = where == FailedIn::ChildValue;
    while (!frames_.empty()) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        // For an object the last entry is the key whose value failed, giving e.g. "Object value
        // expected for key: id".
        if (complain && frame.container == Container::List)
            addErrorWithCode(3, "Expected value while parsing array");
        else if (complain)
            addErrorWithCode(3, "Object value expected for key: " +
                                    std::string(entries_.back().stringOr("")));
        // Cutting back to the frame's first entry drops its partial contents, so the parent's
        // waiting key is last again for the next complaint.
        entries_.resize(frame.first);
        complain = true;
    }
}

void QVJsonParser::skipWhitespace() {
    while (c_ != end_ && isWhitespace(*c_))
        ++c_;
}

} // namespace corvane
