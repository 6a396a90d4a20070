#pragma once

#include "QVJsonBase.h"
#include "QVJsonDocument.h"
#include "platform/Value.h"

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
    std::optional<QVJsonDocument> documentWithString(std::string_view text);
    // Any value. A string_view without data (nullptr) counts as no input.
    std::optional<QVJsonDocument> fragmentDocumentWithString(std::string_view text);

    // The same, as the system's value type.
    std::optional<Value> objectWithString(std::string_view text);
    std::optional<Value> fragmentWithString(std::string_view text);

  private:
    enum class Container : std::uint8_t { List, Object };
    enum class FailedIn : std::uint8_t { ChildValue, Container };
    struct Frame {
        Container container = Container::List;
        std::size_t first = 0; // its first entry in entries_
    };

    bool scanDocument();
    bool scanMembersQuickly();
    bool scanValue();
    bool scanNumber();
    bool scanLiteral(std::string_view rest, const char* message, const QVJsonNode& literal);
    std::ptrdiff_t scanPlainString();
    bool scanRestOfString(QVJsonNode& text);
    bool scanEscapedRest(const char* runStart, const char* p, QVJsonNode& text);
    bool scanEscape(const char*& p);
    bool scanUnicodeChar(const char*& p);
    bool scanHexQuad(const char*& p, std::uint32_t& value);
    bool openContainer(Container container);
    bool enterContainer(bool& closed);
    bool scanObjectKey();
    bool afterArrayElement(bool& closed);
    bool afterObjectMember(bool& closed);
    void closeContainer();
    QVJsonNode keep(const char* bytes, std::size_t length);
    QVJsonNode keepDecoded(const char* bytes, std::size_t length);
    bool fail(int code, std::string message, FailedIn where);
    void unwind(FailedIn where);
    void skipWhitespace();
    bool atEnd() const { return c_ == end_; }

    const char* c_ = nullptr;   // read position
    const char* end_ = nullptr; // the first NUL byte, or the end of the text
    std::vector<Frame> frames_; // open containers, innermost last
    // Values read whose container is still open: an array's elements, an
    // object's keys and values in turn.
    std::vector<QVJsonNode> entries_;
    std::string decoded_; // a string with escapes, while it is read
    QVJsonDocument document_;
};

} // namespace corvane
