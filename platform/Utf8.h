#pragma once

#include <cstddef>
#include <string_view>

namespace corvane {

// The one check of UTF-8 for the stand-ins: well-formed means no overlong
// forms, no surrogates, nothing above U+10FFFF, no sequence cut short.
class Utf8 {
  public:
    // Length of the well-formed sequence that starts at text[i] (1 for
    // ASCII), or 0 when the bytes there are not one.
    static std::size_t sequenceLength(std::string_view text, std::size_t i);
};

} // namespace corvane
