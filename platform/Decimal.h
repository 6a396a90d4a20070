#pragma once

// An exact decimal number: sign, up to 38 significant digits, and a power of
// ten from -128 to 127. No floating point anywhere, so 1.50 is held as 15e-1
// and compares equal to 1.5.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Decimal {
public:
    static constexpr int maxDigits = 38;
    static constexpr int minExponent = -128;
    static constexpr int maxExponent = 127;

    Decimal() = default;
    static Decimal fromInteger(std::int64_t value);

    // Reads the JSON number grammar (optional '-', digits, optional fraction,
    // optional exponent). Returns nullopt for text outside that grammar and for
    // numbers the type cannot hold exactly.
    static std::optional<Decimal> fromText(std::string_view text);

    // Shortest text that reads back to the same number.
    std::string toString() const;
    void appendTo(std::string& out) const;

    bool isNegative() const { return negative_; }
    bool isZero() const { return low_ == 0 && high_ == 0; }
    int exponent() const { return exponent_; }
    // The integer value when the number is integral and fits; nullopt else.
    std::optional<std::int64_t> toInt64() const;

    bool operator==(const Decimal& other) const = default;

private:
    Decimal(unsigned __int128 mantissa, int exponent, bool negative);
    unsigned __int128 mantissa() const {
        return static_cast<unsigned __int128>(high_) << 64 | low_;
    }

    // The mantissa in two halves: a 128-bit member would align the value
    // type that holds decimals to sixteen bytes and make every node of every
    // tree larger.
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    std::int32_t exponent_ = 0;
    bool negative_ = false;
};

} // namespace corvane
