#pragma once

// Byte-level helpers shared by the reader and the writer: finding the next
// byte of a string that needs attention eight bytes at a time, and UTF-8.

#include "platform/Utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::jsonbytes {

inline constexpr std::uint64_t ones = 0x0101010101010101ULL;
inline constexpr std::uint64_t highs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// High bit set in each byte that is zero. False positives can appear only in
// bytes after a true one, so the first flagged byte is always exact.
inline std::uint64_t zeroBytes(std::uint64_t v) {
    return (v - ones) & ~v & highs;
}
// High bit set in each byte below 0x20 (bytes of 0x80 and above excluded).
inline std::uint64_t controlBytes(std::uint64_t v) {
    return (v - ones * 0x20) & ~v & highs;
}

inline std::uint64_t escapeBytes(std::uint64_t v) {
    return controlBytes(v) | zeroBytes(v ^ (ones * '"')) | zeroBytes(v ^ (ones * '\\'));
}

inline int firstFlagged(std::uint64_t mask) {
    if constexpr (std::endian::native == std::endian::little)
        return std::countr_zero(mask) >> 3;
    else
        return std::countl_zero(mask) >> 3;
}

struct ByteClass {
    std::array<bool, 256> readerStop{}; // quote, backslash, controls, non-ASCII
    std::array<bool, 256> writerEscape{};
    constexpr ByteClass() {
        for (int b = 0; b < 256; ++b) {
            writerEscape[b] = b < 0x20 || b == '"' || b == '\\';
            readerStop[b] = writerEscape[b] || b >= 0x80;
        }
    }
};
inline constexpr ByteClass byteClass{};

#if defined(__SSE2__)
inline __m128i load16(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Bit i set when byte i of v is '"' or '\\'.
inline __m128i quoteOrBackslash(__m128i v) {
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}
#endif

#if defined(__SSE2__)
// Bit i set when byte i of v ends a run of plain string bytes for the reader.
inline unsigned readerStopMask(__m128i v) {
    // As signed bytes, controls and non-ASCII bytes are both below ' '.
    const __m128i stop = _mm_or_si128(quoteOrBackslash(v), _mm_cmplt_epi8(v, _mm_set1_epi8(' ')));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

// First byte at or after p that ends a run of plain string bytes for the
// reader: '"', '\\', a control byte or a non-ASCII byte (to be validated).
inline const char* findReaderStop(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (const unsigned mask = readerStopMask(load16(p)))
            return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (end - p >= 8) {
        const std::uint64_t v = load8(p);
        if (const std::uint64_t mask = escapeBytes(v) | (v & highs))
            return p + firstFlagged(mask);
        p += 8;
    }
    while (p < end && !byteClass.readerStop[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

#if defined(__SSE2__)
// Bit i set when byte i of v must be escaped by the writer.
inline unsigned writerEscapeMask(__m128i v) {
    const __m128i control =
        _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(0x1f)), _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(quoteOrBackslash(v), control)));
}
#endif

// First byte at or after p that the writer must escape.
inline const char* findWriterEscape(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 16) {
        if (const unsigned mask = writerEscapeMask(load16(p)))
            return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    while (end - p >= 8) {
        if (const std::uint64_t mask = escapeBytes(load8(p)))
            return p + firstFlagged(mask);
        p += 8;
    }
    while (p < end && !byteClass.writerEscape[static_cast<unsigned char>(*p)])
        ++p;
    return p;
}

using corvane::utf8SequenceLength;

inline void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

} // namespace corvane::jsonbytes
