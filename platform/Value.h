#pragma once

// One value type for the whole system: what property lists hold (dictionary,
// array, string, integer) and what JSON adds (exact decimal, Boolean, null).

#include "Decimal.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace corvane {

class Value;
struct Member;

using Array = std::vector<Value>;

// A dictionary with string keys, kept sorted by key (byte order) so that
// lookups are binary searches and written files are stable. A key given
// twice keeps the last value, as a JSON object does.
class Dict {
  public:
    Dict() = default;
    Dict(std::initializer_list<Member> members);
    // These and the small members below are defined after Member: clang
    // instantiates them where they stand and needs Member complete.
    Dict(const Dict& other);
    Dict(Dict&& other) noexcept;
    Dict& operator=(const Dict& other);
    Dict& operator=(Dict&& other) noexcept;
    ~Dict();

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Inserts or replaces; returns the stored value.
    Value& set(std::string key, Value value);
    // Returns the value under key, inserting a null value when absent.
    Value& operator[](std::string_view key);
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t n);
    // Gives back room reserved beyond the members held.
    void shrinkToFit();
    void clear();

    // Fast path for builders (parsers): append members in any order, then
    // call finishAppending() once to sort and drop earlier duplicates.
    void append(std::string key, Value value);
    void finishAppending();

    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    std::vector<Member>::iterator begin();
    std::vector<Member>::iterator end();

    bool operator==(const Dict& other) const;

  private:
    std::vector<Member> members_;
};

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
  public:
    enum class Type { Null, Boolean, Integer, Number, String, List, Dictionary };

    Value() = default;
    Value(Null) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : v_(i) {}
    Value(corvane::Decimal d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
    Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
    Value(corvane::Array a) : v_(std::move(a)) {}
    Value(corvane::Dict d) : v_(std::move(d)) {}

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Deeply nested values (a hostile JSON text) must not overflow the stack
    // on destruction, so children are taken apart iteratively.
    ~Value();

    Type type() const { return static_cast<Type>(v_.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Boolean; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDecimal() const { return type() == Type::Number; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::List; }
    bool isDict() const { return type() == Type::Dictionary; }

    // Typed access; the pointer is null when the value is of another type.
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    std::string* string() { return std::get_if<std::string>(&v_); }
    const corvane::Array* array() const { return std::get_if<corvane::Array>(&v_); }
    corvane::Array* array() { return std::get_if<corvane::Array>(&v_); }
    const corvane::Dict* dict() const { return std::get_if<corvane::Dict>(&v_); }
    corvane::Dict* dict() { return std::get_if<corvane::Dict>(&v_); }
    const bool* boolean() const { return std::get_if<bool>(&v_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&v_); }
    const corvane::Decimal* decimal() const { return std::get_if<corvane::Decimal>(&v_); }

    // The string, or fallback when this is not a string.
    std::string_view stringOr(std::string_view fallback) const;
    // Integer value of an integer, of an integral decimal, or of a string of
    // digits (the way a property-list reader's intValue reads); nullopt else.
    bool toInteger(std::int64_t& out) const;

    // Child by key of a dictionary (nullptr when not a dictionary or absent).
    const Value* get(std::string_view key) const;
    Value* get(std::string_view key);
    // Child along a path of keys; every step must be a dictionary.
    const Value* at(std::initializer_list<std::string_view> path) const;
    const Value* at(const std::vector<std::string>& path) const;

    bool operator==(const Value& other) const;

  private:
    std::variant<Null, bool, std::int64_t, corvane::Decimal, std::string, corvane::Array,
                 corvane::Dict>
        v_;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& other) const = default;
};

inline Dict::Dict(const Dict& other) = default;
inline Dict::Dict(Dict&& other) noexcept = default;
inline Dict& Dict::operator=(const Dict& other) = default;
inline Dict& Dict::operator=(Dict&& other) noexcept = default;
inline Dict::~Dict() = default;
inline std::size_t Dict::size() const {
    return members_.size();
}
inline bool Dict::empty() const {
    return members_.empty();
}
inline void Dict::reserve(std::size_t n) {
    members_.reserve(n);
}
inline void Dict::shrinkToFit() {
    if (members_.capacity() > members_.size())
        members_.shrink_to_fit();
}
inline void Dict::clear() {
    members_.clear();
}
inline std::vector<Member>::const_iterator Dict::begin() const {
    return members_.begin();
}
inline std::vector<Member>::const_iterator Dict::end() const {
    return members_.end();
}
inline std::vector<Member>::iterator Dict::begin() {
    return members_.begin();
}
inline std::vector<Member>::iterator Dict::end() {
    return members_.end();
}

const char* typeName(Value::Type type);

} // namespace corvane
