/*
 * Checks the value transformer for check boxes: only the exact string "YES" ticks the box, and the
 * box writes back "YES" or "NO".
 */
#include "corvaneFrontEnd/CheckBoxValueTransformer.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CheckBoxValueTransformer, OnlyTheStringYesTicksTheBox) {
    struct Case {
        Value value;
        bool ticked;
    } cases[] = {{"YES", true}, {"NO", false}, {"yes", false}, {"YES ", false},
                 {"", false},   {true, false}, {1, false},     {Value(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(CheckBoxValueTransformer::transformedValue(&c.value), c.ticked);
    // A missing value, passed as a null pointer, also leaves the box unticked.
    EXPECT_FALSE(CheckBoxValueTransformer::transformedValue(nullptr));
}

TEST(CheckBoxValueTransformer, TheBoxWritesYesOrNo) {
    EXPECT_TRUE(CheckBoxValueTransformer::allowsReverseTransformation());
    EXPECT_EQ(CheckBoxValueTransformer::reverseTransformedValue(true), "YES");
    EXPECT_EQ(CheckBoxValueTransformer::reverseTransformedValue(false), "NO");
}

} // namespace
} // namespace corvane
