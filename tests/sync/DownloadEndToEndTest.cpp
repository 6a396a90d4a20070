// Lists and tasks brought from the service into the database by the running
// agent: the first cycle, account changes made between cycles, and cycles
// against a failing service.
#include "SyncHarness.h"

#include "json/QVJSON.h"
#include <ctime>
#include <gtest/gtest.h>
#include <ostream>
#include <set>

namespace corvane {

// Failures show values as JSON rather than as bytes (in an array of one, as
// the writer takes only objects and arrays).
void PrintTo(const Value& value, std::ostream* out) {
    *out << JSONRepresentation(Array{value}).value_or("(not representable)");
}

namespace {

using namespace std::chrono_literals;
using testing::SyncHarness;

// Every series was last modified long ago, so only the records' contents,
// not the service's modification times, can bring a change over.
const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home", "phone"], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "300", "due": "2026-05-03T22:00:00Z"}]},
      {"id": "201", "name": "Crème brûlée für Zoë", "tags": [], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "301", "completed": "2026-05-01T08:00:00Z"}]},
      {"id": "202", "name": "Water plants", "tags": ["home"], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "302", "due": "2026-06-01T00:00:00Z"},
                 {"id": "303", "due": "2026-06-08T00:00:00Z"}]}]},
    {"id": "101", "name": "Work", "taskseries": [
      {"id": "210", "name": "Report", "tags": ["work"], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "310"}]},
      {"id": "211", "name": "Review", "tags": [], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "311"}]}]},
    {"id": "102", "name": "Errands", "taskseries": [
      {"id": "220", "name": "Post office", "tags": [], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "320"}]}]},
    {"id": "103", "name": "Old projects", "taskseries": [
      {"id": "230", "name": "Archive", "tags": ["old"], "modified": "2020-01-01T00:00:00Z",
       "tasks": [{"id": "330"}]}]},
    {"id": "104", "name": "Empty", "taskseries": []}
  ]})";

// One record a test expects to find, located under lists/<list>/tasks/<task>; the other fields are
// the values expectRecord compares, with "" meaning no due date or no completion.
struct Expected {
    const char* list;
    const char* task;
    const char* series;
    const char* name;
    std::vector<std::string> tags;
    const char* due;
    const char* completed;
};

// Builds an Array of string Values in the vector's order, so stored tags must match in order as
// well as in content; an empty vector gives the empty array that untagged series must hold.
Value tagsValue(const std::vector<std::string>& tags) {
    return Array(tags.begin(), tags.end());
}

// The keys of the download, plus "task_uid" from the calendar export of the
// same cycle, and nothing else (no notes in this account).
void expectRecord(const Value& root, const Expected& e) {
    // Labels every failure below with the record it concerns, e.g. "record 100/300", as
    // expectRecord runs once per entry of a table.
    SCOPED_TRACE(std::string("record ") + e.list + "/" + e.task);
    const Value* record = root.at({"lists", e.list, "tasks", e.task});
    // An ASSERT here returns only from expectRecord, so a missing record fails and the caller's
    // loop still goes on to the next entry.
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->isDict());
    std::set<std::string> keys;
    for (const Member& m : *record->dict())
        keys.insert(m.key);
    // The exact key set, so an extra or missing key fails even for has_due_time and task_priority,
    // whose values are not checked here.
    EXPECT_EQ(keys, (std::set<std::string>{"taskseries_id", "task_name", "task_status", "tags",
                                           "task_date_of_completion", "task_due_date",
                                           "has_due_time", "task_priority", "task_uid"}));
    EXPECT_EQ(*record->get("taskseries_id"), Value(e.series));
    EXPECT_EQ(*record->get("task_name"), Value(e.name));
    EXPECT_EQ(*record->get("task_status"), Value("OK"));
    EXPECT_EQ(*record->get("tags"), tagsValue(e.tags));
    EXPECT_EQ(*record->get("task_due_date"), Value(e.due));
    EXPECT_EQ(*record->get("task_date_of_completion"), Value(e.completed));
    // The calendar chooses the UID, so its value is not compared; it only has to be there and not
    // be empty.
    EXPECT_FALSE(record->get("task_uid")->stringOr("").empty());
}

// Gives the member names of the dict at path, or an empty set when the path is missing or does not
// lead to a dict, so a missing list and an empty one read the same; tests that must tell them
// apart use root.at directly.
std::set<std::string> keysAt(const Value& root, std::initializer_list<std::string_view> path) {
    std::set<std::string> keys;
    if (const Value* v = root.at(path); v != nullptr && v->isDict())
        for (const Member& m : *v->dict())
            keys.insert(m.key);
    return keys;
}

// Gives "" when the record or its task_uid is missing, so two missing UIDs compare equal; the
// non-empty check after the UID comparisons guards against that.
std::string uidOf(const Value& root, const char* list, const char* task) {
    const Value* uid = root.at({"lists", list, "tasks", task, "task_uid"});
    return uid != nullptr ? std::string(uid->stringOr("")) : std::string();
}

std::string textAt(const Value& root, std::initializer_list<std::string_view> path) {
    const Value* v = root.at(path);
    return v != nullptr ? std::string(v->stringOr("")) : std::string();
}

// Seconds-precision UTC text in the form the fixture uses, e.g. t = 0 gives
// "1970-01-01T00:00:00Z"; the 32-byte buffer holds those 20 characters plus the terminating NUL.
std::string utcText(std::time_t t) {
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Each test starts from a fresh harness on which the agent has already run one full cycle against
// kFixture, so the database holds the first download.
class DownloadEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The agent's log goes into the failure message, so a failed start or cycle shows its
        // cause.
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        ASSERT_TRUE(harness.sync()) << harness.agentLog();
    }

    // Sends an admin operation to the fake service and reports only whether a reply came; the
    // reply is discarded.
    bool post(const std::string& operation, Dict body) {
        return harness.admin().post(operation, Value(std::move(body))).has_value();
    }

    SyncHarness harness{{kFixture}};
};

TEST_F(DownloadEndToEnd, FirstSyncStoresEveryListAndEverySeries) {
    const Value root = harness.databaseRoot();
    // List 104 has no series at all and must still be stored.
    EXPECT_EQ(keysAt(root, {"lists"}), (std::set<std::string>{"100", "101", "102", "103", "104"}));
    const std::pair<const char*, const char*> names[] = {{"100", "Inbox"},
                                                         {"101", "Work"},
                                                         {"102", "Errands"},
                                                         {"103", "Old projects"},
                                                         {"104", "Empty"}};
    for (const auto& [id, name] : names) {
        // Every list found on the first cycle is stored with sync_list "YES".
        EXPECT_EQ(textAt(root, {"lists", id, "sync_list"}), "YES") << id;
        EXPECT_EQ(textAt(root, {"lists", id, "list_name"}), name) << id;
    }
    // One entry per task, not per series: series 202 appears twice, for tasks 302 and 303.
    const Expected records[] = {
        {"100", "300", "200", "Call Bob", {"home", "phone"}, "2026-05-03T22:00:00Z", ""},
        {"100", "301", "201", "Crème brûlée für Zoë", {}, "", "2026-05-01T08:00:00Z"},
        {"100", "302", "202", "Water plants", {"home"}, "2026-06-01T00:00:00Z", ""},
        {"100", "303", "202", "Water plants", {"home"}, "2026-06-08T00:00:00Z", ""},
        {"101", "310", "210", "Report", {"work"}, "", ""},
        {"101", "311", "211", "Review", {}, "", ""},
        {"102", "320", "220", "Post office", {}, "", ""},
        {"103", "330", "230", "Archive", {"old"}, "", ""},
    };
    for (const Expected& e : records)
        expectRecord(root, e);
    // Each task of a series is a record of its own, as each is a task of
    // its own at the service (the occurrences of a repeating series).
    EXPECT_EQ(keysAt(root, {"lists", "100", "tasks"}),
              (std::set<std::string>{"300", "301", "302", "303"}));
    // keysAt gives an empty set both for an absent tasks member and for an empty one, so either
    // form passes.
    EXPECT_TRUE(keysAt(root, {"lists", "104", "tasks"}).empty());
}

TEST_F(DownloadEndToEnd, NextCycleBringsTheAccountChanges) {
    // Snapshot taken before the changes, used to compare list 104 and the calendar UIDs after the
    // cycle.
    const Value before = harness.databaseRoot();
    ASSERT_TRUE(post("tasks/rename", {{"taskseries_id", "200"}, {"name", "Call Bob again"}}));
    ASSERT_TRUE(post("tasks/retag",
                     {{"taskseries_id", "201"}, {"tags", Array{Value("dessert"), Value("fête")}}}));
    ASSERT_TRUE(
        post("tasks/complete", {{"taskseries_id", "210"}, {"completed", "2026-12-01T10:00:00Z"}}));
    // Series 211 is deleted, so its task 311 must disappear from list 101.
    ASSERT_TRUE(post("tasks/delete", {{"taskseries_id", "211"}}));
    // Its list's only task: the list stays, empty.
    ASSERT_TRUE(post("tasks/move", {{"taskseries_id", "220"}, {"list_id", "101"}}));
    // The whole list 103, with its only task 330, must be gone after the cycle.
    ASSERT_TRUE(post("lists/delete", {{"list_id", "103"}}));
    // addList gives the new list's id, or "" if the service did not create it.
    const std::string newList = harness.admin().addList("Neue Liste");
    ASSERT_FALSE(newList.empty());
    const auto added =
        harness.admin().post("tasks/add", Value(Dict{{"list_id", "100"},
                                                     {"name", "Buy stamps"},
                                                     {"tags", Array{Value("post")}},
                                                     {"due", "2026-12-24T00:00:00Z"}}));
    ASSERT_TRUE(added.has_value());
    // The ids the service assigned are read from its reply, because the test cannot know them in
    // advance.
    const std::string addedSeries = textAt(*added, {"taskseries_id"});
    const std::string addedTask = textAt(*added, {"task_id"});
    // Changed three hours ago, long before the last interval, as if the
    // agent had been stopped at the time.
    ASSERT_TRUE(post("clock", {{"now", utcText(std::time(nullptr) - 3 * 3600)}}));
    ASSERT_TRUE(post("tasks/due", {{"taskseries_id", "202"}, {"due", "2026-07-01T00:00:00Z"}}));
    // The set time is cleared before the cycle, so only the due change of 202 carries the
    // back-dated stamp.
    ASSERT_TRUE(post("clock", {{"now", ""}}));

    // A single cycle must bring every change above, the back-dated one included.
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    const Value root = harness.databaseRoot();

    // 103 is gone and the new list appears under the id the service gave it.
    EXPECT_EQ(keysAt(root, {"lists"}),
              (std::set<std::string>{"100", "101", "102", "104", newList}));
    EXPECT_EQ(textAt(root, {"lists", newList, "sync_list"}), "YES");
    EXPECT_EQ(textAt(root, {"lists", newList, "list_name"}), "Neue Liste");
    EXPECT_TRUE(keysAt(root, {"lists", newList, "tasks"}).empty());

    // Task 303 has no entry here: it must still exist, but its fields are not checked.
    const Expected records[] = {
        {"100", "300", "200", "Call Bob again", {"home", "phone"}, "2026-05-03T22:00:00Z", ""},
        {"100",
         "301",
         "201",
         "Crème brûlée für Zoë",
         {"dessert", "fête"},
         "",
         "2026-05-01T08:00:00Z"},
        {"100", "302", "202", "Water plants", {"home"}, "2026-07-01T00:00:00Z", ""},
        {"100",
         addedTask.c_str(),
         addedSeries.c_str(),
         "Buy stamps",
         {"post"},
         "2026-12-24T00:00:00Z",
         ""},
        {"101", "310", "210", "Report", {"work"}, "", "2026-12-01T10:00:00Z"},
        {"101", "320", "220", "Post office", {}, "", ""},
    };
    for (const Expected& e : records)
        expectRecord(root, e);
    // The added task joins list 100, and 303 is kept beside the changed 302.
    EXPECT_EQ(keysAt(root, {"lists", "100", "tasks"}),
              (std::set<std::string>{"300", "301", "302", "303", addedTask}));
    EXPECT_EQ(keysAt(root, {"lists", "101", "tasks"}), (std::set<std::string>{"310", "320"}))
        << "deleted task gone; moved task only in its new list";
    EXPECT_TRUE(keysAt(root, {"lists", "102", "tasks"}).empty());
    // The unchanged list is compared as a whole subtree, so any stray write to it shows.
    EXPECT_EQ(*root.at({"lists", "104"}), *before.at({"lists", "104"}));

    // A series keeps its calendar task whatever changed at the service.
    for (const char* task : {"300", "301", "302"})
        EXPECT_EQ(uidOf(root, "100", task), uidOf(before, "100", task)) << task;
    // Completing a series does not replace its calendar task.
    EXPECT_EQ(uidOf(root, "101", "310"), uidOf(before, "101", "310"));
    // Without this check, two missing UIDs ("" on both sides) would make the comparisons above
    // pass.
    EXPECT_FALSE(uidOf(root, "100", "300").empty());
}

TEST_F(DownloadEndToEnd, FailingServiceChangesNothing) {
    // Changes waiting at the service, so a cycle that wrongly applied part
    // of a reply would show.
    ASSERT_TRUE(post("tasks/rename", {{"taskseries_id", "200"}, {"name", "Call Bob again"}}));
    ASSERT_TRUE(post("tasks/delete", {{"taskseries_id", "211"}}));
    ASSERT_TRUE(post("lists/delete", {{"list_id", "103"}}));
    // A new list waits at the service, so a cycle that applied a partial reply would log "new
    // lists found".
    ASSERT_FALSE(harness.admin().addList("Neue Liste").empty());

    // One fault to inject, with what the agent should make of it.
    struct Fault {
        Value plan;
        // Whether the agent sees the transfer fail, or a reply that is not
        // the service's (a portal's page arrives whole).
        bool transferFails;
    };
    // Each plan is handed to the fake service in turn, each for one cycle.
    const Fault faults[] = {
        {Dict{{"kind", "hang"}, {"hold_ms", 500}}, true}, // held, then dropped unanswered
        {Dict{{"kind", "503"}}, true},
        {Dict{{"kind", "html"}}, false},
        {Dict{{"kind", "close"}}, true},
    };
    for (const Fault& fault : faults) {
        const std::string kind = textAt(fault.plan, {"kind"});
        SCOPED_TRACE(kind);
        // The state right before this fault, so each fault is judged against the cycle before it
        // rather than against the first one.
        const Value before = harness.databaseRoot();
        // Only log text written after this point is searched below.
        const std::size_t logBefore = harness.agentLog().size();
        // The request log is cleared so that requests() lists only this cycle's requests.
        ASSERT_TRUE(harness.admin().clearLog());
        ASSERT_TRUE(harness.admin().setFault(fault.plan));
        // The cycle itself must still finish without error under each fault.
        ASSERT_TRUE(harness.sync()) << harness.agentLog();
        // The fault is cleared right after the cycle, so the next plan starts from a working
        // service.
        ASSERT_TRUE(harness.admin().clearFault());
        // The whole lists subtree must be unchanged.
        EXPECT_EQ(*harness.databaseRoot().get("lists"), *before.get("lists"));
        EXPECT_EQ(textAt(harness.databaseRoot(), {"account_time_zone"}),
                  textAt(before, {"account_time_zone"}))
            << "the zone known before stays";
        // Both downloads and the settings were asked for and met the fault.
        std::set<std::string> faulted;
        for (const Value& request : harness.admin().requests())
            if (textAt(request, {"result"}) == "fault " + kind)
                faulted.insert(textAt(request, {"method"}));
        // Exactly these three methods met the fault: a missing one means the agent skipped a
        // request, an extra one means some other request hit it too.
        EXPECT_EQ(faulted, (std::set<std::string>{"rtm.lists.getList", "rtm.settings.getList",
                                                  "rtm.tasks.getList"}));
        const std::string log = harness.agentLog().substr(logBefore);
        // These error lines must appear when the transfer fails, and must be absent for the "html"
        // case.
        for (const char* line :
             {"Error getting lists from RTM...", "Error getting tasks from RTM..."})
            EXPECT_EQ(log.find(line) != std::string::npos, fault.transferFails) << line << "\n"
                                                                                << log;
        // No new list may be reported, although one is waiting at the service.
        EXPECT_EQ(log.find("new lists found in RTM"), std::string::npos) << log;
    }

    // A slow answer, well inside the agent's time-outs, is waited for.
    ASSERT_TRUE(harness.admin().setFault(Value(Dict{{"kind", "slow"}, {"delay_ms", 300}})));
    ASSERT_TRUE(harness.sync()) << harness.agentLog();
    ASSERT_TRUE(harness.admin().clearFault());
    const Value root = harness.databaseRoot();
    EXPECT_EQ(textAt(root, {"lists", "100", "tasks", "300", "task_name"}), "Call Bob again");
    // The deleted series' task and the deleted list are now gone.
    EXPECT_EQ(root.at({"lists", "101", "tasks", "311"}), nullptr);
    EXPECT_EQ(root.at({"lists", "103"}), nullptr);
    // Five lists: 100, 101, 102, 104 and the one added above.
    EXPECT_EQ(keysAt(root, {"lists"}).size(), 5u);
}

} // namespace
} // namespace corvane
