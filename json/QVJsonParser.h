#pragma once

#include "QVJsonBase.h"
#include "QVJsonTree.h"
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
    using Node = QVJsonTree::Node;
    using Kind = QVJsonTree::Kind;
    enum class Container : std::uint8_t { List, Object };
    enum class FailedIn : std::uint8_t { ChildValue, Container };
    // An entry of an open container: for an object the key's node (the
    // value's node follows it), for an array the element's node.
    struct Pending {
        std::size_t node = 0;
        std::uint64_t keyPrefix = 0; // first eight key bytes, big-endian
    };
    struct Shape {
        std::vector<std::uint64_t> prefixes; // in reading order, all different
        std::vector<std::uint32_t> order;
    };
    struct Frame {
        Container container = Container::List;
        std::size_t node = 0;    // the container's own
        std::size_t pending = 0; // its first entry in pending_
        QVJsonTree::Marks marks;
    };

    bool scanDocument();
    bool scanMembersQuickly();
    bool scanValue();
    bool scanNumber();
    bool scanLiteral(std::string_view rest, const char* message, Kind kind);
    std::ptrdiff_t scanPlainString();
    bool scanRestOfString(Node& text);
    bool scanEscapedRest(const char* runStart, const char* p, Node& text);
    bool scanEscape(const char*& p);
    bool scanUnicodeChar(const char*& p);
    bool scanHexQuad(const char*& p, std::uint32_t& value);
    bool openContainer(Container container);
    bool enterContainer(bool& closed);
    bool scanObjectKey();
    bool afterArrayElement(bool& closed);
    bool afterObjectMember(bool& closed);
    void addKey(const char* bytes, std::size_t offset, std::size_t length, bool decoded);
    void noteElement(std::size_t node);
    void closeArray();
    void closeObject();
    void finishContainer(const Frame& frame);
    void sortMembers(std::size_t first, std::size_t last);
    void dropEarlierDuplicates();
    bool keyBefore(std::size_t a, std::size_t b) const;
    bool reuseShape(Shape& shape, std::size_t first, std::size_t last);
    void keepShape(Shape& shape, std::size_t first, std::size_t last);
    std::uint64_t keyPrefix(std::string_view bytes, bool decoded) const;
    std::string_view keyText(std::size_t pending) const;
    bool fail(int code, std::string message, FailedIn where);
    void unwind(FailedIn where);
    void skipWhitespace();
    bool atEnd() const { return c_ == end_; }

    const char* input_ = nullptr; // first byte of the input
    const char* c_ = nullptr;     // read position
    const char* end_ = nullptr;   // the first NUL byte, or the end of the text
    std::vector<Frame> frames_;   // open containers, innermost last
    std::vector<Pending> pending_;
    QVJsonTree tree_;
    std::vector<std::size_t> order_; // sorting scratch for object members
    // Key orders of objects seen before: replies repeat the same object
    // shapes thousands of times, so most objects need no sorting at all.
    std::array<Shape, 8> shapes_;
};

} // namespace corvane
