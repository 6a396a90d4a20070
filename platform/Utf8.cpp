/*
 * Measures the well-formed UTF-8 sequence at an index by its lead byte, narrowing the range
 * allowed for the second byte where needed.
 */
#include "Utf8.h"

namespace corvane {

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::size_t Utf8::sequenceLength(std::string_view text, std::size_t i) {
    // Past the end this gives 0, which fails every continuation and range test, so a cut-short
    // sequence yields 0.
    const auto at = [&](std::size_t k) -> unsigned char {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    const unsigned char b = at(0);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return isContinuation(at(1)) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // E0 80 80 (overlong) fails low, ED A0 80 (a surrogate) fails high.
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF; // no surrogates
        return at(1) >= low && at(1) <= high && isContinuation(at(2)) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return at(1) >= low && at(1) <= high && isContinuation(at(2)) && isContinuation(at(3)) ? 4
                                                                                               : 0;
    }
    return 0;
}

} // namespace corvane
