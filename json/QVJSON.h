#pragma once

#include "QVJsonBase.h"
#include "QVJsonError.h"
#include "QVJsonParser.h"
#include "QVJsonWriter.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The codec's facade: a reader and a writer behind one object. On failure
// it keeps its own copy of the failing half's trace (until the next failure),
// and hands the trace's last, most general error to the caller when asked.
class QVJSON : public QVJsonBase {
  public:
    QVJSON();

    // Only an object or an array.
    std::optional<Value> objectWithString(std::string_view text, QVJsonError* error = nullptr);
    // Any value.
    std::optional<Value> fragmentWithString(std::string_view text, QVJsonError* error = nullptr);
    std::optional<Value> objectWithString(std::string_view text, bool allowScalar,
                                          QVJsonError* error);
    // Only an object or an array, kept as read: for callers that only read
    // it, like a large reply, this spares building the value type.
    std::optional<QVJsonDocument> documentWithString(std::string_view text,
                                                     QVJsonError* error = nullptr);

    // Only an object or an array.
    std::optional<std::string> stringWithObject(const Value& value, QVJsonError* error = nullptr);
    // Any value.
    std::optional<std::string> stringWithFragment(const Value& value, QVJsonError* error = nullptr);
    std::optional<std::string> stringWithObject(const Value& value, bool allowScalar,
                                                QVJsonError* error);

    // Applies to both halves; read back from the reader.
    void setMaxDepth(std::uint64_t maxDepth);
    std::uint64_t maxDepth() const { return parser_.maxDepth(); }

    void setSortKeys(bool sortKeys) { writer_.setSortKeys(sortKeys); }
    bool sortKeys() const { return writer_.sortKeys(); }
    void setHumanReadable(bool humanReadable) { writer_.setHumanReadable(humanReadable); }
    bool humanReadable() const { return writer_.humanReadable(); }

  private:
    void keepTrace(const std::vector<QVJsonError>& trace, QVJsonError* error);

    QVJsonParser parser_;
    QVJsonWriter writer_;
};

// One-shot conversions with a fresh reader or writer. On failure they log
// "-JSONValue failed. Error trace is: (...)" (and likewise for the others)
// and return nothing.
std::optional<Value> JSONValue(std::string_view text);
std::optional<Value> JSONFragmentValue(std::string_view text);
std::optional<std::string> JSONRepresentation(const Value& value);
std::optional<std::string> JSONFragment(const Value& value);

} // namespace corvane
