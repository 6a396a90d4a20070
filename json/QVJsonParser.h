#pragma once

#include "QVJsonBase.h"
#include "platform/Value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The strict JSON reader. Input is UTF-8 and ends at its first NUL byte.
// Numbers become exact Decimals, strings must be well-formed UTF-8, and a
// failed read yields no value and a trace that says why.
//
// Nesting is kept on explicit stacks, not on the C stack, so any depth the
// limit allows (all depths with maxDepth 0) reads without overflow.
//
// One parse at a time per object; the object may be reused.
class QVJsonParser : public QVJsonBase {
  public:
    // Only an object or an array (code 4 for any other valid value).
    std::optional<Value> objectWithString(std::string_view text);
    // Any value. A string_view without data (nullptr) counts as no input.
    std::optional<Value> fragmentWithString(std::string_view text);

  private:
    enum class Container : std::uint8_t { List, Object };
    enum class FailedIn : std::uint8_t { ChildValue, Container };
    // Where a scanned string's bytes are: in the input, or in decoded_ when
    // it held escapes.
    struct Text {
        std::size_t offset = 0;
        std::size_t length = 0;
        bool decoded = false;
    };
    enum class Kind : std::uint8_t { String, Number, True, False, Null, Container };
    // A value read but not yet built: values are built once, straight into
    // the container that holds them, when that container closes.
    struct Entry {
        Text key;                    // members of objects only
        std::uint64_t keyPrefix = 0; // first eight key bytes, big-endian
        Kind kind = Kind::Null;
        Text text;             // String
        std::size_t index = 0; // Number: in numbers_; Container: in built_
    };
    struct Shape {
        std::vector<std::uint64_t> prefixes; // in reading order, all different
        std::vector<std::uint32_t> order;
    };
    struct Frame {
        Container container;
        // Where this container's share of each stack starts.
        std::size_t entries, built, numbers, decoded;
    };

    bool scanDocument();
    bool scanMembersQuickly();
    bool scanValue();
    bool scanNumber();
    bool scanLiteral(std::string_view rest, const char* message, Kind kind);
    bool scanShortString(Text& text);
    bool scanRestOfString(Text& text);
    bool scanEscapedRest(const char* runStart, const char* p, Text& text);
    bool scanEscape(const char*& p);
    bool scanUnicodeChar(const char*& p);
    bool scanHexQuad(const char*& p, std::uint32_t& value);
    bool openContainer(Container container);
    bool enterContainer(bool& closed);
    bool scanObjectKey();
    bool afterArrayElement(bool& closed);
    bool afterObjectMember(bool& closed);
    void closeArray();
    void closeObject();
    void sortMembers(std::size_t first, std::size_t last);
    void dropEarlierDuplicates();
    bool keyBefore(std::size_t a, std::size_t b) const;
    bool reuseShape(Shape& shape, std::size_t first, std::size_t last);
    void keepShape(Shape& shape, std::size_t first, std::size_t last);
    Entry& slot();
    std::uint64_t keyPrefix(const Text& key) const;
    Value build(Entry& entry);
    void release(const Frame& frame);
    std::string_view view(const Text& text) const;
    bool fail(int code, std::string message, FailedIn where);
    void unwind(FailedIn where);
    void skipWhitespace();
    bool atEnd() const { return c_ == end_; }

    const char* input_ = nullptr; // first byte of the input
    const char* c_ = nullptr;     // read position
    const char* end_ = nullptr;   // the first NUL byte, or the end of the text
    std::vector<Frame> frames_;   // open containers, innermost last
    std::vector<Entry> entries_;  // values of open containers
    std::vector<Value> built_;    // closed containers waiting for their parent
    std::vector<Decimal> numbers_;
    std::string decoded_;            // strings that held escapes
    std::vector<std::size_t> order_; // sorting scratch for object members
    // Key orders of objects seen before: replies repeat the same object
    // shapes thousands of times, so most objects need no sorting at all.
    std::array<Shape, 8> shapes_;
};

} // namespace corvane
