// Calendar changes made with todoman reach rtm-sim through the agent, also
// when the service misbehaves or the agent dies in the middle of a cycle.

#include "CalendarFiles.h"
#include "SyncHarness.h"
#include "service/ServiceReply.h"
#include "tests/support/Todoman.h"

#include "json/QVJSON.h"
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::SyncHarness;
namespace fs = std::filesystem;

const char* const kFixture = R"({
  "tokens": [{"token": "test-token", "perms": "delete"}],
  "lists": [
    {"id": "100", "name": "Inbox", "taskseries": [
      {"id": "200", "name": "Call Bob", "tags": ["home"],
       "tasks": [{"id": "300", "due": "", "completed": ""}]},
      {"id": "201", "name": "Call mom", "tags": [],
       "notes": [{"id": "700", "title": "Number", "text": "0123 456",
                  "created": "2026-01-01T00:00:00Z", "modified": "2026-01-01T00:00:00Z"}],
       "tasks": [{"id": "301", "due": "", "completed": ""}]}]},
    {"id": "101", "name": "Work", "taskseries": [
      {"id": "210", "name": "Call mom", "tags": [],
       "tasks": [{"id": "310", "due": "", "completed": ""}]}]}
  ]})";

// todoman on the agent's calendars, with a home of its own.
class Todoman : public testing::Todoman {
  public:
    explicit Todoman(const SyncHarness& harness)
        : testing::Todoman(harness.calendarsRoot(), harness.home() + "/todoman") {}

    // The todoman id of the one task of that title in that list.
    std::string idOf(const std::string& summary, const std::string& listName) {
        std::string id;
        for (const testing::TodoEntry& e : list())
            if (e.summary == summary && e.list == listName) {
                EXPECT_TRUE(id.empty()) << summary << " twice in " << listName;
                id = std::to_string(e.id);
            }
        EXPECT_FALSE(id.empty()) << summary << " not in " << listName;
        return id;
    }
    int count(const std::string& summary) {
        int n = 0;
        for (const testing::TodoEntry& e : list())
            n += e.summary == summary;
        return n;
    }
    // A new title, the way a user edits the raw item.
    void retitle(const std::string& id, const std::string& title) {
        // The title goes unescaped into a single-quoted sed substitution, so it must not contain a
        // slash or a single quote.
        editRaw(id, "'s/^SUMMARY:.*/SUMMARY:" + title + "/'");
    }
    // The raw item through sed with these arguments.
    void editRaw(const std::string& id, const std::string& sedArguments) {
        run({"edit", "--raw", id}, {{"EDITOR", "sed -i " + sedArguments}});
    }
};

// The live series of the account: list id, name, tags, due, completed.
struct Series {
    // One entry per live task, not per series: a series with two live tasks gives two entries,
    // which the repeating-task test relies on.
    std::string list, id, name, due, completed;
    // The series' tags as the raw Value, so tests compare them against Value(Array{...}).
    Value tags;
    // Empty when the task carries no priority field.
    std::string priority;
};

// Walks lists, then each list's series, then each series' tasks, in the account's own order, so
// indices such as series[0] in the tests follow the service's ordering. A missing account records
// a failure and yields an empty vector, so callers then see no series at all.
std::vector<Series> liveSeries(const SyncHarness& h) {
    std::vector<Series> out;
    const auto account = h.admin().account();
    if (!account) {
        ADD_FAILURE() << "no account from rtm-sim";
        return out;
    }
    for (const Value& list : *account->get("lists")->array())
        for (const Value& s : *list.get("taskseries")->array())
            for (const Value& t : *s.get("tasks")->array()) {
                // A task counts as deleted only when its deleted field is present and non-empty;
                // an empty string means live.
                const Value* deleted = t.get("deleted");
                if (deleted != nullptr && !deleted->stringOr("").empty())
                    continue;
                out.push_back(
                    {std::string(list.get("id")->stringOr("")),
                     std::string(s.get("id")->stringOr("")),
                     std::string(s.get("name")->stringOr("")),
                     std::string(t.get("due")->stringOr("")),
                     std::string(t.get("completed")->stringOr("")), *s.get("tags"),
                     std::string(t.get("priority") != nullptr ? t.get("priority")->stringOr("")
                                                              : "")});
            }
    return out;
}

std::vector<Series> named(const SyncHarness& h, const std::string& name) {
    std::vector<Series> out;
    for (Series& s : liveSeries(h))
        if (s.name == name)
            out.push_back(std::move(s));
    return out;
}

// Takes the lists by value and strips task_uid from every task of every list, so two database
// snapshots compare equal even though the agent issues a new uid when it rewrites a series. Each
// list entry must have a "tasks" dict.
Value withoutCalendarUids(Value lists) {
    for (Member& list : *lists.dict())
        for (Member& task : *list.value.get("tasks")->dict())
            task.value.dict()->erase("task_uid");
    return lists;
}

// Counts every call of the method the service received, whatever its outcome; carriedOut counts
// only successful ones.
int countCalls(const SyncHarness& h, const std::string& method) {
    int n = 0;
    for (const std::string& m : h.admin().methodsCalled())
        n += m == method;
    return n;
}

class UploadEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
        ASSERT_TRUE(harness.sync()) << harness.agentLog();
        ASSERT_EQ(todo.count("Call Bob @home"), 1) << harness.agentLog();
    }
    // An ASSERT inside a helper only returns from the helper, so the calling test carries on after
    // a failed sync.
    void sync() { ASSERT_TRUE(harness.sync()) << harness.agentLog(); }

    SyncHarness harness{{kFixture}};
    Todoman todo{harness};
};

// Add, complete, delete and retitle each go through one sync; three further idle syncs must then
// change neither side.
TEST_F(UploadEndToEnd, TodomanChangesReachTheService) {
    todo.run({"new", "--list", "Inbox", "--due", "2027-01-15 09:00", "Buy milk @shop @today"});
    sync();
    auto milk = named(harness, "Buy milk");
    ASSERT_EQ(milk.size(), 1u) << harness.agentLog();
    EXPECT_EQ(milk[0].list, "100");
    EXPECT_EQ(milk[0].tags, Value(Array{"shop", "today"}));
    EXPECT_EQ(milk[0].due, "2027-01-15T09:00:00Z") << "the day and its time";
    EXPECT_EQ(todo.count("Buy milk @shop @today"), 1);

    todo.run({"done", todo.idOf("Call Bob @home", "Inbox")});
    sync();
    ASSERT_EQ(named(harness, "Call Bob").size(), 1u);
    EXPECT_FALSE(named(harness, "Call Bob")[0].completed.empty()) << harness.agentLog();

    todo.run({"delete", "--yes", todo.idOf("Buy milk @shop @today", "Inbox")});
    sync();
    EXPECT_TRUE(named(harness, "Buy milk").empty()) << harness.agentLog();
    EXPECT_EQ(todo.count("Buy milk @shop @today"), 0);

    // Retitling with a tag renames series 201 in place and sets its tags, while Work's series 210
    // with the old name is untouched.
    todo.retitle(todo.idOf("Call mom", "Inbox"), "Call mum @phone");
    sync();
    const auto mum = named(harness, "Call mum");
    ASSERT_EQ(mum.size(), 1u) << harness.agentLog();
    EXPECT_EQ(mum[0].list, "100");
    EXPECT_EQ(mum[0].id, "201") << "retitled in place";
    EXPECT_EQ(mum[0].tags, Value(Array{"phone"}));
    const auto mom = named(harness, "Call mom");
    ASSERT_EQ(mom.size(), 1u) << "only Work's is left";
    EXPECT_EQ(mom[0].list, "101");

    const auto account = harness.admin().account();
    const Value database = harness.databaseRoot();
    const auto calendar = todo.list();
    const int addsBefore = countCalls(harness, "rtm.tasks.add");
    for (int i = 0; i < 3; ++i)
        sync();
    EXPECT_EQ(harness.admin().account(), account) << "nothing changed at the service";
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), addsBefore);
    // A series the service changed within the sync interval is rewritten
    // and shown afresh at every cycle (new "task_uid"); the rest stays.
    EXPECT_EQ(withoutCalendarUids(*harness.databaseRoot().get("lists")),
              withoutCalendarUids(*database.get("lists")));
    // Compared in listing order, so the calendar keeps both its items and their order.
    const auto after = todo.list();
    ASSERT_EQ(after.size(), calendar.size());
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].summary, calendar[i].summary);
    EXPECT_EQ(todo.count("Call mum @phone"), 1);
    EXPECT_EQ(todo.count("Call Bob @home"), 1);
}

// The series' notes as the service holds them.
std::string notesOf(const SyncHarness& h, const std::string& seriesId) {
    const auto account = h.admin().account();
    for (const Value& list : *account->get("lists")->array())
        for (const Value& s : *list.get("taskseries")->array())
            if (s.get("id")->stringOr("") == seriesId && s.get("notes") != nullptr)
                return *JSONRepresentation(*s.get("notes"));
    return "";
}

// Characters such as '#', a date or a lone '@' followed by a space stay in the name. Only
// "@travel" becomes a tag, and "!1 ^friday" stays literal in the name.
TEST_F(UploadEndToEnd, NamesArriveAsWrittenAndEditsKeepTheSeries) {
    for (const char* name :
         {"Review pull request #42", "Book tickets for Dec 24 concert", "Email bob @ work"})
        todo.run({"new", "--list", "Work", name});
    todo.run(
        {"new", "--list", "Work", "--due", "2028-03-15 17:30", "Plan trip !1 ^friday @travel"});
    sync();
    for (const char* name :
         {"Review pull request #42", "Book tickets for Dec 24 concert", "Email bob @ work"}) {
        const auto found = named(harness, name);
        ASSERT_EQ(found.size(), 1u) << name << harness.agentLog();
        EXPECT_EQ(found[0].tags, Value(Array{})) << name;
        EXPECT_EQ(found[0].due, "") << name;
    }
    const auto trip = named(harness, "Plan trip !1 ^friday");
    ASSERT_EQ(trip.size(), 1u) << harness.agentLog();
    EXPECT_EQ(trip[0].due, "2028-03-15T17:30:00Z") << "year and time kept";
    EXPECT_EQ(trip[0].tags, Value(Array{"travel"}));

    // Series 201's fixture note must survive the rename unchanged.
    const std::string notes = notesOf(harness, "201");
    ASSERT_NE(notes.find("0123 456"), std::string::npos) << notes;
    todo.retitle(todo.idOf("Call mom", "Inbox"), "Call mum @phone");
    sync();
    const auto mum = named(harness, "Call mum");
    ASSERT_EQ(mum.size(), 1u) << harness.agentLog();
    EXPECT_EQ(mum[0].id, "201") << "the same series";
    EXPECT_EQ(notesOf(harness, "201"), notes) << "its note stays";
    // Counts cover the whole test. There is one setName, for the rename. There are two setTags:
    // the trip's tag after its add, and the rename's new tag. The three untagged adds send none.
    EXPECT_EQ(countCalls(harness, "rtm.tasks.delete"), 0);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.setName"), 1);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.setTags"), 2) << "the trip's and mum's";
}

// A task that another device made and completed before this store saw it.
TEST_F(UploadEndToEnd, ATaskCreatedCompletedElsewhereArrivesCompletedAndStaysSo) {
    // The new item goes into the same folder as series 200's file, Inbox's calendar, as raw CRLF
    // iCalendar text already marked completed.
    const std::string bob = testing::fileWithSummary(harness.calendarsRoot(), "Call Bob @home");
    ASSERT_FALSE(bob.empty());
    const std::string path = fs::path(bob).parent_path() / "made-elsewhere.ics";
    testing::writeText(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//elsewhere//EN\r\n"
                             "BEGIN:VTODO\r\nUID:made-elsewhere\r\nSUMMARY:File taxes\r\n"
                             "STATUS:COMPLETED\r\nCOMPLETED:20261201T100000Z\r\n"
                             "END:VTODO\r\nEND:VCALENDAR\r\n");
    sync();
    const auto taxes = named(harness, "File taxes");
    ASSERT_EQ(taxes.size(), 1u) << harness.agentLog();
    EXPECT_EQ(taxes[0].list, "100");
    EXPECT_FALSE(taxes[0].completed.empty()) << "added, then completed" << harness.agentLog();
    // It reaches the service as an add followed by a complete, one call each.
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), 1);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.complete"), 1);

    // A second cycle must leave the item completed in the file and never send an uncomplete.
    sync();
    const std::string text = testing::readText(path);
    EXPECT_EQ(testing::property(text, "UID"), "made-elsewhere") << "the same item";
    EXPECT_EQ(testing::property(text, "STATUS"), "COMPLETED") << "not reopened" << text;
    EXPECT_EQ(named(harness, "File taxes").size(), 1u);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.uncomplete"), 0);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), 1);
}

TEST_F(UploadEndToEnd, ChangesMadeWhileTheAgentIsStoppedArriveAfterItStarts) {
    // stopAgent returns a wait status; WIFEXITED requires a normal exit rather than death by a
    // signal.
    ASSERT_TRUE(WIFEXITED(harness.stopAgent()));
    todo.run({"new", "--list", "Work", "Write report @work"});
    todo.run({"done", todo.idOf("Call Bob @home", "Inbox")});
    ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    sync();
    const auto report = named(harness, "Write report");
    ASSERT_EQ(report.size(), 1u) << harness.agentLog();
    EXPECT_EQ(report[0].list, "101");
    EXPECT_FALSE(named(harness, "Call Bob")[0].completed.empty()) << harness.agentLog();
    EXPECT_EQ(todo.count("Write report @work"), 1);
}

// Only Work's copy, series 210, is completed; Inbox's same-named series 201 must stay open, then
// be deleted on its own.
TEST_F(UploadEndToEnd, SameNameInTwoListsIsCompletedAndDeletedIndependently) {
    todo.run({"done", todo.idOf("Call mom", "Work")});
    sync();
    for (const Series& s : named(harness, "Call mom"))
        EXPECT_EQ(s.completed.empty(), s.list == "100") << s.list << harness.agentLog();
    todo.run({"delete", "--yes", todo.idOf("Call mom", "Inbox")});
    sync();
    const auto mom = named(harness, "Call mom");
    ASSERT_EQ(mom.size(), 1u) << harness.agentLog();
    EXPECT_EQ(mom[0].list, "101");
    EXPECT_FALSE(mom[0].completed.empty());
}

// Requests of that method that the service carried out, whose parameter is
// value.
int carriedOut(const SyncHarness& h, const std::string& method, const std::string& param,
               const std::string& value) {
    int n = 0;
    for (const Value& r : h.admin().requests()) {
        if (r.get("method")->stringOr("") != method)
            continue;
        const Value* p = r.at({"params", param});
        const std::string_view text = p != nullptr ? p->stringOr("") : "";
        if (text == value && r.get("result")->stringOr("").substr(0, 2) == "ok")
            ++n;
    }
    return n;
}

// One pending change of each kind, made in todoman for a task of its own.
class FaultRound {
  public:
    FaultRound(SyncHarness& h, Todoman& todo, const std::string& method, int round)
        : h_(h), todo_(todo), method_(method), name_("R" + std::to_string(round)), final_(name_),
          tag_("t") {
        if (method_ == "rtm.tasks.add") {
            todo_.run({"new", "--list", "Inbox", name_ + " @t"});
            return;
        }
        // A task of the service's, shown in the calendar, then changed there.
        h_.admin().addTask("100", name_, {"t"});
        EXPECT_TRUE(h_.sync()) << h_.agentLog();
        const auto series = named(h_, name_);
        EXPECT_EQ(series.size(), 1u);
        if (!series.empty())
            seriesId_ = series[0].id;
        if (method_ == "rtm.tasks.uncomplete") {
            // Completed at the service and shown so, then reopened here.
            EXPECT_TRUE(h_.admin().changeTask("complete", seriesId_));
            EXPECT_TRUE(h_.sync()) << h_.agentLog();
        }
        const std::string id = todo_.idOf(name_ + " @t", "Inbox");
        if (method_ == "rtm.tasks.complete") {
            todo_.run({"done", id});
        } else if (method_ == "rtm.tasks.moveTo") {
            todo_.run({"move", "--list", "Work", id});
        } else if (method_ == "rtm.tasks.setName") {
            final_ = name_ + " renamed";
            todo_.retitle(id, final_ + " @t");
        } else if (method_ == "rtm.tasks.setTags") {
            tag_ = "u";
            todo_.retitle(id, name_ + " @u");
        } else if (method_ == "rtm.tasks.setDueDate") {
            // Adds a DUE line right after SUMMARY; checkConverged expects 2028-03-15T17:30:00Z at
            // the service.
            todo_.editRaw(id, "'/^SUMMARY:/a DUE:20280315T173000Z'");
        } else if (method_ == "rtm.tasks.setPriority") {
            todo_.run({"edit", "--priority", "medium", id});
        } else if (method_ == "rtm.tasks.uncomplete") {
            // Reopens the item by removing COMPLETED and PERCENT-COMPLETE and setting STATUS back
            // to NEEDS-ACTION.
            todo_.editRaw(id, "-e '/^COMPLETED:/d' -e '/^PERCENT-COMPLETE:/d' "
                              "-e 's/^STATUS:.*/STATUS:NEEDS-ACTION/'");
        } else {
            // Covers rtm.tasks.delete, and any method not named above.
            todo_.run({"delete", "--yes", id});
        }
    }

    // The change reached the service once, and both sides show it once.
    void checkConverged() {
        const auto series = named(h_, final_);
        const std::string log = h_.agentLog();
        if (method_ == "rtm.tasks.delete") {
            EXPECT_TRUE(series.empty()) << log;
            EXPECT_EQ(todo_.count(name_ + " @t"), 0);
            return;
        }
        ASSERT_EQ(series.size(), 1u) << "lost or added twice\n" << log;
        EXPECT_EQ(todo_.count(final_ + " @" + tag_), 1) << log;
        const bool moved = method_ == "rtm.tasks.moveTo";
        EXPECT_EQ(series[0].list, moved ? "101" : "100") << log;
        // Called only for its own checks: it fails if the entry is missing from the expected list
        // or appears there twice.
        todo_.idOf(final_ + " @" + tag_, moved ? "Work" : "Inbox");
        EXPECT_EQ(series[0].tags, Value(Array{tag_})) << log;
        if (method_ == "rtm.tasks.add") {
            EXPECT_EQ(carriedOut(h_, method_, "name", name_), 1) << log;
            return;
        }
        // An unchanged series id shows the change was applied to the existing series rather than
        // as a delete and a new add.
        EXPECT_EQ(series[0].id, seriesId_) << "changed in place\n" << log;
        EXPECT_EQ(carriedOut(h_, "rtm.tasks.add", "name", final_), 0) << log;
        // Only a complete round ends completed; an uncomplete round must end open again.
        EXPECT_EQ(series[0].completed.empty(), method_ != "rtm.tasks.complete") << log;
        if (method_ == "rtm.tasks.setDueDate") {
            EXPECT_EQ(series[0].due, "2028-03-15T17:30:00Z") << log;
        }
        if (method_ == "rtm.tasks.setPriority") {
            EXPECT_EQ(series[0].priority, "2") << log;
        }
        if (moved) {
            EXPECT_EQ(carriedOut(h_, method_, "taskseries_id", seriesId_), 1) << log;
        }
    }

  private:
    SyncHarness& h_;
    Todoman& todo_;
    std::string method_;
    std::string name_;
    std::string final_; // the name the service should end with
    std::string tag_;   // the one tag it should end with
    // Empty for add rounds.
    std::string seriesId_;
};

// rtm.tasks.setTags also follows every add.
const char* const kUploads[] = {
    "rtm.tasks.add",         "rtm.tasks.complete",   "rtm.tasks.delete",
    "rtm.tasks.setName",     "rtm.tasks.setTags",    "rtm.tasks.setDueDate",
    "rtm.tasks.setPriority", "rtm.tasks.uncomplete", "rtm.tasks.moveTo"};

// Nine fault settings times nine methods give 81 rounds, named R1 to R81. Each round faults the
// upload, clears the fault, runs two clean syncs, then checks. With carryOut set, the fault is
// applied to a request the service carries out.
TEST_F(UploadEndToEnd, FaultDuringAnUploadLosesNothingAndDoublesNothing) {
    struct Knob {
        const char* kind;
        bool carryOut;
    };
    const Knob knobs[] = {{"503", false},  {"503", true},    {"html", false},
                          {"html", true},  {"close", false}, {"close", true},
                          {"hang", false}, {"hang", true},   {"slow", false}};
    int round = 0;
    for (const Knob& knob : knobs)
        for (const char* method : kUploads) {
            // Labels failures with the setting and method, for example "503 carried out
            // rtm.tasks.add".
            SCOPED_TRACE(std::string(knob.kind) + (knob.carryOut ? " carried out " : " ") + method);
            FaultRound change(harness, todo, method, ++round);
            ASSERT_TRUE(harness.admin().setFault(knob.kind, 1, method, knob.carryOut));
            // A held request would block sync(), so the cycle runs on its own thread. This thread
            // waits up to 30s for the request to be held, then releases it.
            if (std::string(knob.kind) == "hang") {
                // Held unanswered, then dropped: the agent's transfer fails.
                std::thread cycle([&] { EXPECT_TRUE(harness.sync()); });
                EXPECT_TRUE(harness.admin().waitUntilHeld(1, 30s));
                harness.admin().releaseHeld();
                cycle.join();
            } else {
                sync();
            }
            // The check runs only after the fault is cleared and two fault-free cycles have
            // completed.
            ASSERT_TRUE(harness.admin().clearFault());
            sync();
            sync();
            change.checkConverged();
        }
}

// 18 rounds, with and without carryOut, in which the agent is killed while its upload is held
// unanswered.
TEST_F(UploadEndToEnd, AgentKilledWhileAnUploadIsHeldConvergesAfterRestart) {
    int round = 0;
    for (const bool carryOut : {false, true})
        for (const char* method : kUploads) {
            SCOPED_TRACE(std::string(method) + (carryOut ? ", carried out" : ", not carried out"));
            FaultRound change(harness, todo, method, ++round);
            ASSERT_TRUE(harness.admin().setFault("hang", 1, method, carryOut));
            // Only posts SyncNow and does not wait, because sync() would block on the held
            // request.
            harness.post("SyncNow");
            ASSERT_TRUE(harness.admin().waitUntilHeld(1, 30s)) << harness.agentLog();
            // The status must show death by SIGKILL, so the agent got no chance to record the
            // request's outcome.
            const int status = harness.stopAgent(SIGKILL);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            // The fault is cleared before the restart, so the resend after the restart is not held
            // again.
            ASSERT_TRUE(harness.admin().clearFault());
            ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
            sync();
            sync();
            change.checkConverged();
        }
}

// The calendar file of the one task of that title in that calendar folder.
std::string fileIn(const SyncHarness& h, const std::string& calendarUid,
                   const std::string& summary) {
    return testing::fileWithSummary(h.calendarsRoot() + "/" + calendarUid, summary);
}

// Reads lists.<id>.list_uid from the database; an empty string when absent.
std::string listUid(SyncHarness& h, const char* listId) {
    const Value root = h.databaseRoot();
    const Value* uid = root.at({"lists", listId, "list_uid"});
    return uid != nullptr ? std::string(uid->stringOr("")) : "";
}

TEST_F(UploadEndToEnd, TodomanMoveMovesTheSeriesAndAMoveAtTheServiceKeepsTheItem) {
    const std::string inbox = listUid(harness, "100");
    const std::string work = listUid(harness, "101");
    const std::string uid =
        testing::property(testing::readText(fileIn(harness, inbox, "Call Bob @home")), "UID");
    ASSERT_FALSE(uid.empty());
    todo.run({"move", "--list", "Work", todo.idOf("Call Bob @home", "Inbox")});
    sync();
    const auto bob = named(harness, "Call Bob");
    ASSERT_EQ(bob.size(), 1u) << harness.agentLog();
    EXPECT_EQ(bob[0].list, "101") << harness.agentLog();
    EXPECT_EQ(bob[0].id, "200") << "the same series";
    EXPECT_EQ(bob[0].tags, Value(Array{"home"}));
    EXPECT_EQ(countCalls(harness, "rtm.tasks.moveTo"), 1);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), 0);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.delete"), 0);
    todo.idOf("Call Bob @home", "Work");
    EXPECT_EQ(todo.count("Call Bob @home"), 1);
    EXPECT_EQ(testing::property(testing::readText(fileIn(harness, work, "Call Bob @home")), "UID"),
              uid);

    const auto account = harness.admin().account();
    // Idle syncs must change neither the account nor the calendar files.
    const testing::FileSnapshot files = testing::snapshotOf(harness.calendarsRoot());
    sync();
    sync();
    EXPECT_EQ(harness.admin().account(), account) << "nothing sent again";
    EXPECT_EQ(testing::snapshotOf(harness.calendarsRoot()), files);

    // Moved back at the service: the same item goes back to Inbox's calendar.
    ASSERT_TRUE(
        harness.admin().post("tasks/move", Dict{{"taskseries_id", "200"}, {"list_id", "100"}}));
    sync();
    todo.idOf("Call Bob @home", "Inbox");
    EXPECT_EQ(todo.count("Call Bob @home"), 1) << harness.agentLog();
    EXPECT_EQ(testing::property(testing::readText(fileIn(harness, inbox, "Call Bob @home")), "UID"),
              uid)
        << "the same item";
    ASSERT_EQ(named(harness, "Call Bob").size(), 1u);
    EXPECT_EQ(named(harness, "Call Bob")[0].list, "100");
    EXPECT_EQ(countCalls(harness, "rtm.tasks.moveTo"), 1);
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), 0);
}

TEST_F(UploadEndToEnd, CompletingARepeatingTaskLeavesOneCompletedAndOneNextOccurrence) {
    struct Case {
        const char* name;
        const char* every; // "1": every week from the due; "0": a week after completion
    };
    const std::string inbox = listUid(harness, "100");
    for (const Case& c : {Case{"Water plants", "1"}, Case{"Clean filter", "0"}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(harness.admin().post("tasks/add", Dict{{"list_id", "100"},
                                                           {"name", c.name},
                                                           {"due", "2027-01-04T09:00:00Z"},
                                                           {"has_due_time", "1"},
                                                           {"rrule", "FREQ=WEEKLY;INTERVAL=1"},
                                                           {"every", c.every}}));
        sync();
        const std::string first = fileIn(harness, inbox, c.name);
        ASSERT_FALSE(first.empty()) << harness.agentLog();
        // As libical writes it: INTERVAL=1 is the default.
        EXPECT_EQ(testing::property(testing::readText(first), "RRULE"), "FREQ=WEEKLY");
        const std::string firstUid = testing::property(testing::readText(first), "UID");

        todo.run({"done", todo.idOf(c.name, "Inbox")});
        ASSERT_EQ(todo.count(c.name), 2) << "todoman made its copy";
        sync();
        const std::string log = harness.agentLog();

        const auto series = named(harness, c.name);
        // Two live tasks in account order: the completed one first, then the next occurrence.
        ASSERT_EQ(series.size(), 2u) << log;
        EXPECT_FALSE(series[0].completed.empty()) << log;
        EXPECT_TRUE(series[1].completed.empty()) << log;
        EXPECT_EQ(series[0].id == series[1].id, std::string(c.every) == "1")
            << "every: the same series; after: a series per occurrence";
        EXPECT_EQ(carriedOut(harness, "rtm.tasks.add", "name", c.name), 0) << log;
        if (std::string(c.every) == "1") {
            // With every set, the next due is one week after the first: 2027-01-04 plus 7 days
            // gives 2027-01-11 at 09:00.
            EXPECT_EQ(series[1].due, "2027-01-11T09:00:00Z");
        }

        const auto shown = [&] {
            std::vector<testing::TodoEntry> out;
            for (const testing::TodoEntry& e : todo.list())
                if (e.summary == c.name)
                    out.push_back(e);
            return out;
        }();
        ASSERT_EQ(shown.size(), 2u) << log;
        // completed is summed as a number, so exactly one of the two shown items is completed.
        EXPECT_EQ(shown[0].completed + shown[1].completed, 1);
        const testing::TodoEntry& open = shown[0].completed ? shown[1] : shown[0];
        const testing::TodoEntry& done = shown[0].completed ? shown[0] : shown[1];
        const auto firstDue = ServiceReply::parseTimestamp(series[0].due);
        const auto nextDue = ServiceReply::parseTimestamp(series[1].due);
        ASSERT_TRUE(firstDue && nextDue && open.due && done.due) << series[1].due;
        EXPECT_EQ(*open.due - *done.due, std::int64_t(*nextDue - *firstDue))
            << "the service's next due, shown as the first";
        // In Inbox's folder, the completed item keeps the first UID and loses its RRULE, while the
        // open item has another UID and keeps FREQ=WEEKLY.
        for (const auto& entry :
             std::filesystem::directory_iterator(harness.calendarsRoot() + "/" + inbox)) {
            const std::string text = testing::readText(entry.path().string());
            if (testing::property(text, "SUMMARY") != c.name)
                continue;
            const bool completed = testing::property(text, "STATUS") == "COMPLETED";
            EXPECT_EQ(testing::property(text, "UID") == firstUid, completed)
                << "the completed item is the one that was completed";
            EXPECT_EQ(testing::property(text, "RRULE"), completed ? "" : "FREQ=WEEKLY") << text;
        }

        // After convergence, further idle cycles must change nothing on either side.
        const auto account = harness.admin().account();
        const testing::FileSnapshot files = testing::snapshotOf(harness.calendarsRoot());
        sync();
        sync();
        EXPECT_EQ(harness.admin().account(), account);
        EXPECT_EQ(testing::snapshotOf(harness.calendarsRoot()), files);
    }
}

// The answers of a walk are written a batch at a time: killed while a later
// request hangs, the agent has not yet written the earlier answers. Those
// requests go again after the restart, and each change still lands once, in
// place.
TEST_F(UploadEndToEnd, AgentKilledBeforeAWalksAnswersAreWrittenConverges) {
    // K1 to K3 are renamed and K4 is completed. Only the complete is held, with carryOut set, so
    // the three renames have already been answered when the agent is killed.
    const std::vector<std::string> names = {"K1", "K2", "K3"};
    std::map<std::string, std::string> seriesOf;
    for (const std::string& name : names)
        harness.admin().addTask("100", name, {"t"});
    harness.admin().addTask("100", "K4", {"t"});
    sync();
    for (const std::string& name : names) {
        const auto series = named(harness, name);
        ASSERT_EQ(series.size(), 1u);
        seriesOf[name] = series[0].id;
        todo.retitle(todo.idOf(name + " @t", "Inbox"), name + " renamed @t");
    }
    todo.run({"done", todo.idOf("K4 @t", "Inbox")});
    ASSERT_TRUE(harness.admin().setFault("hang", 1, "rtm.tasks.complete", true));
    harness.post("SyncNow");
    ASSERT_TRUE(harness.admin().waitUntilHeld(1, 30s)) << harness.agentLog();
    // The renames went; their answers wait in the agent.
    EXPECT_EQ(countCalls(harness, "rtm.tasks.setName"), 3) << harness.agentLog();
    // List 100 then holds six tasks, the two fixture tasks plus K1 to K4. Exactly the four changed
    // ones must still carry an "edited" mark.
    int stillPending = 0;
    const Value killed = harness.databaseRoot();
    for (const Member& task : *killed.at({"lists", "100", "tasks"})->dict())
        stillPending += task.value.get("edited") != nullptr;
    EXPECT_EQ(stillPending, 4) << "the walk's answers were written one by one";
    const int status = harness.stopAgent(SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(harness.admin().clearFault());
    ASSERT_TRUE(harness.startAgent()) << harness.agentLog();
    sync();
    sync();

    const std::string log = harness.agentLog();
    for (const std::string& name : names) {
        const auto series = named(harness, name + " renamed");
        ASSERT_EQ(series.size(), 1u) << name << "\n" << log;
        // The same series id after the restart means the repeated rename landed in place rather
        // than as a new series.
        EXPECT_EQ(series[0].id, seriesOf[name]) << "changed in place\n" << log;
        EXPECT_EQ(todo.count(name + " renamed @t"), 1) << log;
        EXPECT_TRUE(named(harness, name).empty()) << log;
    }
    const auto done = named(harness, "K4");
    ASSERT_EQ(done.size(), 1u) << log;
    EXPECT_FALSE(done[0].completed.empty()) << log;
    EXPECT_EQ(todo.count("K4 @t"), 1) << log;
    // No add may have been sent at any point, even after the restart.
    EXPECT_EQ(countCalls(harness, "rtm.tasks.add"), 0) << log;
    // Nothing is left to send.
    const Value after = harness.databaseRoot();
    // Every task of list 100 in the database must end with task_status "OK".
    for (const Member& task : *after.at({"lists", "100", "tasks"})->dict())
        EXPECT_EQ(task.value.get("task_status")->stringOr(""), "OK") << task.key << "\n" << log;
}

} // namespace
} // namespace corvane
