#include "ZonedTime.h"

#include <cstdint>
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

namespace {

// The digits at text[at, at + count) as a number, or -1 when one is not a
// digit.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; a day
// past the month's end counts on into the next month, as timegm() does.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

} // namespace

// Read once per task and cycle: by hand, without sscanf and timegm.
std::optional<std::time_t> ZonedTime::parseUtcTimestamp(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    const std::int64_t days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

} // namespace corvane
