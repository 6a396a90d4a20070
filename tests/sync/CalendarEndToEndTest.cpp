// A synced account as a calendar program shows it: todoman 4.1 reads the
// store the agent wrote.

#include "SyncHarness.h"
#include "tests/calendar/CalendarTestSupport.h"
#include "tests/support/Todoman.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SyncHarness;
using testing::utcTime;

const char* const todoProgram = testing::Todoman::program;

// The account's zone is Berlin, and each due is the UTC instant of a Berlin midnight.
// 2024-03-30T23:00Z is 31 March 00:00 at UTC+1, the day the clocks go forward, and
// 2024-10-26T22:00Z is 27 October 00:00 at UTC+2, the day they go back.
const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "settings": {"timezone": "Europe/Berlin"},
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home", "phone"],
       "tasks": [{"id": "300", "due": "2024-03-30T23:00:00Z", "completed": ""}]},
      {"id": "201", "name": "Milk & eggs", "tags": [],
       "tasks": [{"id": "301", "due": "", "completed": "2024-05-01T08:00:00Z"}]}]},
    {"id": "101", "name": "Arbeit", "taskseries": [
      {"id": "202", "name": "Bericht für Müller", "tags": ["büro"],
       "tasks": [{"id": "302", "due": "2024-10-26T22:00:00Z",
                  "completed": "2024-10-27T09:15:00Z"}]}]}
  ]})";

using testing::TodoEntry;

class CalendarEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::access(todoProgram, X_OK), 0)
            << todoProgram << " is missing: scripts/install-deps.sh installs todoman";
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    }

    // Berlin time, so that dates across its clock changes are read as a user there would.
    std::vector<TodoEntry> todoList() { return todoman.list(); }

    // Returns every match so that callers can assert that exactly one item carries the summary.
    static std::vector<TodoEntry> titled(const std::vector<TodoEntry>& all,
                                         const std::string& summary) {
        std::vector<TodoEntry> found;
        for (const TodoEntry& e : all)
            if (e.summary == summary)
                found.push_back(e);
        return found;
    }

    SyncHarness harness{{kFixture}};
    // Declared after harness, whose calendarsRoot() and home() it reads while being built.
    testing::Todoman todoman{harness.calendarsRoot(), harness.home() + "/todoman", "Europe/Berlin"};
};

TEST_F(CalendarEndToEnd, TodomanShowsEveryTaskWithTitleDueAndCompletion) {
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    struct Expected {
        const char* summary;
        const char* list;
        // Dues without a time: the day in the account's zone, which todoman
        // reads as Berlin's midnight that starts it.
        std::optional<std::int64_t> due;
        std::optional<std::int64_t> completedAt;
    };
    const Expected expected[] = {
        {"Call Bob @home @phone", "Inbox", utcTime(2024, 3, 30, 23, 0), std::nullopt},
        {"Milk & eggs", "Inbox", std::nullopt, utcTime(2024, 5, 1, 8, 0)},
        {"Bericht für Müller @büro", "Arbeit", utcTime(2024, 10, 26, 22, 0),
         utcTime(2024, 10, 27, 9, 15)},
    };
    const std::vector<TodoEntry> all = todoList();
    // The count check catches items that no expected row names, such as a duplicate left by a
    // sync.
    EXPECT_EQ(all.size(), std::size(expected));
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.summary);
        const auto found = titled(all, x.summary);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].list, x.list);
        EXPECT_EQ(found[0].due, x.due);
        // completed must agree with whether a completion time is expected.
        EXPECT_EQ(found[0].completed, x.completedAt.has_value());
        EXPECT_EQ(found[0].completedAt, x.completedAt);
    }
}

TEST_F(CalendarEndToEnd, RenameAtTheServiceReplacesTheCalendarTask) {
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    ASSERT_EQ(titled(todoList(), "Call Bob @home @phone").size(), 1u);
    // The series is renamed at the service, not in the store, so the second sync must bring the
    // change down.
    ASSERT_TRUE(harness.admin().changeTask("rename", "200", Dict{{"name", "Call Robert"}}));
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    const std::vector<TodoEntry> all = todoList();
    // The old title must be gone and the total still three: the rename replaced the item rather
    // than adding one, and it kept its due.
    EXPECT_TRUE(titled(all, "Call Bob @home @phone").empty());
    const auto renamed = titled(all, "Call Robert @home @phone");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].due, utcTime(2024, 3, 30, 23, 0));
    EXPECT_EQ(all.size(), 3u);
}

} // namespace
} // namespace corvane
