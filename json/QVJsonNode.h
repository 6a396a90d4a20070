#pragma once

#include "platform/Decimal.h"
#include "platform/Value.h"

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

    Type type() const { return static_cast<Type>(raw_[typeByte] & typeBits); }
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
        if (raw_[typeByte] & inlineBit)
            return {reinterpret_cast<const char*>(raw_), raw_[inlineLengthByte]};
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
        QVJsonNode node;
        if (length != 0)
            std::memcpy(node.raw_, bytes, length);
        node.raw_[inlineLengthByte] = static_cast<unsigned char>(length);
        node.raw_[typeByte] = static_cast<unsigned char>(Type::String) | inlineBit;
        return node;
    }
    static QVJsonNode number(const Decimal* number) { return QVJsonNode(number, 0, Type::Number); }
    static QVJsonNode array(const QVJsonNode* elements, std::size_t count) {
        return QVJsonNode(elements, count, Type::List);
    }
    static QVJsonNode object(const QVJsonMember* members, std::size_t count) {
        return QVJsonNode(members, count, Type::Dictionary);
    }

  private:
    // Bytes 0-7: where the data is; 8-13: its size (48 bits, more than any
    // text in memory can hold); 15: the type. An inline
    // string: its bytes from 0, its length in 14.
    static constexpr int sizeLowByte = 8;
    static constexpr int sizeHighByte = 12;
    static constexpr int inlineLengthByte = 14;
    static constexpr int typeByte = 15;
    static constexpr unsigned char typeBits = 0x0f;
    static constexpr unsigned char inlineBit = 0x80;

    QVJsonNode(const void* data, std::size_t size, Type type) {
        std::memcpy(raw_, &data, sizeof data);
        const auto low = static_cast<std::uint32_t>(size);
        const auto high = static_cast<std::uint16_t>(size >> 32);
        std::memcpy(raw_ + sizeLowByte, &low, sizeof low);
        std::memcpy(raw_ + sizeHighByte, &high, sizeof high);
        raw_[inlineLengthByte] = 0;
        raw_[typeByte] = static_cast<unsigned char>(type);
    }
    const void* data() const {
        const void* data;
        std::memcpy(&data, raw_, sizeof data);
        return data;
    }
    std::size_t size() const {
        std::uint32_t low;
        std::uint16_t high;
        std::memcpy(&low, raw_ + sizeLowByte, sizeof low);
        std::memcpy(&high, raw_ + sizeHighByte, sizeof high);
        return static_cast<std::size_t>(high) << 32 | low;
    }

    alignas(8) unsigned char raw_[16]{}; // all zero: null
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
