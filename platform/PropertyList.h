#pragma once

// XML property lists for corvane::Value, in the form Apple's writer and
// Python's plistlib write (and read back unchanged).
//
// Reading: <dict>, <array>, <string>, <integer> (decimal or 0x hex),
// <real> (into an exact Decimal, from its text), <true/> and <false/>.
// <date> and <data> are read as the strings they hold (the ISO 8601 text,
// the base64 text without white space): corvane stores dates and flags as
// strings and never writes these types, so a foreign file that holds them
// still reads, at the cost of their type on the next write.
//
// Writing: every Value but Null. A string that XML 1.0 cannot hold (control
// characters other than tab, line feed and carriage return; invalid UTF-8;
// U+FFFE, U+FFFF) makes the write fail with an error naming where it is:
// the writer never produces a file that no reader accepts, and never changes
// text silently. removeUnwritableCharacters() is there for callers that take
// text from outside and would rather drop such characters.

#include "platform/Value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

class PropertyList {
  public:
    struct Parsed {
        Value value;
        std::string error; // empty on success
        bool ok() const { return error.empty(); }
    };
    struct Serialized {
        std::string text;
        std::string error; // empty on success
        bool ok() const { return error.empty(); }
    };

    // Nesting deeper than this is refused when reading and writing, so that
    // a hostile file cannot exhaust the stack.
    static constexpr int maxDepth = 512;

    // Takes the text by value: the XML is parsed in place.
    static Parsed parse(std::string text);
    // sizeHint: the expected size of the text (say, the last one written),
    // to save growing the buffer.
    static Serialized serialize(const Value& root, std::size_t sizeHint = 0);

    // Whether a property list can hold text as it stands.
    static bool isWritable(std::string_view text);

    // Drops every character a property list cannot hold (see above), and
    // replaces each invalid UTF-8 byte by U+FFFD. Returns how many were
    // changed.
    static std::size_t removeUnwritableCharacters(std::string& text);
};

} // namespace corvane
