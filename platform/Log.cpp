/*
 * Escapes each line, then hands it to a test sink when one is set, else to syslog and, when
 * wanted, standard error. All state sits in one function-local LogState behind a mutex. line()
 * opens syslog itself if open() was never called, so open() matters only for choosing the
 * identity.
 */
#include "Log.h"

#include "Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace corvane {

namespace {

struct LogState {
    std::mutex mutex;
    std::string ident = "corvane";
    bool opened = false;
    bool toStderr = false;
    Log::Sink sink;
};

LogState& state() {
    static LogState s;
    return s;
}

// When the variable is set, it alone decides and only "1" turns standard error on; when it is
// unset, whether standard error is a terminal decides.
bool stderrWanted() {
    const char* env = std::getenv("CORVANE_LOG_STDERR");
    if (env != nullptr)
        return std::strcmp(env, "1") == 0;
    return isatty(STDERR_FILENO) == 1;
}

void appendHexEscape(std::string& out, unsigned code, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += digits == 2 ? "\\x" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(code >> shift) & 0xF];
}

} // namespace

std::string Log::escaped(std::string_view text) {
    std::string out;
    // Only maxLineBytes bytes are scanned, but a sequence that starts inside them is copied whole,
    // so the tail count uses i rather than kept: a 10000-byte ASCII text ends with "... (1808 more
    // bytes)".
    const std::size_t kept = std::min(text.size(), maxLineBytes);
    out.reserve(kept + 32);
    std::size_t i = 0;
    while (i < kept) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto length = static_cast<std::size_t>(
            utf8SequenceLength(text.data() + i, text.data() + text.size()));
        // Bytes that start no valid sequence are handled first, so the later branches see only
        // valid UTF-8 and the 0xC2 branch may read the byte after it.
        if (length == 0) {
            appendHexEscape(out, byte, 2);
            ++i;
        } else if (byte == '\n' || byte == '\r' || byte == '\t') {
            out += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHexEscape(out, byte, 2);
            ++i;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: C1 controls, CSI among them
            appendHexEscape(out, static_cast<unsigned char>(text[i + 1]), 4);
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    if (kept < text.size())
        out += "... (" + std::to_string(text.size() - i) + " more bytes)";
    return out;
}

void Log::open(const std::string& ident) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.ident = ident;
    openlog(s.ident.c_str(), LOG_PID, LOG_USER);
    s.opened = true;
    s.toStderr = stderrWanted();
}

void Log::line(std::string_view raw) {
    const std::string text = escaped(raw);
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(text);
        return;
    }
    if (!s.opened) {
        openlog(s.ident.c_str(), LOG_PID, LOG_USER);
        s.opened = true;
        s.toStderr = stderrWanted();
    }
    // The text is passed as an argument, never as the format, so a '%' in it prints as it stands.
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(text.size()), text.data());
    if (s.toStderr) {
        std::fprintf(stderr, "%s: %.*s\n", s.ident.c_str(), static_cast<int>(text.size()),
                     text.data());
        std::fflush(stderr);
    }
}

Log::Sink Log::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    Sink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

} // namespace corvane
