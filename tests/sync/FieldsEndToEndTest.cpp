// Dates, priority, tags and notes between rtm-sim and todoman, through the
// agent: the agent runs in New York, the account and todoman in Berlin.

#include "CalendarFiles.h"
#include "SyncHarness.h"
#include "tests/support/Todoman.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace corvane {
namespace {

using testing::SyncHarness;
using testing::TodoEntry;
using testing::utcTime;

const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "settings": {"timezone": "Europe/Berlin"},
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Concert", "tags": ["music", "fun"],
       "notes": [{"id": "700", "title": "Seats", "text": "Row 4, seats 7 and 8",
                  "created": "2026-01-01T00:00:00Z", "modified": "2026-01-01T00:00:00Z"}],
       "tasks": [{"id": "300", "due": "2026-12-17T14:30:00Z", "has_due_time": "1",
                  "priority": "2", "completed": ""}]},
      {"id": "201", "name": "Pay rent", "tags": [],
       "tasks": [{"id": "301", "due": "2026-12-16T23:00:00Z", "has_due_time": "0",
                  "completed": ""}]}]}
  ]})";

// What the service holds of a series: its tags and its first task's priority.
struct AtService {
    Value tags;
    std::string priority;
};

class FieldsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::access(testing::Todoman::program, X_OK), 0)
            << "scripts/install-deps.sh installs todoman";
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        sync();
    }
    void sync() { ASSERT_TRUE(harness.sync()) << harness.agentLog(); }
    TodoEntry entry(const std::string& name) {
        for (const TodoEntry& e : todoman.list())
            if (e.summary.rfind(name, 0) == 0)
                return e;
        ADD_FAILURE() << name << " not in todoman";
        return {};
    }
    std::string file(const std::string& name) {
        return testing::readText(testing::fileWithSummary(harness.calendarsRoot(), name));
    }
    AtService atService(const std::string& seriesId) {
        const auto account = harness.admin().account();
        for (const Value& list : *account->get("lists")->array())
            for (const Value& s : *list.get("taskseries")->array())
                if (s.get("id")->stringOr("") == seriesId)
                    return {
                        *s.get("tags"),
                        std::string(s.get("tasks")->array()->at(0).get("priority")->stringOr(""))};
        ADD_FAILURE() << "no series " << seriesId;
        return {};
    }
    void editRaw(long id, const std::string& sedArguments) {
        todoman.run({"edit", "--raw", std::to_string(id)}, {{"EDITOR", "sed -i " + sedArguments}});
    }

    SyncHarness harness{{kFixture, "test-token", 30, {{"TZ", "America/New_York"}}}};
    testing::Todoman todoman{harness.calendarsRoot(), harness.home() + "/todoman", "Europe/Berlin"};
};

TEST_F(FieldsEndToEnd, DatesShowAsAtTheServiceAndFieldsGoBothWays) {
    // 15:30 on Dec 17 in Berlin is that moment; a due without a time is the day.
    const TodoEntry concert = entry("Concert");
    EXPECT_EQ(concert.summary, "Concert @music @fun");
    EXPECT_EQ(concert.due, utcTime(2026, 12, 17, 14, 30)) << harness.agentLog();
    EXPECT_EQ(entry("Pay rent").due, utcTime(2026, 12, 16, 23, 0)) << "Berlin's midnight";
    EXPECT_EQ(testing::property(file("Pay rent"), "DUE;VALUE=DATE"), "20261217");
    const std::string shown = todoman.run({"list"});
    EXPECT_NE(shown.find("2026-12-17 15:30 Concert"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2026-12-17 Pay rent"), std::string::npos) << "a date, no time\n" << shown;
    // Priority, tags and notes as the service has them.
    EXPECT_EQ(concert.priority, 5);
    EXPECT_EQ(testing::property(file("Concert @music @fun"), "CATEGORIES"), "music,fun");
    EXPECT_EQ(concert.description, "Seats\nRow 4, seats 7 and 8");

    // Priority set in todoman reaches the service, and comes back as its own.
    todoman.run({"edit", "--priority", "high", std::to_string(entry("Pay rent").id)});
    sync();
    EXPECT_EQ(atService("201").priority, "1") << harness.agentLog();
    sync();
    EXPECT_EQ(entry("Pay rent").priority, 1);

    // Categories set in todoman reach the service; the title follows.
    editRaw(concert.id, "'s/^CATEGORIES:.*/CATEGORIES:music,fun,live/'");
    sync();
    EXPECT_EQ(atService("200").tags, Value(Array{"music", "fun", "live"})) << harness.agentLog();
    sync();
    EXPECT_EQ(entry("Concert").summary, "Concert @music @fun @live");

    // Tags and priority set at the service.
    ASSERT_TRUE(harness.admin().changeTask("retag", "201", Dict{{"tags", Array{"home"}}}));
    ASSERT_TRUE(harness.admin().changeTask("priority", "200", Dict{{"priority", "3"}}));
    sync();
    EXPECT_EQ(testing::property(file("Pay rent @home"), "CATEGORIES"), "home");
    EXPECT_EQ(entry("Concert").priority, 9);
    EXPECT_EQ(entry("Concert").due, utcTime(2026, 12, 17, 14, 30)) << "the due stays";
    EXPECT_EQ(entry("Pay rent").due, utcTime(2026, 12, 16, 23, 0));

    // Idle: nothing written, nothing sent.
    const testing::FileSnapshot before = testing::snapshotOf(harness.calendarsRoot());
    const auto account = harness.admin().account();
    sync();
    sync();
    EXPECT_EQ(testing::snapshotOf(harness.calendarsRoot()), before);
    EXPECT_EQ(harness.admin().account(), account);
}

} // namespace
} // namespace corvane
