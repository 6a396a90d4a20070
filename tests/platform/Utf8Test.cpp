#include "platform/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryIllFormedShape) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"plain", true},
        {"Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC \xF0\x9F\x98\x80",
         true},
        {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xC0\xAF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xE2\x82", false},         // cut short
        {"\x80", false},             // continuation alone
        {"\xF5\x80\x80\x80", false}, // no such lead byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}

} // namespace
} // namespace corvane
