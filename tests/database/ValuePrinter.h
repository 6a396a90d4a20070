#pragma once

// Lets GoogleTest show a Value in a failure as the property list it is.

#include "platform/PropertyList.h"

#include <ostream>

namespace corvane {

inline void PrintTo(const Value& value, std::ostream* out) {
    const PropertyList::Serialized text = PropertyList::serialize(value);
    *out << (text.ok() ? text.text : "<" + text.error + ">");
}

} // namespace corvane
