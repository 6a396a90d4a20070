/*
 * Checks that SimTaskListWriter, reused across a series of account changes, keeps producing the
 * same text as a fresh serialization of SimReplies::tasks. Account loads a fixture into a
 * SimAccount with its SimClock and applies changes either through SimAdminApi or through signed
 * calls to SimRestApi. The changes run in order against one account, so each starts from the state
 * the previous ones left. The fixed clock moves forward 60 seconds before every change.
 */
#include "tools/rtm-sim/SimTaskListWriter.h"

#include "tools/rtm-sim/SimAdminApi.h"
#include "tools/rtm-sim/SimFixture.h"
#include "tools/rtm-sim/SimReplies.h"
#include "tools/rtm-sim/SimRestApi.h"

#include "json/QVJSON.h"
#include <functional>
#include <gtest/gtest.h>

namespace corvane::rtmsim {
namespace {

const char* const fixture = R"({
  "api_key": "k", "shared_secret": "s", "now": "2024-05-10T12:00:00Z",
  "tokens": [{"token": "t"}],
  "lists": [
    {"id": "10", "name": "Inbox", "taskseries": [
      {"id": "100", "name": "One", "tags": ["home"], "task_id": "1000"}]},
    {"id": "20", "name": "Work", "taskseries": [
      {"id": "200", "name": "Two \"quoted\" \u00e9", "tags": ["a", "b"], "task_id": "2000"},
      {"id": "201", "name": "Two tasks", "tasks": [{"id": "2010"}, {"id": "2011"}]}]},
    {"id": "30", "name": "Empty"}]
})";

// Holds the clock, the account and one writer that lives for the whole test, so whatever the
// writer keeps between write calls is carried across every change.
struct Account {
    SimClock clock;
    SimAccount account;
    SimTaskListWriter writer;

    Account() {
        std::string error;
        // Loads the fixture using this object's clock and replaces the default-constructed account
        // with the result.
        account = *SimFixture::load(*JSONValue(fixture), clock, SimAccount{}, error);
    }
    // What writing the whole reply tree gives.
    std::string expected() const {
        return *JSONRepresentation(SimReplies::tasks(account, nullptr));
    }
    // Adds the fixture's key, token and format, then signs the whole set with secret "s". api_sig
    // is computed before it is appended, so it covers only the other parameters. Every call must
    // report summary "ok", and a failure prints the method name.
    void call(QueryParams params) {
        params.push_back({"api_key", "k"});
        params.push_back({"auth_token", "t"});
        params.push_back({"format", "json"});
        params.push_back({"api_sig", SimRestApi::expectedSignature("s", params)});
        const RestOutcome outcome = SimRestApi(account, clock).handle(params);
        EXPECT_EQ(outcome.summary, "ok") << outcome.method;
    }
};

// The kept texts must never go stale: after every kind of change the reply
// equals a fresh write of the whole tree.
TEST(SimTaskListWriter, WritesWhatTheWholeTreeWritesAfterEveryChange) {
    Account a;
    SimAdminApi admin(a.account, a.clock);
    // Adds timeline "tl", which every REST call below names.
    a.account.timelines.push_back("tl");
    // Order matters. "rest complete" and "rest delete" act on series 100 after the admin complete
    // and uncomplete. The last three changes delete 20, then 10 and 30, then the remaining list
    // "Later" created by "add list", which leaves no lists.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"nothing", [] {}},
        {"rename",
         [&] {
             admin.handle("tasks/rename", Dict{{"taskseries_id", "100"}, {"name", "N"}});
         }},
        {"retag",
         [&] {
             admin.handle("tasks/retag", Dict{{"taskseries_id", "200"}, {"tags", Array{}}});
         }},
        {"due",
         [&] {
             admin.handle("tasks/due", Dict{{"taskseries_id", "201"},
                                            {"task_id", "2011"},
                                            {"due", "2024-07-01T00:00:00Z"}});
         }},
        {"complete",
         [&] {
             admin.handle("tasks/complete", Dict{{"taskseries_id", "100"}});
         }},
        {"uncomplete",
         [&] {
             admin.handle("tasks/uncomplete", Dict{{"taskseries_id", "100"}});
         }},
        {"move",
         [&] {
             admin.handle("tasks/move", Dict{{"taskseries_id", "200"}, {"list_id", "30"}});
         }},
        {"admin add",
         [&] {
             admin.handle(
                 "tasks/add",
                 Dict{{"list_id", "10"}, {"name", "New"}, {"completed", "2024-05-01T00:00:00Z"}});
         }},
        {"admin delete",
         [&] {
             admin.handle("tasks/delete", Dict{{"taskseries_id", "201"}, {"task_id", "2010"}});
         }},
        {"add list",
         [&] {
             admin.handle("lists/add", Dict{{"name", "Later"}});
         }},
        {"rest add",
         [&] {
             a.call({{"method", "rtm.tasks.add"},
                     {"list_id", "20"},
                     {"name", "Via REST #x"},
                     {"parse", "1"},
                     {"timeline", "tl"}});
         }},
        {"rest complete",
         [&] {
             a.call({{"method", "rtm.tasks.complete"},
                     {"list_id", "10"},
                     {"taskseries_id", "100"},
                     {"task_id", "1000"},
                     {"timeline", "tl"}});
         }},
        {"rest delete",
         [&] {
             a.call({{"method", "rtm.tasks.delete"},
                     {"list_id", "10"},
                     {"taskseries_id", "100"},
                     {"task_id", "1000"},
                     {"timeline", "tl"}});
         }},
        {"rest edits",
         [&] {
             const QueryParams task{{"list_id", "20"},
                                    {"taskseries_id", "201"},
                                    {"task_id", "2011"},
                                    {"timeline", "tl"}};
             // with appends the shared list, series, task and timeline parameters to each method's
             // own parameters.
             auto with = [&](QueryParams more) {
                 more.insert(more.end(), task.begin(), task.end());
                 return more;
             };
             a.call(with({{"method", "rtm.tasks.setName"}, {"name", "Renamed"}}));
             a.call(with({{"method", "rtm.tasks.setTags"}, {"tags", "p,q"}}));
             a.call(with({{"method", "rtm.tasks.setPriority"}, {"priority", "1"}}));
             a.call(with({{"method", "rtm.tasks.setDueDate"},
                          {"due", "2024-06-01T10:00:00Z"},
                          {"has_due_time", "1"}}));
             a.call(with({{"method", "rtm.tasks.notes.add"}, {"note_text", "n"}}));
         }},
        {"repeat",
         [&] {
             // Makes series 201 repeat weekly, so the next change completes a task in a repeating
             // series.
             admin.handle("tasks/repeat",
                          Dict{{"taskseries_id", "201"}, {"rrule", "FREQ=WEEKLY;INTERVAL=1"}});
         }},
        {"rest complete of a repeating task",
         [&] {
             a.call({{"method", "rtm.tasks.complete"},
                     {"list_id", "20"},
                     {"taskseries_id", "201"},
                     {"task_id", "2011"},
                     {"timeline", "tl"}});
         }},
        {"rest move",
         [&] {
             // moveTo names source and target with from_list_id and to_list_id, moving 2011 into
             // list 30.
             a.call({{"method", "rtm.tasks.moveTo"},
                     {"from_list_id", "20"},
                     {"to_list_id", "30"},
                     {"taskseries_id", "201"},
                     {"task_id", "2011"},
                     {"timeline", "tl"}});
         }},
        {"admin note and priority",
         [&] {
             admin.handle("tasks/note", Dict{{"taskseries_id", "201"}, {"text", "m"}});
             admin.handle("tasks/priority", Dict{{"taskseries_id", "201"}, {"priority", "2"}});
         }},
        {"settings",
         [&] {
             admin.handle("settings", Dict{{"timezone", "Europe/Berlin"}});
         }},
        {"delete list",
         [&] {
             admin.handle("lists/delete", Dict{{"list_id", "20"}});
         }},
        {"delete all lists but one",
         [&] {
             admin.handle("lists/delete", Dict{{"list_id", "10"}});
             admin.handle("lists/delete", Dict{{"list_id", "30"}});
         }},
        {"no lists",
         [&] {
             // Deletes whichever list comes first at this point instead of a fixed id, because the
             // only list left was created during the test.
             admin.handle("lists/delete", Dict{{"list_id", a.account.lists.front().id}});
         }},
    };
    for (const auto& [what, change] : changes) {
        // fixed() is dereferenced, so the clock is expected to already hold a fixed time; it moves
        // forward even before "nothing".
        a.clock.fix(*a.clock.fixed() + 60);
        change();
        // The same writer instance is compared after every change, and the message names the
        // change after which the texts diverged.
        EXPECT_EQ(*a.writer.write(a.account), a.expected()) << "after " << what;
    }
    EXPECT_TRUE(a.account.lists.empty());
}

} // namespace
} // namespace corvane::rtmsim
