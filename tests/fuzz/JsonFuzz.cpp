// libFuzzer target for the JSON codec. Any input must either read or fail
// with a trace; what reads must write, and what is written must read back
// equal, compact and indented, and write again to the same text. The read
// document is walked too: every lookup finds the last member of its key, and
// the value type has one entry per distinct key.

#include "json/QVJsonParser.h"
#include "json/QVJsonWriter.h"
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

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

// Walks document and value side by side, without recursion.
void walk(const corvane::QVJsonNode& root, const corvane::Value& rootValue) {
    std::vector<std::pair<const corvane::QVJsonNode*, const corvane::Value*>> work{
        {&root, &rootValue}};
    while (!work.empty()) {
        const auto [node, value] = work.back();
        work.pop_back();
        check(static_cast<int>(node->type()) == static_cast<int>(value->type()));
        if (node->isString())
            check(node->stringOr("") == *value->string());
        for (std::size_t i = 0; i < node->elements().size(); ++i)
            work.emplace_back(&node->elements()[i], &value->array()->at(i));
        std::set<std::string_view> keys;
        const auto members = node->members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            const std::string_view key = members[i].key.stringOr("");
            keys.insert(key);
            const corvane::QVJsonNode* found = node->get(key);
            bool last = true;
            for (std::size_t j = i + 1; j < members.size(); ++j)
                last = last && members[j].key.stringOr("") != key;
            check(found != nullptr && (found == &members[i].value) == last);
            if (last)
                work.emplace_back(found, value->get(key));
        }
        if (node->isDict())
            check(keys.size() == value->dict()->size());
    }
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

    if (value) {
        corvane::QVJsonParser documents;
        documents.setMaxDepth(0);
        const std::optional<corvane::QVJsonDocument> document =
            documents.fragmentDocumentWithString(text);
        check(document.has_value());
        walk(document->root(), *value);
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
