#pragma once

// The one strict UTF-8 rule: no overlong forms, no surrogates, nothing above
// U+10FFFF, no sequence cut short. Inline: the JSON reader calls it for every
// byte above 0x7F it meets.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace corvane {

inline bool isUtf8Continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Length of the well-formed sequence that starts at p (before end): 1 for
// ASCII, 2 to 4, or 0 when the bytes there are not one.
inline int utf8SequenceLength(const char* p, const char* end) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    const std::ptrdiff_t left = end - p;
    const unsigned char lead = u[0];
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2 || lead > 0xF4)
        return 0;
    if (lead < 0xE0)
        return left >= 2 && isUtf8Continuation(u[1]) ? 2 : 0;
    if (lead < 0xF0) {
        if (left < 3 || !isUtf8Continuation(u[1]) || !isUtf8Continuation(u[2]))
            return 0;
        if ((lead == 0xE0 && u[1] < 0xA0) || (lead == 0xED && u[1] > 0x9F))
            return 0;
        return 3;
    }
    if (left < 4 || !isUtf8Continuation(u[1]) || !isUtf8Continuation(u[2]) ||
        !isUtf8Continuation(u[3]))
        return 0;
    if ((lead == 0xF0 && u[1] < 0x90) || (lead == 0xF4 && u[1] > 0x8F))
        return 0;
    return 4;
}

inline bool isValidUtf8(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Replies are mostly ASCII: eight bytes at a time while they are.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const int n = utf8SequenceLength(p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

} // namespace corvane
