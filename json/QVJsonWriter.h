#pragma once

#include "QVJsonBase.h"
#include "platform/Value.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Writes a value as JSON text, compact or indented for people.
//
// Our dictionaries always hold their keys in ascending byte order, so members
// come out in that order whether sortKeys is on or not. Nesting is walked on
// an explicit stack, so any tree the reader can build is written without
// overflowing the C stack.
class QVJsonWriter : public QVJsonBase {
  public:
    // Only an object or an array (code 4 "Not valid type for JSON" else).
    std::optional<std::string> stringWithObject(const Value& value);
    // Any value.
    std::optional<std::string> stringWithFragment(const Value& value);

    void setSortKeys(bool sortKeys) { sortKeys_ = sortKeys; }
    bool sortKeys() const { return sortKeys_; }
    // Line breaks, two spaces per level and " : " between key and value.
    void setHumanReadable(bool humanReadable) { humanReadable_ = humanReadable; }
    bool humanReadable() const { return humanReadable_; }

  private:
    struct Frame {
        const Value* container;
        std::size_t next; // index of the next element or member to write
    };

    bool appendValue(const Value& root);
    bool beginValue(const Value& value);
    bool appendMembers(const Dict& dict);
    bool appendElements(const Array& array);
    void closeContainer(bool empty, char bracket);
    void appendScalar(const Value& value);
    void appendString(const std::string& text);
    void appendEscapedString(const char* p, const char* end);
    void appendEscaped(char ch);
    void appendNumber(const Decimal& number);
    void appendInteger(std::int64_t number);
    void indent();
    void unwind();

    // Room for at least bytes more at pos_.
    void reserve(std::size_t bytes) {
        if (static_cast<std::size_t>(limit_ - pos_) < bytes)
            grow(bytes);
    }
    void grow(std::size_t bytes);
    void put(std::string_view text);
    void put(char ch) {
        reserve(1);
        *pos_++ = ch;
    }

    struct FreeBuffer {
        void operator()(char* buffer) const { std::free(buffer); }
    };

    bool sortKeys_ = false;
    bool humanReadable_ = false;
    std::vector<Frame> frames_;
    // The text is built in a buffer grown with realloc, which extends large
    // blocks without copying or touching fresh pages, and copied out once.
    std::unique_ptr<char, FreeBuffer> buffer_;
    char* pos_ = nullptr;   // next byte to write in buffer_
    char* limit_ = nullptr; // end of buffer_
    std::string scratch_;   // text of one number
};

} // namespace corvane
