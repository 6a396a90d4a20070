#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// The system log: syslog(3) under the program's name, and standard error too
// when that is a terminal (or CORVANE_LOG_STDERR=1, for demos and tests).
class Log {
  public:
    using Sink = std::function<void(std::string_view)>;

    // Lines longer than this are cut, saying how much was left out.
    static constexpr std::size_t maxLineBytes = 8192;

    static void open(const std::string& ident);
    // Names, titles and replies come from outside and end up in lines: every
    // control character (C0, DEL, C1) and every byte that is not UTF-8 is
    // written as an escape, so no text can start a line of its own or send
    // escape codes to a terminal.
    static void line(std::string_view text);
    // The text as line() writes it.
    static std::string escaped(std::string_view text);
    // Lines go to the sink instead of syslog while one is set (tests).
    // Returns the sink that was set before.
    static Sink setSink(Sink sink);
};

} // namespace corvane
