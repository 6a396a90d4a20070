#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// One entry of a codec's error trace. The trace runs from the innermost cause
// to the most general complaint: entry i's underlying error is entry i-1.
struct QVJsonError {
    int code;
    std::string message;
};

inline constexpr std::string_view QVJSONErrorDomain = "org.verlandt.JSON.ErrorDomain";

// The text with control bytes shown as \xNN, for one-line output.
std::string printableText(std::string_view text);
// "Error Domain=org.verlandt.JSON.ErrorDomain Code=3 "Expected 'true'"", the
// message made printable.
std::string describeError(const QVJsonError& error);
// All entries, innermost first: "(<error>, <error>, ...)".
std::string describeTrace(const std::vector<QVJsonError>& trace);

} // namespace corvane
