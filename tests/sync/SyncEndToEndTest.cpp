/*
 * Runs the agent once against an rtm-sim account given as inline JSON, then reads the program
 * database to check what the first sync stored. The fixture holds two lists, one of them without
 * series, and two series with one task each: one open with a due date and two tags, one completed
 * without a due date. The harness must start the agent before sync(), and the database is read
 * only after sync() reports the cycle's SyncEnded.
 */
#include "SyncHarness.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::SyncHarness;

const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home", "phone"],
       "tasks": [{"id": "300", "due": "2026-05-03T22:00:00Z", "completed": ""}]},
      {"id": "201", "name": "Milk & eggs", "tags": [],
       "tasks": [{"id": "301", "due": "", "completed": "2026-05-01T08:00:00Z"}]}]},
    {"id": "101", "name": "Work", "taskseries": []}
  ]})";

TEST(SyncEndToEnd, FirstSyncStoresEveryListAndSeries) {
    // The brace list fills only Options::fixture, so the token keeps its default "test-token",
    // which is the token the fixture lists.
    SyncHarness harness({kFixture});
    ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    const Value root = harness.databaseRoot();
    // List "101" has no series, so it checks that an empty list is stored and marked for syncing
    // too.
    for (const char* id : {"100", "101"}) {
        const Value* list = root.at({"lists", id});
        ASSERT_NE(list, nullptr) << id;
        EXPECT_EQ(list->get("sync_list")->stringOr(""), "YES");
    }
    // Tasks sit under the task id ("300"), not the series id; the series id is kept separately as
    // taskseries_id.
    const Value* bob = root.at({"lists", "100", "tasks", "300"});
    ASSERT_NE(bob, nullptr) << harness.agentLog();
    EXPECT_EQ(bob->get("task_name")->stringOr(""), "Call Bob");
    EXPECT_EQ(*bob->get("tags"), Value(Array{Value("home"), Value("phone")}));
    EXPECT_EQ(bob->get("task_due_date")->stringOr(""), "2026-05-03T22:00:00Z");
    EXPECT_EQ(bob->get("task_status")->stringOr(""), "OK");
    EXPECT_EQ(bob->get("taskseries_id")->stringOr(""), "200");
    EXPECT_NE(bob->get("task_uid"), nullptr) << "exported to the calendar";
    const Value* milk = root.at({"lists", "100", "tasks", "301"});
    ASSERT_NE(milk, nullptr);
    EXPECT_EQ(milk->get("task_date_of_completion")->stringOr(""), "2026-05-01T08:00:00Z");
}

} // namespace
} // namespace corvane
