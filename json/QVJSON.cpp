/*
 * Puts one JSON parser and one writer behind a single object, and offers one-shot free functions
 * that each use a fresh codec. Each member call forwards to the matching half. On failure,
 * keepTrace copies that half's error trace into this object and passes the trace's last entry to
 * the caller. The paired public overloads differ only in the allowScalar flag they pass to the
 * shared implementation.
 */
#include "QVJSON.h"

#include "platform/Log.h"

namespace corvane {

QVJSON::QVJSON() {
    // Going through setMaxDepth gives the base, the parser and the writer the same limit from the
    // start.
    setMaxDepth(defaultMaxDepth);
}

std::optional<Value> QVJSON::objectWithString(std::string_view text, QVJsonError* error) {
    return objectWithString(text, false, error);
}

std::optional<Value> QVJSON::fragmentWithString(std::string_view text, QVJsonError* error) {
    return objectWithString(text, true, error);
}

std::optional<Value> QVJSON::objectWithString(std::string_view text, bool allowScalar,
                                              QVJsonError* error) {
    std::optional<Value> value =
        allowScalar ? parser_.fragmentWithString(text) : parser_.objectWithString(text);
    if (!value)
        keepTrace(parser_.errorTrace(), error);
    return value;
}

std::optional<QVJsonDocument> QVJSON::documentWithString(std::string_view text,
                                                         QVJsonError* error) {
    std::optional<QVJsonDocument> document = parser_.documentWithString(text);
    if (!document)
        keepTrace(parser_.errorTrace(), error);
    return document;
}

std::optional<std::string> QVJSON::stringWithObject(const Value& value, QVJsonError* error) {
    return stringWithObject(value, false, error);
}

std::optional<std::string> QVJSON::stringWithFragment(const Value& value, QVJsonError* error) {
    return stringWithObject(value, true, error);
}

std::optional<std::string> QVJSON::stringWithObject(const Value& value, bool allowScalar,
                                                    QVJsonError* error) {
    std::optional<std::string> text =
        allowScalar ? writer_.stringWithFragment(value) : writer_.stringWithObject(value);
    if (!text)
        keepTrace(writer_.errorTrace(), error);
    return text;
}

void QVJSON::setMaxDepth(std::uint64_t maxDepth) {
    QVJsonBase::setMaxDepth(maxDepth);
    parser_.setMaxDepth(maxDepth);
    writer_.setMaxDepth(maxDepth);
}

// The trace is stored even when the caller passed no error pointer. error is left untouched when
// it is null or the trace is empty. Because this runs only on failure, a later success does not
// clear a stored trace.
void QVJSON::keepTrace(const std::vector<QVJsonError>& trace, QVJsonError* error) {
    setErrorTrace(trace);
    if (error != nullptr && !trace.empty())
        *error = trace.back();
}

namespace {

template <typename Result>
std::optional<Result> logFailure(std::optional<Result> result, const QVJsonBase& codec,
                                 std::string_view operation) {
    // The result passes through unchanged; only a failure writes a log line, built from the
    // operation name and the codec's whole trace.
    if (!result) {
        std::string line(operation);
        line += " failed. Error trace is: ";
        line += describeTrace(codec.errorTrace());
        Log::line(line);
    }
    return result;
}

} // namespace

std::optional<Value> JSONValue(std::string_view text) {
    // A fresh parser per call means no trace or depth setting carries over from one call to the
    // next.
    QVJsonParser parser;
    return logFailure(parser.objectWithString(text), parser, "-JSONValue");
}

std::optional<Value> JSONFragmentValue(std::string_view text) {
    QVJsonParser parser;
    return logFailure(parser.fragmentWithString(text), parser, "-JSONFragmentValue");
}

std::optional<std::string> JSONRepresentation(const Value& value) {
    QVJsonWriter writer;
    return logFailure(writer.stringWithObject(value), writer, "-JSONRepresentation");
}

std::optional<std::string> JSONFragment(const Value& value) {
    QVJsonWriter writer;
    return logFailure(writer.stringWithFragment(value), writer, "-JSONFragment");
}

} // namespace corvane
