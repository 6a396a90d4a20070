#include "JsonTestSupport.h"

#include "json/QVJSON.h"
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

QVJsonDocument read(std::string_view text) {
    QVJsonParser parser;
    std::optional<QVJsonDocument> document = parser.fragmentDocumentWithString(text);
    EXPECT_TRUE(document.has_value()) << text;
    return document ? std::move(*document) : QVJsonDocument();
}

// Strings around the lengths where a node holds them itself (up to 14 bytes)
// or in the document, with and without escapes, as values and as keys, and
// with the text ending right after them (fewer bytes left than a wide read).
TEST(QVJsonDocument, StringsReadBackExactly) {
    const std::vector<std::string> texts = {
        "",
        "a",
        "seven77",
        "eight888",
        "nine99999",
        "fourteen141414",
        "fifteen15151515",
        "sixteen161616166",
        std::string(100, 'x'),
        "Caf\xc3\xa9 \xe2\x82\xac",
        "tab\there",
        "quote\"and\\backslash, longer than fourteen",
        "nul\x01",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string quoted = *JSONFragment(Value(text));
        // Last in the input: no bytes after the closing quote.
        EXPECT_EQ(read(quoted).root().stringOr("<none>"), text);
        // As a value with more of the document after it, and as a key.
        const QVJsonDocument inArray = read("[" + quoted + ",\"after\",\"more text after it\"]");
        ASSERT_EQ(inArray.root().elements().size(), 3u);
        EXPECT_EQ(inArray.root().elements()[0].stringOr("<none>"), text);
        EXPECT_EQ(inArray.root().elements()[1].stringOr("<none>"), "after");
        const QVJsonDocument asKey = read("{" + quoted + ":" + quoted + "}");
        ASSERT_EQ(asKey.root().members().size(), 1u);
        EXPECT_EQ(asKey.root().members()[0].key.stringOr("<none>"), text);
        ASSERT_NE(asKey.root().get(text), nullptr);
        EXPECT_EQ(asKey.root().get(text)->stringOr("<none>"), text);
    }
}

TEST(QVJsonDocument, ScalarsAndTheWrongAccessors) {
    const QVJsonDocument d = read(R"([true,false,null,1.50,"s",{"k":[]},[1]])");
    const auto e = d.root().elements();
    ASSERT_EQ(e.size(), 7u);
    EXPECT_TRUE(e[0].isBool() && e[0].boolean());
    EXPECT_TRUE(e[1].isBool() && !e[1].boolean());
    EXPECT_TRUE(e[2].isNull());
    EXPECT_FALSE(e[2].boolean());
    ASSERT_NE(e[3].decimal(), nullptr);
    EXPECT_EQ(*e[3].decimal(), *Decimal::fromText("1.5"));
    EXPECT_EQ(e[3].stringOr("fallback"), "fallback");
    EXPECT_EQ(e[4].decimal(), nullptr);
    EXPECT_TRUE(e[4].elements().empty());
    EXPECT_TRUE(e[4].members().empty());
    EXPECT_EQ(e[4].get("k"), nullptr);
    EXPECT_TRUE(e[5].elements().empty());
    ASSERT_NE(e[5].at({"k"}), nullptr);
    EXPECT_TRUE(e[5].at({"k"})->isArray());
    EXPECT_EQ(e[5].at({"k", "deeper"}), nullptr);
    EXPECT_TRUE(e[6].members().empty());
    EXPECT_EQ(e[6].get("0"), nullptr);
}

// The document keeps members as read; lookups and the value type both take
// the last of equal keys.
TEST(QVJsonDocument, RepeatedKeysLookUpTheLastOne) {
    const QVJsonDocument d = read(R"({"a":1,"b":"x","a":3})");
    const auto members = d.root().members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key.stringOr(""), "a");
    EXPECT_EQ(members[1].key.stringOr(""), "b");
    EXPECT_EQ(members[2].key.stringOr(""), "a");
    ASSERT_NE(d.root().get("a"), nullptr);
    EXPECT_EQ(*d.root().get("a")->decimal(), *Decimal::fromText("3"));
    EXPECT_EQ(d.root().get("c"), nullptr);
    EXPECT_EQ(d.toValue(), Value(Dict{{"a", number("3")}, {"b", "x"}}));
}

// Objects of the same size one after another, with the same keys in the same
// or another order, other keys, or a key twice: each becomes its own
// dictionary.
TEST(QVJsonDocument, ObjectsOfSimilarShapesBuildTheirOwnDictionaries) {
    const QVJsonDocument d = read(R"([{"b":1,"a":2},{"b":3,"a":4},{"a":5,"b":6},{"b":7,"c":8},
                                      {"b":9,"b":10},{"b":11,"a":12},{"\u0062":13,"a":14}])");
    const Value expected = Array{
        Dict{{"a", number("2")}, {"b", number("1")}},
        Dict{{"a", number("4")}, {"b", number("3")}},
        Dict{{"a", number("5")}, {"b", number("6")}},
        Dict{{"b", number("7")}, {"c", number("8")}},
        Dict{{"b", number("10")}},
        Dict{{"a", number("12")}, {"b", number("11")}},
        Dict{{"a", number("14")}, {"b", number("13")}},
    };
    EXPECT_EQ(d.toValue(), expected);
}

// Nodes stay where they are when the document moves.
TEST(QVJsonDocument, MovingADocumentKeepsItsNodes) {
    std::vector<QVJsonDocument> documents;
    documents.push_back(read(R"({"name":"a name longer than fourteen bytes","id":"7"})"));
    const QVJsonNode* name = documents[0].root().get("name");
    const QVJsonNode* id = documents[0].root().get("id");
    for (int i = 0; i < 50; ++i) // the vector moves the first document as it grows
        documents.push_back(read("[]"));
    QVJsonDocument moved = std::move(documents[0]);
    EXPECT_EQ(name->stringOr(""), "a name longer than fourteen bytes");
    EXPECT_EQ(id->stringOr(""), "7");
    EXPECT_EQ(moved.root().get("name"), name);
}

// A document larger than several storage blocks: every value lands intact.
TEST(QVJsonDocument, LargeDocumentsReadEveryValue) {
    constexpr int count = 200'000;
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += (i != 0 ? "," : "");
        text += "{\"id\":\"" + n + "\",\"name\":\"task number " + n +
                " with a long name\",\"n\":" + n + "}";
    }
    text += "]";
    QVJSON json;
    const std::optional<QVJsonDocument> d = json.documentWithString(text);
    ASSERT_TRUE(d.has_value());
    EXPECT_GT(d->storageSize(), 4u * 1024 * 1024);
    const auto elements = d->root().elements();
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const QVJsonNode& e = elements[static_cast<std::size_t>(i)];
        ASSERT_EQ(e.get("id")->stringOr(""), n);
        ASSERT_EQ(e.get("name")->stringOr(""), "task number " + n + " with a long name");
        ASSERT_EQ(e.get("n")->decimal()->toInt64(), i);
    }
}

TEST(QVJsonDocument, OnlyObjectsAndArraysAsDocuments) {
    QVJSON json;
    QVJsonError error{};
    EXPECT_FALSE(json.documentWithString("\"just a string\"", &error).has_value());
    EXPECT_EQ(error, (QVJsonError{4, "Valid fragment, but not JSON"}));
    EXPECT_FALSE(json.documentWithString("[1,", &error).has_value());
    EXPECT_EQ(error, (QVJsonError{11, "End of input while parsing array"}));
    EXPECT_TRUE(json.documentWithString("[1]").has_value());
}

} // namespace
} // namespace corvane
