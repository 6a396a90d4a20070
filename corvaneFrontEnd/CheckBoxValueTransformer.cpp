/*
 * Maps the database's flag strings to a check-box state and back; null, non-string or any other
 * string reads as unticked.
 */
#include "CheckBoxValueTransformer.h"

#include "database/DatabaseKeys.h"

namespace corvane {

bool CheckBoxValueTransformer::transformedValue(const Value* value) {
    return value != nullptr && value->isString() && *value->string() == flag::yes;
}

std::string CheckBoxValueTransformer::reverseTransformedValue(bool ticked) {
    return std::string(ticked ? flag::yes : flag::no);
}

} // namespace corvane
