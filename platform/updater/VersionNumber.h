#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A release version as dotted decimal numbers ("0.2.10"). Compared part by
// part as numbers, so 0.10 is newer than 0.9, and missing parts count as 0
// (1.2 equals 1.2.0). Parts are kept as digit strings: no overflow, however
// long.
class VersionNumber {
  public:
    // nullopt unless text is one or more runs of digits joined by dots.
    static std::optional<VersionNumber> parse(std::string_view text);

    std::strong_ordering operator<=>(const VersionNumber& other) const;
    bool operator==(const VersionNumber& other) const { return (*this <=> other) == 0; }

  private:
    std::vector<std::string> parts_; // without leading zeros; "" is zero
};

} // namespace corvane
