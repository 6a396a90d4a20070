/*
 * Tests the value types through their public calls only. Decimal is checked for exact text
 * reading, shortest writing, equality and conversion to a 64-bit integer. Dict is checked for
 * sorted keys, duplicate handling and exact lookup at a range of sizes. A Value nested very deeply
 * must be destroyed without exhausting the stack.
 */
#include "platform/Value.h"

#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

// Each case must parse, write exactly the expected text, and read back from that text to an equal
// value. Trailing zeros go and -0 is written as 0. The shorter of plain and exponent form is
// written: 1e-3 beats 0.001 and 2500 beats 2.5e3, and at equal length, as with 100 against 1e2,
// the plain form wins.
TEST(Decimal, ReadsAndWritesShortestExactForm) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {"1.50", "1.5"},
        {"0", "0"},
        {"-0", "0"},
        {"-12.5e1", "-125"},
        {"100", "100"},
        {"1e100", "1e100"},
        {"0.001", "1e-3"},
        {"1e-20", "1e-20"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"2.5E+3", "2500"},
        {"0.000", "0"},
        {"10.010", "10.01"},
    };
    for (const Case& c : cases) {
        auto d = Decimal::fromText(c.text);
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->toString(), c.written) << c.text;
        // The round trip proves that the written form is itself valid input for an equal value.
        EXPECT_EQ(Decimal::fromText(d->toString()), d) << c.text;
    }
}

TEST(Decimal, RejectsWhatItCannotHoldExactly) {
    // Refused: exponents out of range either way, 39 significant digits, a leading zero before
    // other digits, a bare dot, sign or exponent, a leading plus, and trailing characters.
    const char* cases[] = {"1e128", "1e-129", "123456789012345678901234567890123456789",
                           "01",    "1.",     "-",
                           "1e",    "+1",     "1x"};
    for (const char* text : cases)
        EXPECT_FALSE(Decimal::fromText(text).has_value()) << text;
    // 38 significant digits still fit, and trailing zeros do not count.
    EXPECT_TRUE(Decimal::fromText("12345678901234567890123456789012345678000").has_value());
}

TEST(Decimal, EqualityIgnoresTrailingZerosAndIntegersConvert) {
    // Equality compares values, not digits, so 1.5 and 1.500 are equal.
    EXPECT_EQ(*Decimal::fromText("1.5"), *Decimal::fromText("1.500"));
    EXPECT_NE(*Decimal::fromText("1.5"), *Decimal::fromText("1.05"));
    EXPECT_EQ(Decimal::fromText("1800")->toInt64(), 1800);
    // toInt64 gives a value only for whole numbers in the int64 range, which reaches
    // -9223372036854775808 but not +9223372036854775808.
    EXPECT_EQ(Decimal::fromText("-9223372036854775808")->toInt64(), INT64_MIN);
    EXPECT_FALSE(Decimal::fromText("9223372036854775808")->toInt64().has_value());
    EXPECT_FALSE(Decimal::fromText("1.5")->toInt64().has_value());
}

TEST(Dict, KeepsKeysSortedAndLastDuplicateWins) {
    // Entries are appended in any order and with repeats, and finishAppending is called before
    // anything reads the Dict. After it, the keys are sorted and the later b, 3, has won.
    Dict d;
    d.append("b", 1);
    d.append("a", 2);
    d.append("b", 3);
    d.finishAppending();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.begin()->key, "a");
    EXPECT_EQ(*d.find("b")->integer(), 3);
    d.set("a.b@host", "dotted keys are plain keys");
    // at takes a list of keys; a single key with dots and @ in it is looked up whole.
    EXPECT_EQ(Value(d).at({"a.b@host"})->stringOr(""), "dotted keys are plain keys");
    // erase reports whether it removed a key, so erasing a for the second time gives false.
    EXPECT_TRUE(d.erase("a"));
    EXPECT_FALSE(d.erase("a"));
}

// Small and large dictionaries are searched differently; both find every
// key they hold and none they do not, whatever order the keys came in.
TEST(Dict, FindsExactlyItsKeysAtEverySize) {
    // Keys of several lengths sharing their first bytes, as a record's do.
    const auto keyOf = [](std::size_t i) {
        // For example, keyOf(5) is task_xxx5_k, since 5 % 3 + 1 = 3 x's.
        return "task_" + std::string(i % 3 + 1, 'x') + std::to_string(i) + "_k";
    };
    for (const std::size_t size : {0u, 1u, 2u, 15u, 16u, 17u, 40u}) {
        Dict d;
        // Keys are set from the highest index down, so they do not arrive in index order, and set
        // must keep the byte order itself.
        for (std::size_t i = size; i-- > 0;)
            d.set(keyOf(i), static_cast<std::int64_t>(i));
        ASSERT_EQ(d.size(), size);
        for (std::size_t i = 0; i < size; ++i) {
            const std::string key = keyOf(i);
            const Value* found = d.find(key);
            ASSERT_NE(found, nullptr) << size << " " << key;
            EXPECT_EQ(*found->integer(), static_cast<std::int64_t>(i)) << key;
            // Same length or a prefix, but another key.
            EXPECT_EQ(d.find(key.substr(0, key.size() - 1)), nullptr) << key;
            EXPECT_EQ(d.find(key + "k"), nullptr) << key;
            std::string twin = key;
            // Changing only the first byte keeps the key's length and suffix, and the lookup must
            // still miss.
            twin[0] = 'T';
            EXPECT_EQ(d.find(twin), nullptr) << key;
        }
        EXPECT_EQ(d.find(""), nullptr);
        // Each key must be strictly less than the next, which also proves that no duplicate key
        // was kept.
        for (auto it = d.begin(); it != d.end() && it + 1 != d.end(); ++it)
            EXPECT_LT(it->key, (it + 1)->key) << "kept in byte order";
    }
}

TEST(Value, DeepNestingIsDestroyedWithoutRecursion) {
    // Builds a chain 200000 Arrays deep. It is destroyed when v leaves scope, and that destruction
    // must not take one call per level.
    Value v = Array{};
    for (int i = 0; i < 200000; ++i) {
        Array outer;
        // Moving the previous chain in keeps each step cheap; copying it would cost a full copy of
        // the chain on every step.
        outer.push_back(std::move(v));
        v = Value(std::move(outer));
    }
    SUCCEED(); // reaching here without a stack overflow is the check
}

} // namespace
} // namespace corvane
