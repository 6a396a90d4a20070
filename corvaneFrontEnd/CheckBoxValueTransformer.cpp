#include "CheckBoxValueTransformer.h"

namespace corvane {

bool CheckBoxValueTransformer::transformedValue(const Value* value) {
    return value != nullptr && value->isString() && *value->string() == "YES";
}

std::string CheckBoxValueTransformer::reverseTransformedValue(bool ticked) {
    return ticked ? "YES" : "NO";
}

} // namespace corvane
