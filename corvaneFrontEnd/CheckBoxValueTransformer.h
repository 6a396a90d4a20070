#pragma once

#include "platform/Value.h"

#include <string>

namespace corvane {

// Lets a list row's check-box edit the database's "YES"/"NO" strings.
class CheckBoxValueTransformer {
  public:
    // The name the list table's check-boxes are bound through.
    static constexpr const char* name = "checkboxValueTransformer";

    static bool allowsReverseTransformation() { return true; }
    // Database value to check-box state: only the string "YES" is ticked.
    static bool transformedValue(const Value* value);
    // Check-box state to database value.
    static std::string reverseTransformedValue(bool ticked);
};

} // namespace corvane
