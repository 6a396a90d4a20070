#include "QVJsonWriter.h"

#include "QVJsonBytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace corvane {

std::optional<std::string> QVJsonWriter::stringWithObject(const Value& value) {
    if (value.isDict() || value.isArray())
        return stringWithFragment(value);
    clearErrorTrace();
    addErrorWithCode(4, "Not valid type for JSON");
    return std::nullopt;
}

std::optional<std::string> QVJsonWriter::stringWithFragment(const Value& value) {
    clearErrorTrace();
    depth_ = 0;
    frames_.clear();
    out_.clear();
    used_ = 0;
    const bool ok = appendValue(value);
    frames_.clear();
    if (!ok) {
        out_.clear();
        return std::nullopt;
    }
    out_.resize(used_);
    used_ = 0;
    return std::exchange(out_, std::string());
}

bool QVJsonWriter::appendValue(const Value& root) {
    if (!beginValue(root))
        return false;
    while (!frames_.empty()) {
        if (!appendNextEntry())
            return false;
    }
    return true;
}

// Writes a scalar whole, or opens a container (its entries follow later).
bool QVJsonWriter::beginValue(const Value& value) {
    switch (value.type()) {
    case Value::Type::Dictionary:
    case Value::Type::List:
        if (maxDepth() != 0 && frames_.size() >= maxDepth()) {
            addErrorWithCode(7, "Nested too deep");
            unwind();
            return false;
        }
        frames_.push_back(Frame{&value, 0});
        depth_ = frames_.size();
        put(value.isDict() ? '{' : '[');
        return true;
    case Value::Type::String:
        appendString(*value.string());
        return true;
    case Value::Type::Boolean:
        put(*value.boolean() ? std::string_view("true") : std::string_view("false"));
        return true;
    case Value::Type::Integer:
        appendInteger(*value.integer());
        return true;
    case Value::Type::Number:
        appendNumber(*value.decimal());
        return true;
    case Value::Type::Null:
        put("null");
        return true;
    }
    return true;
}

// The next element or member of the innermost open container, or its end.
bool QVJsonWriter::appendNextEntry() {
    Frame& frame = frames_.back();
    const Value& container = *frame.container;
    const Array* array = container.array();
    const std::size_t size = array != nullptr ? array->size() : container.dict()->size();
    if (frame.next == size) {
        closeContainer();
        return true;
    }
    const std::size_t index = frame.next++;
    if (index > 0)
        put(',');
    if (humanReadable_)
        indent();
    if (array != nullptr)
        return beginValue((*array)[index]);
    const Member& member = *(container.dict()->begin() + static_cast<std::ptrdiff_t>(index));
    appendString(member.key);
    put(humanReadable_ ? std::string_view(" : ") : std::string_view(":"));
    return beginValue(member.value);
}

void QVJsonWriter::closeContainer() {
    const Value& container = *frames_.back().container;
    frames_.pop_back();
    depth_ = frames_.size();
    const bool empty = container.isArray() ? container.array()->empty() : container.dict()->empty();
    if (humanReadable_ && !empty)
        indent();
    put(container.isArray() ? ']' : '}');
}

// Each enclosing object names the key whose value failed, innermost first.
void QVJsonWriter::unwind() {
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
    const std::size_t width = 1 + 2 * frames_.size();
    char* p = room(width);
    p[0] = '\n';
    std::memset(p + 1, ' ', width - 1);
    used_ += width;
}

void QVJsonWriter::appendString(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    char* o = room(text.size() + 2);
    *o++ = '"';
    const char* escape = jsonbytes::findWriterEscape(p, end);
    std::memcpy(o, p, static_cast<std::size_t>(escape - p));
    used_ += 1 + static_cast<std::size_t>(escape - p);
    while (escape != end) {
        appendEscaped(*escape);
        p = escape + 1;
        escape = jsonbytes::findWriterEscape(p, end);
        put(std::string_view(p, static_cast<std::size_t>(escape - p)));
    }
    put('"');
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
    char* p = room(20);
    used_ = static_cast<std::size_t>(std::to_chars(p, p + 20, number).ptr - out_.data());
}

void QVJsonWriter::appendNumber(const Decimal& number) {
    scratch_.clear();
    number.appendTo(scratch_);
    put(scratch_);
}

char* QVJsonWriter::room(std::size_t bytes) {
    if (out_.size() - used_ < bytes)
        out_.resize(std::max(out_.size() * 2, used_ + bytes + 128));
    return out_.data() + used_;
}

void QVJsonWriter::put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    used_ += text.size();
}

} // namespace corvane
