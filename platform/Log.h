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

    static void open(const std::string& ident);
    static void line(std::string_view text);
    // Lines go to the sink instead of syslog while one is set (tests).
    // Returns the sink that was set before.
    static Sink setSink(Sink sink);
};

} // namespace corvane
