/*
 * Shared helpers for the JSON tests: a Value holding a decimal parsed from text, equality and
 * printing for QVJsonError so gtest can compare and report errors, and generation of deeply nested
 * input.
 */
#pragma once

#include "platform/Value.h"

#include "json/QVJsonError.h"
#include <ostream>
#include <string>
#include <vector>

namespace corvane {

inline Value number(const char* text) {
    // Dereferences the optional from fromText, so text must be a valid number.
    return Value(*Decimal::fromText(text));
}

inline bool operator==(const QVJsonError& a, const QVJsonError& b) {
    return a.code == b.code && a.message == b.message;
}

inline std::ostream& operator<<(std::ostream& out, const QVJsonError& e) {
    return out << "{" << e.code << ", \"" << printableText(e.message) << "\"}";
}

// "[[[...1...]]]" (or objects under the key "k") nested depth times.
inline std::string nested(std::size_t depth, bool objects) {
    std::string text;
    // Each level costs six bytes (five for the {"k": opener, one for its closer) plus one for "1".
    // For depth 2 with objects, {"k":{"k":1}} is 13 = 2*6+1.
    text.reserve(depth * 6 + 1);
    for (std::size_t i = 0; i < depth; ++i)
        text += objects ? "{\"k\":" : "[";
    text += "1";
    text.append(depth, objects ? '}' : ']');
    return text;
}

} // namespace corvane
