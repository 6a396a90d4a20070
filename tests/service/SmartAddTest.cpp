#include "tools/rtm-sim/SmartAdd.h"

#include "tools/rtm-sim/SimClock.h"

#include <gtest/gtest.h>

namespace corvane::rtmsim {
namespace {

TEST(SmartAdd, TakesDueDateAndTagsOutOfTheName) {
    struct Case {
        const char* now;
        const char* text;
        const char* name;
        std::vector<std::string> tags;
        const char* due;
    };
    const Case cases[] = {
        // What the agent sends: name, "%b %d" date, " #tag" per tag.
        {"2024-05-10T12:00:00Z",
         "Call Bob May 03 #home",
         "Call Bob",
         {"home"},
         "2025-05-03T00:00:00Z"},
        {"2024-05-10T12:00:00Z",
         "Call Bob May 10 #home #work",
         "Call Bob",
         {"home", "work"},
         "2024-05-10T00:00:00Z"},
        {"2024-05-10T12:00:00Z", "Call Bob Dec 31", "Call Bob", {}, "2024-12-31T00:00:00Z"},
        {"2024-05-10T12:00:00Z", "Call Bob  #home", "Call Bob", {"home"}, ""},
        {"2024-05-10T12:00:00Z", "Call Bob ", "Call Bob", {}, ""},
        {"2024-05-10T12:00:00Z",
         "pay rent jun 1 #bills",
         "pay rent",
         {"bills"},
         "2024-06-01T00:00:00Z"},
        {"2025-03-01T00:00:00Z", "Leap Feb 29", "Leap", {}, "2028-02-29T00:00:00Z"},
        // Not dates, not tags: they stay in the name.
        {"2024-05-10T12:00:00Z", "May the force", "May the force", {}, ""},
        {"2024-05-10T12:00:00Z", "Report Apr 31", "Report Apr 31", {}, ""},
        {"2024-05-10T12:00:00Z", "Issue # 5", "Issue # 5", {}, ""},
        {"2024-05-10T12:00:00Z", "Milk & eggs", "Milk & eggs", {}, ""},
        {"2024-05-10T12:00:00Z",
         "Caf\xc3\xa9 cr\xc3\xa8me #caf\xc3\xa9",
         "Caf\xc3\xa9 cr\xc3\xa8me",
         {"caf\xc3\xa9"},
         ""},
        // Nothing would be left of the name: it is kept whole.
        {"2024-05-10T12:00:00Z", "#just #tags", "#just #tags", {}, ""},
    };
    for (const Case& c : cases) {
        const SmartAddResult r = smartAdd(c.text, *SimClock::parse(c.now));
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.tags, c.tags) << c.text;
        EXPECT_EQ(r.due, c.due) << c.text;
    }
}

// The date is the user's: "today" and midnight are those of the account's zone.
TEST(SmartAdd, DatesFallOnTheUsersDay) {
    struct Case {
        const char* zone;
        const char* now;
        const char* text;
        const char* due;
    };
    const Case cases[] = {
        {"Europe/Berlin", "2024-05-10T12:00:00Z", "Call Bob May 03", "2025-05-02T22:00:00Z"},
        {"Europe/Berlin", "2024-05-10T12:00:00Z", "Call Bob Dec 24", "2024-12-23T23:00:00Z"},
        {"America/New_York", "2024-05-10T12:00:00Z", "Call Bob Nov 3", "2024-11-03T04:00:00Z"},
        // 10 May 12:00 UTC is already 11 May at UTC+14, and still 10 May at UTC-11.
        {"Pacific/Kiritimati", "2024-05-10T12:00:00Z", "Call Bob May 10", "2025-05-09T10:00:00Z"},
        {"Pacific/Kiritimati", "2024-05-10T12:00:00Z", "Call Bob May 11", "2024-05-10T10:00:00Z"},
        {"Pacific/Pago_Pago", "2024-05-10T12:00:00Z", "Call Bob May 10", "2024-05-10T11:00:00Z"},
    };
    for (const Case& c : cases) {
        const SmartAddResult r = smartAdd(c.text, *SimClock::parse(c.now), c.zone);
        EXPECT_EQ(r.name, "Call Bob") << c.zone << " " << c.text;
        EXPECT_EQ(r.due, c.due) << c.zone << " " << c.text;
    }
}

} // namespace
} // namespace corvane::rtmsim
