#pragma once

#include "QVJsonBase.h"
#include "platform/Value.h"

#include <cstddef>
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
    bool appendNextEntry();
    void closeContainer();
    void appendString(std::string_view text);
    void appendEscaped(char ch);
    void appendNumber(const Decimal& number);
    void appendInteger(std::int64_t number);
    void indent();
    void unwind();

    char* room(std::size_t bytes);
    void put(std::string_view text);
    void put(char ch) { *room(1) = ch, ++used_; }

    bool sortKeys_ = false;
    bool humanReadable_ = false;
    std::vector<Frame> frames_;
    std::string out_;      // output; its size is the room reserved so far
    std::size_t used_ = 0; // bytes of out_ written
    std::string scratch_;  // text of one number
};

} // namespace corvane
