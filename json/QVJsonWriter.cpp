/*
 * Writes a Value tree as JSON text into one growable byte buffer that is reused between calls.
 * Nesting is walked without recursion: beginValue writes a scalar or pushes a frame and its
 * opening bracket, and appendMembers or appendElements resume the innermost frame until they open
 * a child or close the frame. Each frame's next field records where to resume, and unwind uses it
 * to name the failing key. A failed write returns no text and leaves an error trace.
 */
#include "QVJsonWriter.h"

#include "QVJsonBytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <utility>

namespace corvane {

namespace {

constexpr std::ptrdiff_t keptBufferSize = 1 << 20;

} // namespace

// Only an object or an array is accepted here; any other value fails with code 4.
std::optional<std::string> QVJsonWriter::stringWithObject(const Value& value) {
    if (value.isDict() || value.isArray())
        return stringWithFragment(value);
    clearErrorTrace();
    addErrorWithCode(4, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> QVJsonWriter::stringWithFragment(const Value& value) {
    clearErrorTrace();
    // Writer state is reset on each call, so a call that failed before leaves nothing behind.
    depth_ = 0;
    frames_.clear();
    pos_ = buffer_.get();
    const bool ok = appendValue(value);
    frames_.clear();
    std::optional<std::string> text;
    if (ok)
        text.emplace(buffer_.get(), static_cast<std::size_t>(pos_ - buffer_.get()));
    // A small buffer stays for the next call; a large one is not kept.
    if (limit_ - buffer_.get() > keptBufferSize) {
        buffer_.reset();
        pos_ = limit_ = nullptr;
    }
    return text;
}

// Walks the tree without recursion: each open container is a frame.
bool QVJsonWriter::appendValue(const Value& root) {
    if (!beginValue(root))
        return false;
    // Each pass either opens one child frame or closes the innermost one, so the loop ends once
    // the root closes.
    while (!frames_.empty()) {
        const Value& container = *frames_.back().container;
        const bool ok = container.isDict() ? appendMembers(*container.dict())
                                           : appendElements(*container.array());
        if (!ok)
            return false;
    }
    return true;
}

// Writes a scalar whole, or opens a container (its entries follow later).
bool QVJsonWriter::beginValue(const Value& value) {
    if (!value.isDict() && !value.isArray()) {
        appendScalar(value);
        return true;
    }
    // With maxDepth 2, the root and one child open, and a grandchild fails because two frames are
    // already open.
    if (maxDepth() != 0 && frames_.size() >= maxDepth()) {
        addErrorWithCode(7, "Nested too deep");
        unwind();
        return false;
    }
    frames_.push_back(Frame{&value, 0});
    depth_ = frames_.size();
    put(value.isDict() ? '{' : '[');
    return true;
}

// Members of the innermost container, up to the first that is a container
// itself (left open for the caller's loop) or to the end.
bool QVJsonWriter::appendMembers(const Dict& dict) {
    const std::size_t size = dict.size();
    // Members are read by index from the first member's address, so resuming at next needs no
    // iterator kept in the frame.
    const Member* members = size > 0 ? &*dict.begin() : nullptr;
    std::size_t index = frames_.back().next;
    const std::string_view colon = humanReadable_ ? " : " : ":";
    while (index < size) {
        const Member& member = members[index];
        if (index > 0)
            put(',');
        if (humanReadable_)
            indent();
        appendString(member.key);
        put(colon);
        // next is set before opening a child, so resuming skips this member, and unwind finds the
        // member at next minus 1.
        frames_.back().next = ++index;
        if (member.value.isDict() || member.value.isArray())
            return beginValue(member.value);
        appendScalar(member.value);
    }
    closeContainer(size == 0, '}');
    return true;
}

bool QVJsonWriter::appendElements(const Array& array) {
    const std::size_t size = array.size();
    std::size_t index = frames_.back().next;
    while (index < size) {
        const Value& element = array[index];
        if (index > 0)
            put(',');
        if (humanReadable_)
            indent();
        frames_.back().next = ++index;
        if (element.isDict() || element.isArray())
            return beginValue(element);
        appendScalar(element);
    }
    closeContainer(size == 0, ']');
    return true;
}

// Indent comes after the pop, so the bracket lines up with the parent's entries; an empty
// container closes on the same line as it opened.
void QVJsonWriter::closeContainer(bool empty, char bracket) {
    frames_.pop_back();
    depth_ = frames_.size();
    if (humanReadable_ && !empty)
        indent();
    put(bracket);
}

void QVJsonWriter::appendScalar(const Value& value) {
    switch (value.type()) {
    case Value::Type::String:
        return appendString(*value.string());
    case Value::Type::Boolean:
        return put(*value.boolean() ? std::string_view("true") : std::string_view("false"));
    case Value::Type::Integer:
        return appendInteger(*value.integer());
    case Value::Type::Number:
        return appendNumber(*value.decimal());
    case Value::Type::Null:
        return put("null");
    case Value::Type::List:
    // Containers never reach here because every caller checks for them first.
    case Value::Type::Dictionary:
        break;
    }
}

// Each enclosing object names the key whose value failed, innermost first.
void QVJsonWriter::unwind() {
    // Only object frames add a message with code 1; array frames are popped silently.
    while (!frames_.empty()) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        if (const Dict* dict = frame.container->dict()) {
            const Member& member = *(dict->begin() + static_cast<std::ptrdiff_t>(frame.next - 1));
            addErrorWithCode(1, "Unsupported value for key " + member.key + " in object");
        }
    }
}

void QVJsonWriter::indent() {
    // A newline plus two spaces per open container: with two frames open, it writes a newline and
    // four spaces.
    const std::size_t width = 1 + 2 * frames_.size();
    reserve(width);
    pos_[0] = '\n';
    std::memset(pos_ + 1, ' ', width - 1);
    pos_ += width;
}

void QVJsonWriter::appendString(const std::string& text) {
    const std::size_t size = text.size();
    // The 18 extra bytes cover the opening quote, a full 16-byte store and the closing quote on
    // the fast path.
    reserve(size + 18);
    *pos_++ = '"';
#if defined(__SSE2__)
    // A std::string's buffer holds capacity() + 1 bytes, at least 16 with the
    // usual small-string buffer, so short strings are checked and copied
    // sixteen bytes at a time; bytes past the end are masked off and
    // overwritten later.
    if (size < 16 && text.capacity() >= 15) {
        const __m128i v = jsonbytes::load16(text.data());
        // The mask keeps only bits for real bytes: for size 5 it is 0x1f, so bytes past the end
        // never force the slow path.
        const unsigned escapes = jsonbytes::writerEscapeMask(v) & ((1u << size) - 1);
        if (escapes == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pos_), v);
            pos_ += size;
            *pos_++ = '"';
            return;
        }
    }
#endif
    appendEscapedString(text.data(), text.data() + size);
    put('"');
}

void QVJsonWriter::appendEscapedString(const char* p, const char* end) {
    for (;;) {
        // Runs with no escaping are copied whole; the search returns end when none is left.
        const char* escape = jsonbytes::findWriterEscape(p, end);
        put(std::string_view(p, static_cast<std::size_t>(escape - p)));
        if (escape == end)
            return;
        appendEscaped(*escape);
        p = escape + 1;
    }
}

void QVJsonWriter::appendEscaped(char ch) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (ch) {
    case '"':
        return put("\\\"");
    case '\\':
        return put("\\\\");
    case '\b':
        return put("\\b");
    case '\t':
        return put("\\t");
    case '\n':
        return put("\\n");
    case '\f':
        return put("\\f");
    case '\r':
        return put("\\r");
    default: {
        const auto byte = static_cast<unsigned char>(ch);
        const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
        return put(std::string_view(escaped, sizeof escaped));
    }
    }
}

void QVJsonWriter::appendInteger(std::int64_t number) {
    // 20 bytes hold the longest int64, -9223372036854775808.
    reserve(20);
    pos_ = std::to_chars(pos_, pos_ + 20, number).ptr;
}

void QVJsonWriter::appendNumber(const Decimal& number) {
    scratch_.clear();
    number.appendTo(scratch_);
    put(scratch_);
}

void QVJsonWriter::grow(std::size_t bytes) {
    const std::size_t used = static_cast<std::size_t>(pos_ - buffer_.get());
    const std::size_t capacity = static_cast<std::size_t>(limit_ - buffer_.get());
    // Doubling keeps appends amortized constant; from an empty buffer a request of 18 bytes yields
    // 4114.
    const std::size_t wanted = std::max(capacity * 2, used + bytes + 4096);
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), wanted));
    if (grown == nullptr)
        throw std::bad_alloc();
    (void)buffer_.release();
    buffer_.reset(grown);
    pos_ = grown + used;
    limit_ = grown + wanted;
}

void QVJsonWriter::put(std::string_view text) {
    reserve(text.size());
    std::memcpy(pos_, text.data(), text.size());
    pos_ += text.size();
}

} // namespace corvane
