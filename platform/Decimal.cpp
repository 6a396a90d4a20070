/*
 * Holds a decimal number exactly: an unsigned 128-bit mantissa split into low_ and high_, a
 * power-of-ten exponent, and a sign. The constructor normalises the mantissa to have no trailing
 * zeros, and zero to be positive with exponent 0, so equal values have one form. fromText parses
 * JSON number syntax and refuses input with more than maxDigits significant digits rather than
 * rounding. toInt64 converts back only whole numbers in range. appendTo writes the shorter of
 * plain and scientific notation.
 */
#include "Decimal.h"

#include <algorithm>

namespace corvane {

namespace {

using U128 = unsigned __int128;

std::string digitsOf(U128 v) {
    std::string s;
    do {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    std::reverse(s.begin(), s.end());
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Trailing zeros move into the exponent; for example, mantissa 1200 with exponent -3 becomes 12
// with exponent -1, which is 1.2.
Decimal::Decimal(U128 mantissa, int exponent, bool negative) {
    if (mantissa == 0) {
        exponent = 0;
        negative = false;
    }
    while (mantissa != 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    low_ = static_cast<std::uint64_t>(mantissa);
    high_ = static_cast<std::uint64_t>(mantissa >> 64);
    exponent_ = exponent;
    negative_ = negative;
}

Decimal Decimal::fromInteger(std::int64_t value) {
    const bool negative = value < 0;
    // -(value + 1) cannot overflow. For INT64_MIN it gives INT64_MAX, and the + 1 in 128 bits
    // makes 2^63.
    const U128 magnitude =
        negative ? static_cast<U128>(-(value + 1)) + 1 : static_cast<U128>(value);
    return Decimal(magnitude, 0, negative);
}

std::optional<Decimal> Decimal::fromText(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= n || !isDigit(text[i]))
        return std::nullopt;
    // A zero followed by another digit ("01") breaks JSON syntax, while "0", "0.5" and "0e3" pass.
    if (text[i] == '0' && i + 1 < n && isDigit(text[i + 1]))
        return std::nullopt;

    U128 mantissa = 0;
    int significant = 0;   // digits taken into the mantissa, leading zeros excluded
    long long shift = 0;   // power of ten to apply to the mantissa
    // Zeros after a nonzero digit are held back. For "1002" they are multiplied in when the 2
    // arrives. For "1200" they stay pending, and at the end raise shift by 2, giving mantissa 12
    // with exponent 2.
    int pendingZeros = 0;  // zeros not yet multiplied in (they may be trailing)
    auto takeDigit = [&](int d, bool fraction) -> bool {
        if (fraction)
            --shift;
        // Leading zeros, such as those in "0.00012", are not counted as digits, but in the
        // fraction they still lower shift.
        if (d == 0) {
            if (significant > 0)
                ++pendingZeros;
            return true;
        }
        if (significant + pendingZeros + 1 > maxDigits)
            return false;
        for (; pendingZeros > 0; --pendingZeros) {
            mantissa *= 10;
            ++significant;
        }
        mantissa = mantissa * 10 + static_cast<unsigned>(d);
        ++significant;
        return true;
    };

    for (; i < n && isDigit(text[i]); ++i)
        if (!takeDigit(text[i] - '0', false))
            return std::nullopt;
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !isDigit(text[i]))
            return std::nullopt;
        for (; i < n && isDigit(text[i]); ++i)
            if (!takeDigit(text[i] - '0', true))
                return std::nullopt;
    }
    // Zeros left pending were trailing: they raise the exponent instead.
    shift += pendingZeros;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            expNegative = text[i] == '-';
            ++i;
        }
        if (i >= n || !isDigit(text[i]))
            return std::nullopt;
        long long e = 0;
        for (; i < n && isDigit(text[i]); ++i)
            e = std::min<long long>(e * 10 + (text[i] - '0'), 1'000'000'000LL);
        shift += expNegative ? -e : e;
    }
    if (i != n)
        return std::nullopt;
    // Zero with any exponent, even "0e999999", is plain zero before the range check, and "-0"
    // loses its sign.
    if (mantissa == 0)
        return Decimal();
    if (shift < minExponent || shift > maxExponent)
        return std::nullopt;
    return Decimal(mantissa, static_cast<int>(shift), negative);
}

std::optional<std::int64_t> Decimal::toInt64() const {
    if (exponent_ < 0)
        return std::nullopt;
    U128 v = mantissa();
    for (int k = 0; k < exponent_; ++k) {
        v *= 10;
        // Stopping once v passes 2^64 keeps v * 10 within 128 bits. The exact int64 limit is
        // checked after the loop.
        if (v > (static_cast<U128>(1) << 64))
            return std::nullopt;
    }
    const U128 limit = static_cast<U128>(INT64_MAX) + (negative_ ? 1 : 0);
    if (v > limit)
        return std::nullopt;
    if (negative_)
        return v == limit ? INT64_MIN : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

void Decimal::appendTo(std::string& out) const {
    if (negative_)
        out.push_back('-');
    const std::string digits = digitsOf(mantissa());
    const int count = static_cast<int>(digits.size());
    std::string plain;
    if (exponent_ >= 0) {
        plain = digits;
        plain.append(static_cast<std::size_t>(exponent_), '0');
    } else if (-exponent_ < count) {
        // The point goes inside the digits; for example, digits "12345" with exponent -2 give
        // "123.45".
        plain = digits.substr(0, static_cast<std::size_t>(count + exponent_)) + '.' +
                digits.substr(static_cast<std::size_t>(count + exponent_));
    } else {
        // For example, digits "5" with exponent -3 give "0.005".
        plain = "0.";
        plain.append(static_cast<std::size_t>(-exponent_ - count), '0');
        plain += digits;
    }
    // One digit before the point and the exponent adjusted for the rest. Digits "12345" with
    // exponent -2 give "1.2345e2"; digits "1" with exponent 20 give "1e20", shorter than the
    // 21-digit plain form.
    std::string scientific = digits.substr(0, 1);
    if (count > 1)
        scientific += '.' + digits.substr(1);
    scientific += 'e' + std::to_string(exponent_ + count - 1);
    // On equal length the plain form is written.
    out += scientific.size() < plain.size() ? scientific : plain;
}

std::string Decimal::toString() const {
    std::string s;
    appendTo(s);
    return s;
}

} // namespace corvane
