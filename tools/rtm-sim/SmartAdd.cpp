/*
 * Parses task text for a month-day phrase and #tags (smartAdd), or reads a text that is only such
 * a phrase (smartDate). words splits the text on blanks and keeps each word's offsets, including
 * where its leading blanks start, so removed words can be cut from the original text without
 * disturbing the spacing elsewhere. A found date resolves through ZonedTime to its next occurrence
 * in the given zone and is written as that day's local midnight in UTC.
 */
#include "SmartAdd.h"

#include "platform/ZonedTime.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace corvane::rtmsim {

namespace {

struct Word {
    std::size_t start; // where the word's leading blanks begin
    std::size_t begin;
    std::size_t end;
    std::string_view text;
};

// For example "  Buy  milk" gives {start 0, begin 2, end 5, "Buy"} and {5, 7, 11, "milk"};
// trailing blanks form no word.
std::vector<Word> words(std::string_view text) {
    std::vector<Word> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t begin = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (begin < i)
            out.push_back({start, begin, i, text.substr(begin, i - begin)});
    }
    return out;
}

// Matches full names or exactly three-letter prefixes in any case: "May", "sep" and "September"
// match, while "sept" does not.
std::optional<int> monthOf(std::string_view word) {
    static const char* const names[] = {"january",   "february", "march",    "april",
                                        "may",       "june",     "july",     "august",
                                        "september", "october",  "november", "december"};
    if (word.size() < 3)
        return std::nullopt;
    std::string lower;
    for (char c : word)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = names[m];
        if (lower == name || (lower.size() == 3 && name.substr(0, 3) == lower))
            return m + 1;
    }
    return std::nullopt;
}

// One or two digits from 1 to 31, with no check against the month: "03" gives 3, while "0" and
// "32" give nothing.
std::optional<int> dayOf(std::string_view word) {
    if (word.empty() || word.size() > 2)
        return std::nullopt;
    int day = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        day = day * 10 + (c - '0');
    }
    return day >= 1 && day <= 31 ? std::optional<int>(day) : std::nullopt;
}

// The next month/day on or after today in the zone, looking a few years ahead
// for 29 February; midnight of it in the zone, in UTC.
std::optional<std::string> nextDate(int month, int day, std::time_t now, const std::string& zone) {
    const auto today = ZonedTime::civil(now, zone);
    if (!today)
        return std::nullopt;
    // For example, with today as 10 June, 3 May moves to next year and 10 June stays in this year.
    int year = today->year;
    if (month < today->month || (month == today->month && day < today->day))
        ++year;
    // A year for which instant yields no value is skipped; after eight tries the date is given up.
    for (int tries = 0; tries < 8; ++tries, ++year) {
        if (const auto midnight = ZonedTime::instant({year, month, day, 0, 0, 0}, zone)) {
            std::tm tm{};
            // Formatted in UTC, so a zone ahead of UTC lands on the previous calendar day:
            // midnight at UTC+2 is written as 22:00:00Z of the day before.
            gmtime_r(&*midnight, &tm);
            char buffer[32];
            std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
            return std::string(buffer);
        }
    }
    return std::nullopt;
}

} // namespace

std::string smartDate(std::string_view text, std::time_t now, const std::string& zone) {
    const std::vector<Word> ws = words(text);
    // Any extra word, even a second date, makes the text not a date.
    if (ws.size() != 2)
        return {};
    const auto month = monthOf(ws[0].text);
    const auto day = dayOf(ws[1].text);
    if (!month || !day)
        return {};
    return nextDate(*month, *day, now, zone).value_or("");
}

SmartAddResult smartAdd(std::string_view text, std::time_t now, const std::string& zone) {
    SmartAddResult result;
    const std::vector<Word> ws = words(text);
    std::vector<bool> removed(ws.size(), false);
    // The last date phrase in the name is the due date.
    for (std::size_t i = ws.size(); i-- > 1;) {
        const auto month = monthOf(ws[i - 1].text);
        const auto day = dayOf(ws[i].text);
        if (!month || !day)
            continue;
        if (auto due = nextDate(*month, *day, now, zone)) {
            result.due = *due;
            removed[i - 1] = removed[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < ws.size(); ++i) {
        // A lone "#" stays in the name, and a word already taken for the date is never read as a
        // tag.
        if (!removed[i] && ws[i].text.size() > 1 && ws[i].text[0] == '#') {
            result.tags.emplace_back(ws[i].text.substr(1));
            removed[i] = true;
        }
    }
    // A removed word takes its leading blanks with it; the rest keeps its spacing.
    std::string name;
    std::size_t kept = 0;
    // For example "Buy milk #home May 03": the cut starts at the blank before #home, and only "Buy
    // milk" remains.
    for (std::size_t i = 0; i < ws.size(); ++i) {
        if (removed[i]) {
            name.append(text.substr(kept, ws[i].start - kept));
            kept = ws[i].end;
        }
    }
    name.append(text.substr(kept));
    const auto first = name.find_first_not_of(" \t\r\n");
    const auto last = name.find_last_not_of(" \t\r\n");
    result.name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
    // Any tags and date found are dropped as well, so "May 03" alone becomes a task named "May 03"
    // with no due date.
    if (result.name.empty())
        return {std::string(text), {}, ""}; // nothing left to call it: take the text as it is
    return result;
}

} // namespace corvane::rtmsim
