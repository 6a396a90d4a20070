/*
 * Renders codec errors as one-line text: control bytes and DEL become \xNN escapes, and a trace
 * becomes a parenthesised, comma-separated list of error descriptions in stored order.
 */
#include "QVJsonError.h"

namespace corvane {

namespace {

void appendPrintable(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // Bytes of 0x80 and above pass through unchanged, so UTF-8 text keeps its characters; a
        // line feed, byte 0x0a, becomes \x0a.
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0xf]);
        } else {
            out.push_back(ch);
        }
    }
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    appendPrintable(out, text);
    return out;
}

std::string describeError(const QVJsonError& error) {
    std::string out = "Error Domain=";
    out += QVJSONErrorDomain;
    out += " Code=" + std::to_string(error.code) + " \"";
    appendPrintable(out, error.message);
    out += '"';
    return out;
}

std::string describeTrace(const std::vector<QVJsonError>& trace) {
    std::string out = "(";
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += describeError(trace[i]);
    }
    out += ')';
    return out;
}

} // namespace corvane
