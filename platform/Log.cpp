#include "Log.h"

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

bool stderrWanted() {
    const char* env = std::getenv("CORVANE_LOG_STDERR");
    if (env != nullptr)
        return std::strcmp(env, "1") == 0;
    return isatty(STDERR_FILENO) == 1;
}

} // namespace

void Log::open(const std::string& ident) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.ident = ident;
    openlog(s.ident.c_str(), LOG_PID, LOG_USER);
    s.opened = true;
    s.toStderr = stderrWanted();
}

void Log::line(std::string_view text) {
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
