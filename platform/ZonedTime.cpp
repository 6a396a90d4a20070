#include "ZonedTime.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace corvane {

namespace {

std::mutex zoneLock;

// Sets TZ to a zone for the life of the object, under the lock, and puts back
// what was there.
class ZoneSwitch {
  public:
    explicit ZoneSwitch(std::string_view zone) : lock_(zoneLock), switched_(!zone.empty()) {
        if (!switched_)
            return;
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", std::string(zone).c_str(), 1);
        tzset();
    }
    ~ZoneSwitch() {
        if (!switched_)
            return;
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneSwitch(const ZoneSwitch&) = delete;
    ZoneSwitch& operator=(const ZoneSwitch&) = delete;

  private:
    std::lock_guard<std::mutex> lock_;
    bool switched_;
    std::optional<std::string> old_;
};

std::tm tmOf(const CivilTime& civil) {
    std::tm tm{};
    tm.tm_year = civil.year - 1900;
    tm.tm_mon = civil.month - 1;
    tm.tm_mday = civil.day;
    tm.tm_hour = civil.hour;
    tm.tm_min = civil.minute;
    tm.tm_sec = civil.second;
    return tm;
}

} // namespace

bool ZonedTime::known(std::string_view zone) {
    if (zone == "UTC")
        return true; // needs no database
    if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string_view::npos)
        return false;
    const char* dir = std::getenv("TZDIR");
    const std::filesystem::path root = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
    std::error_code ec;
    return std::filesystem::is_regular_file(root / std::string(zone), ec);
}

bool ZonedTime::valid(const CivilTime& civil) {
    if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.hour < 0 || civil.hour > 23 ||
        civil.minute < 0 || civil.minute > 59 || civil.second < 0 || civil.second > 60)
        return false;
    // timegm normalises 31 April to 1 May: a date it changes is not a date.
    std::tm tm = tmOf(civil);
    tm.tm_hour = 12;
    tm.tm_sec = 0;
    const std::time_t noon = timegm(&tm);
    std::tm back{};
    gmtime_r(&noon, &back);
    return back.tm_year == civil.year - 1900 && back.tm_mon == civil.month - 1 &&
           back.tm_mday == civil.day;
}

std::optional<CivilTime> ZonedTime::civil(std::time_t instant, std::string_view zone) {
    if (!zone.empty() && !known(zone))
        return std::nullopt;
    std::tm tm{};
    if (zone == "UTC") {
        if (gmtime_r(&instant, &tm) == nullptr)
            return std::nullopt;
    } else {
        ZoneSwitch in(zone);
        if (localtime_r(&instant, &tm) == nullptr)
            return std::nullopt;
    }
    return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

std::optional<std::time_t> ZonedTime::instant(const CivilTime& civil, std::string_view zone) {
    if (!valid(civil) || (!zone.empty() && !known(zone)))
        return std::nullopt;
    if (zone == "UTC") {
        std::tm tm = tmOf(civil);
        return timegm(&tm);
    }
    ZoneSwitch in(zone);
    // Asked once as standard time and once as summer time, mktime gives both
    // readings of an hour that occurs twice; the earlier is the first. In a
    // skipped hour each answer lands past the gap, and the later one is the
    // reading moved forward by the gap's length.
    std::optional<std::time_t> first;
    std::optional<std::time_t> second;
    for (int isDst : {0, 1}) {
        std::tm tm = tmOf(civil);
        tm.tm_isdst = isDst;
        const std::time_t t = mktime(&tm);
        if (t == static_cast<std::time_t>(-1)) // also a real instant, but no due date's
            continue;
        // mktime accepts a flag the zone never uses at that date and reads the
        // clock shifted by an hour; keep only answers that read back as asked.
        std::tm back{};
        localtime_r(&t, &back);
        const bool exact =
            back.tm_mday == civil.day && back.tm_hour == civil.hour && back.tm_min == civil.minute;
        if (exact) {
            if (!first || t < *first)
                first = t;
        } else if (!second || t > *second) {
            second = t;
        }
    }
    if (first)
        return first;
    return second;
}

std::optional<std::time_t> ZonedTime::parseUtcTimestamp(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    std::tm tm{};
    char tail = 0;
    const std::string s(text);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) != 7 ||
        tail != 'Z')
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

} // namespace corvane
