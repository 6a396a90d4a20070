// libFuzzer target for the JSON codec. Any input must either read or fail
// with a trace; what reads must write, and what is written must read back
// equal, compact and indented, and write again to the same text.

#include "json/QVJsonParser.h"
#include "json/QVJsonWriter.h"
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

void roundTrip(const corvane::Value& value, std::uint64_t maxDepth, bool humanReadable) {
    corvane::QVJsonWriter writer;
    writer.setMaxDepth(maxDepth);
    writer.setHumanReadable(humanReadable);
    const std::optional<std::string> text = writer.stringWithFragment(value);
    check(text.has_value() && writer.errorTrace().empty());
    corvane::QVJsonParser parser;
    parser.setMaxDepth(maxDepth);
    const std::optional<corvane::Value> again = parser.fragmentWithString(*text);
    check(again.has_value() && *again == value);
    check(writer.stringWithFragment(*again) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Unlimited depth: deep inputs must neither crash nor overflow the stack.
    corvane::QVJsonParser unlimited;
    unlimited.setMaxDepth(0);
    const std::optional<corvane::Value> value = unlimited.fragmentWithString(text);
    check(value.has_value() == unlimited.errorTrace().empty());

    corvane::QVJsonParser parser;
    const std::optional<corvane::Value> limited = parser.fragmentWithString(text);
    if (limited) {
        check(value && *limited == *value);
    } else {
        // Only the depth limit may tell the two apart.
        check(!parser.errorTrace().empty());
        check(!value || parser.errorTrace().front().code == 7);
    }

    corvane::QVJsonParser objects;
    const std::optional<corvane::Value> object = objects.objectWithString(text);
    check(object.has_value() == (limited && (limited->isArray() || limited->isDict())));

    if (value)
        roundTrip(*value, 0, false);
    // Indented text grows with the square of the depth; the limited tree
    // keeps that small.
    if (limited)
        roundTrip(*limited, corvane::QVJsonBase::defaultMaxDepth, true);
    return 0;
}
