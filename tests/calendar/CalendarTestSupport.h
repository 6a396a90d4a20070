/*
 * Scoped helpers for the calendar tests. LocalZone and LogCapture each swap process-wide state,
 * the TZ variable or the log sink, in the constructor and restore what they found in the
 * destructor, so overlapping instances must end in reverse order of creation. The free functions
 * build UTC times, read and write whole files byte for byte, and compose a minimal task item.
 */
#pragma once

// Small helpers shared by the calendar store's tests.

#include "platform/Log.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::testing {

// Runs the code under a zone with daylight saving, restoring TZ afterwards.
class LocalZone {
  public:
    explicit LocalZone(const char* zone = "Europe/Berlin") {
        // The value is copied at once because setenv may overwrite what getenv points at; an unset
        // TZ is unset again afterwards rather than set.
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

// Collects log lines while it lives.
class LogCapture {
  public:
    LogCapture() {
        // setSink hands back the sink it replaced, which the destructor reinstalls; the lambda
        // holds this, which is why copying is deleted.
        previous_ = Log::setSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~LogCapture() { Log::setSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view part) const {
        for (const std::string& line : lines_)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

  private:
    Log::Sink previous_;
    std::vector<std::string> lines_;
};

// timegm reads the fields as UTC whatever TZ says, so utcTime(2024, 1, 1, 0, 0) gives 1704067200
// even under LocalZone.
inline std::time_t utcTime(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}

// A path that cannot be opened yields an empty string, not an exception.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A task item as another program would write it.
inline std::string taskText(const std::string& uid, const std::string& summary,
                            const std::string& extraLines = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//hand//EN\r\nBEGIN:VTODO\r\nUID:" +
           uid + "\r\nSUMMARY:" + summary + "\r\n" + extraLines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

} // namespace corvane::testing
