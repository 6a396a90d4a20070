#pragma once

#include "platform/Decimal.h"
#include "platform/Value.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>

namespace corvane {

struct QVJsonMember;

// One value of a read document (QVJsonDocument): sixteen bytes that point
// into the document's storage, valid as long as the document lives. Read
// only; toValue() makes an independent copy as the system's value type.
//
// A string of up to fourteen bytes (every key and most values of a reply)
// is held in the node itself, so its bytes are valid as long as this node
// is: read it where the document keeps it, not from a copy that goes away.
//
// The method names follow Value's, so code that reads a reply reads the same
// either way.
class QVJsonNode {
  public:
    using Type = Value::Type; // never Integer: the reader gives decimals
    static constexpr std::size_t maxInlineLength = 14;

    QVJsonNode() = default; // null

    Type type() const { return static_cast<Type>(tag() & typeBits); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Boolean; }
    bool isDecimal() const { return type() == Type::Number; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::List; }
    bool isDict() const { return type() == Type::Dictionary; }

    // The string's bytes; fallback when this is not a string.
    std::string_view stringOr(std::string_view fallback) const {
        if (!isString())
            return fallback;
        if (tag() & inlineBit)
            return {reinterpret_cast<const char*>(words_), (words_[1] >> lengthShift) & 0xff};
        return {static_cast<const char*>(data()), size()};
    }
    // The Boolean's value; false for anything else.
    bool boolean() const { return isBool() && size() != 0; }
    // The number, or nullptr when this is not a number.
    const Decimal* decimal() const {
        return isDecimal() ? static_cast<const Decimal*>(data()) : nullptr;
    }
    // An array's elements; none for anything else.
    std::span<const QVJsonNode> elements() const;
    // An object's members in the order read, a repeated key as often as it
    // was given; none for anything else.
    std::span<const QVJsonMember> members() const;

    // Child by key of an object (the last of equal keys, as in toValue());
    // nullptr when this is not an object or the key is absent.
    const QVJsonNode* get(std::string_view key) const;
    // Child along a path of keys; every step must be an object.
    const QVJsonNode* at(std::initializer_list<std::string_view> path) const;

    // The same value as the system's value type, without recursion however
    // deep the document is.
    Value toValue() const;

    // For the reader, which lays the document out.
    static QVJsonNode scalar(Type type, bool truth = false) {
        return QVJsonNode(nullptr, truth ? 1 : 0, type);
    }
    // bytes must stay where they are unless length <= maxInlineLength.
    static QVJsonNode string(const char* bytes, std::size_t length) {
        if (length > maxInlineLength)
            return QVJsonNode(bytes, length, Type::String);
        unsigned char raw[16] = {};
        if (length != 0)
            std::memcpy(raw, bytes, length);
        std::uint64_t words[2];
        std::memcpy(words, raw, sizeof words);
        return inlineString(words[0], words[1], length);
    }
    // The same for a short string with sixteen readable bytes at bytes:
    // built in registers from two wide loads, so that storing the node never
    // waits on narrow stores of its parts.
    static QVJsonNode shortString(const char* bytes, std::size_t length) {
        if constexpr (std::endian::native != std::endian::little)
            return string(bytes, length);
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, bytes, sizeof first);
        std::memcpy(&second, bytes + 8, sizeof second);
        if (length < 8) {
            first &= (std::uint64_t{1} << (8 * length)) - 1;
            second = 0;
        } else {
            second &= (std::uint64_t{1} << (8 * (length - 8))) - 1;
        }
        return inlineString(first, second, length);
    }
    static QVJsonNode number(const Decimal* number) { return QVJsonNode(number, 0, Type::Number); }
    static QVJsonNode array(const QVJsonNode* elements, std::size_t count) {
        return QVJsonNode(elements, count, Type::List);
    }
    static QVJsonNode object(const QVJsonMember* members, std::size_t count) {
        return QVJsonNode(members, count, Type::Dictionary);
    }

  private:
    // Two words: where the data is, then its size (48 bits, more than any
    // text in memory can hold) and the type in the last byte. An inline
    // string: its bytes from the first byte, its length in the fifteenth.
    static constexpr bool little = std::endian::native == std::endian::little;
    static constexpr int sizeShift = little ? 0 : 16;
    static constexpr int lengthShift = little ? 48 : 8;
    static constexpr int tagShift = little ? 56 : 0;
    static constexpr std::uint64_t sizeMask = (std::uint64_t{1} << 48) - 1;
    static constexpr unsigned typeBits = 0x0f;
    static constexpr unsigned inlineBit = 0x80;

    QVJsonNode(const void* data, std::size_t size, Type type)
        : words_{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)),
                 (static_cast<std::uint64_t>(size) & sizeMask) << sizeShift |
                     static_cast<std::uint64_t>(type) << tagShift} {}
    // words in memory order, the string's bytes only (the rest zero).
    static QVJsonNode inlineString(std::uint64_t first, std::uint64_t second, std::size_t length) {
        QVJsonNode node;
        node.words_[0] = first;
        node.words_[1] = second | static_cast<std::uint64_t>(length) << lengthShift |
                         static_cast<std::uint64_t>(static_cast<unsigned>(Type::String) | inlineBit)
                             << tagShift;
        return node;
    }
    unsigned tag() const { return static_cast<unsigned>(words_[1] >> tagShift) & 0xff; }
    const void* data() const {
        return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(words_[0]));
    }
    std::size_t size() const {
        return static_cast<std::size_t>((words_[1] >> sizeShift) & sizeMask);
    }

    std::uint64_t words_[2] = {0, 0}; // null
};

static_assert(sizeof(void*) <= 8);
static_assert(sizeof(QVJsonNode) == 16);

struct QVJsonMember {
    QVJsonNode key; // always a string
    QVJsonNode value;
};

// The reader lays out an object's members as its key and value nodes in turn.
static_assert(sizeof(QVJsonMember) == 2 * sizeof(QVJsonNode));

inline std::span<const QVJsonNode> QVJsonNode::elements() const {
    if (!isArray())
        return {};
    return {static_cast<const QVJsonNode*>(data()), size()};
}

inline std::span<const QVJsonMember> QVJsonNode::members() const {
    if (!isDict())
        return {};
    return {static_cast<const QVJsonMember*>(data()), size()};
}

} // namespace corvane
