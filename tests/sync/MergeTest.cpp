/*
 * Unit tests for how the agent merges service replies into its database value. For lists,
 * GetLists::changesFor reads the current database and GetLists::apply writes those changes. For
 * tasks, GetTasks::merge takes the reply's items, whether the reply had a list at all, the
 * database and a fixed clock kNow; GetTasks::changesFor does the same read without writing.
 * Replies are built as JSON text and read as QVJsonDocument the way the agent reads them, and
 * databases are parsed into Value. ServiceReply::items turns a reply node into a sequence of
 * items, and ServiceReply::parseTimestamp turns UTC text into time_t.
 */
#include "corvaneHelper/GetLists.h"
#include "corvaneHelper/GetTasks.h"
#include "database/ProgramDatabase.h"
#include "platform/PropertyList.h"
#include "service/ServiceReply.h"

#include "json/QVJSON.h"
#include <gtest/gtest.h>

namespace corvane {
namespace {

// When the text does not parse, the test fails but keeps running with an empty dict.
Value json(std::string_view text) {
    auto v = QVJSON().objectWithString(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(Value(Dict{}));
}

// A reply as the agent reads it.
QVJsonDocument document(std::string_view text) {
    // When the text does not parse, the test fails and a parsed "{}" is returned instead.
    auto d = QVJSON().documentWithString(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d ? std::move(*d) : *QVJSON().documentWithString("{}");
}

// ServiceReply::items makes a sequence of the node at path; as the cases below show, a single
// object becomes a sequence of one.
std::vector<const QVJsonNode*> listsOf(const QVJsonDocument& reply,
                                       std::initializer_list<std::string_view> path) {
    return ServiceReply::items(reply.root().at(path));
}

// ---- lists ----

TEST(GetListsApply, TableOfReplies) {
    struct Case {
        const char* name;
        const char* database;
        const char* reply;
        const char* expectedLists; // null: no "lists" key expected
        int removed;
        int added;
    };
    const Case cases[] = {
        {"first run adds every list, marked for sync, with empty tasks", R"({})",
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"1","name":"Inbox"},{"id":"2","name":"Work"}]}}})",
         R"({"1":{"list_name":"Inbox","sync_list":"YES","tasks":{}},"2":{"list_name":"Work","sync_list":"YES","tasks":{}}})",
         0, 2},
        {"a single list object is a list of one", R"({})",
         R"({"rsp":{"stat":"ok","lists":{"list":{"id":"7","name":"Solo"}}}})",
         R"({"7":{"list_name":"Solo","sync_list":"YES","tasks":{}}})", 0, 1},
        {"same lists change nothing",
         R"({"lists":{"1":{"list_name":"Old","sync_list":"NO","list_uid":"c1","tasks":{"t":{}}}}})",
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"1","name":"Old"}]}}})",
         R"({"1":{"list_name":"Old","sync_list":"NO","list_uid":"c1","tasks":{"t":{}}}})", 0, 0},
        {"renamed list takes the new name and keeps the rest; NO stays NO",
         R"({"lists":{"1":{"list_name":"Old","sync_list":"NO","list_uid":"c1","tasks":{"t":{}}}}})",
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"1","name":"New"}]}}})",
         R"({"1":{"list_name":"New","sync_list":"NO","list_uid":"c1","tasks":{"t":{}}}})", 0, 0},
        {"gone list removed with its tasks while a new one arrives",
         R"({"lists":{"1":{"list_name":"A","sync_list":"YES","list_uid":"c1","tasks":{"t":{}}}}})",
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"2","name":"B"}]}}})",
         R"({"2":{"list_name":"B","sync_list":"YES","tasks":{}}})", 1, 1},
        {"failure reply leaves every list",
         R"({"lists":{"1":{"list_name":"A","sync_list":"YES","tasks":{}}}})",
         R"({"rsp":{"stat":"fail","err":{"code":"98","msg":"Login failed / Invalid auth token"}}})",
         R"({"1":{"list_name":"A","sync_list":"YES","tasks":{}}})", 0, 0},
        {"empty list array leaves every list",
         R"({"lists":{"1":{"list_name":"A","sync_list":"YES","tasks":{}}}})",
         R"({"rsp":{"stat":"ok","lists":{"list":[]}}})",
         R"({"1":{"list_name":"A","sync_list":"YES","tasks":{}}})", 0, 0},
        {"ids with dots are plain keys", R"({})",
         R"({"rsp":{"stat":"ok","lists":{"list":[{"id":"a.b","name":"Dots"}]}}})",
         R"({"a.b":{"list_name":"Dots","sync_list":"YES","tasks":{}}})", 0, 1},
    };
    // Each case starts from its own database: changesFor reads root, then apply writes those same
    // changes into it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value root = json(c.database);
        const QVJsonDocument reply = document(c.reply);
        const auto lists = listsOf(reply, {"rsp", "lists", "list"});
        const GetLists::Outcome outcome = GetLists::apply(GetLists::changesFor(lists, root), root);
        EXPECT_EQ(outcome.removed, c.removed);
        EXPECT_EQ(outcome.added, c.added);
        // Even a database that began as "{}" ends with a "lists" key.
        ASSERT_NE(root.get("lists"), nullptr);
        EXPECT_EQ(*root.get("lists"), json(c.expectedLists));
    }
}

// ---- tasks ----

constexpr std::time_t kNow = 1273500000; // 2010-05-10T14:00:00Z

// Builds one taskseries as the service sends it, with no participants and no notes. Tags and task
// are spliced in as raw JSON, so a caller can pass an array, an object, a string, or an array of
// several tasks.
std::string series(const char* id, const char* name, const char* modified, const char* tags,
                   const std::string& task) {
    return std::string(R"({"id":")") + id + R"(","name":")" + name + R"(","modified":")" +
           modified + R"(","tags":)" + tags + R"(,"participants":[],"notes":[],"task":)" + task +
           "}";
}

// A task's JSON with "deleted" always empty; due and completion default to empty strings.
std::string taskJson(const char* id, const char* due = "", const char* completed = "") {
    return std::string(R"({"id":")") + id + R"(","due":")" + due + R"(","completed":")" +
           completed + R"(","deleted":""})";
}

// Wraps the lists under rsp.tasks.list of a reply whose stat is "ok".
std::string reply(const std::string& lists) {
    return R"({"rsp":{"stat":"ok","tasks":{"list":)" + lists + "}}}";
}

// The database record expected for one task, with has_due_time fixed at "NO" and task_priority at
// "N".
Value record(const char* series, const char* name, const char* tagsJson, const char* due,
             const char* completed, const char* status = "OK") {
    return json(std::string(R"({"taskseries_id":")") + series + R"(","task_name":")" + name +
                R"(","task_status":")" + status + R"(","tags":)" + tagsJson +
                R"(,"task_date_of_completion":")" + completed + R"(","task_due_date":")" + due +
                R"(","has_due_time":"NO","task_priority":"N"})");
}

// The second argument to merge says whether rsp.tasks.list was present at all, which tells a
// failure or a list-less reply apart from one whose lists are empty.
Value merged(const std::string& database, const std::string& replyText,
             GetTasks::Outcome* out = nullptr) {
    Value root = json(database);
    const QVJsonDocument r = document(replyText);
    const QVJsonNode* listValue = r.root().at({"rsp", "tasks", "list"});
    GetTasks::Outcome o =
        GetTasks::merge(ServiceReply::items(listValue), listValue != nullptr, root, kNow);
    if (out != nullptr)
        *out = o;
    return root;
}

const Value* taskAt(const Value& root, const char* list, const char* task) {
    return root.at({"lists", list, "tasks", task});
}

// The tag shapes fold as follows: an array under "tag" stays an array, a lone string under "tag"
// becomes an array of one, and an empty array stays empty.
TEST(GetTasksMerge, FirstSyncStoresEverySeries) {
    // Appended, not "[" + a temporary: GCC 12 reports a false -Wrestrict
    // for that at -O3.
    std::string twoTasks("[");
    twoTasks += taskJson("t3a", "2010-06-01T00:00:00Z");
    twoTasks += ',';
    twoTasks += taskJson("t3b");
    twoTasks += ']';
    const std::string lists =
        "[{\"id\":\"1\",\"taskseries\":[" +
        series("s1", "Call Bob", "2001-01-01T00:00:00Z", R"({"tag":["home","phone"]})",
               taskJson("t1", "2010-05-12T22:00:00Z")) +
        "," +
        series("s2", "Pay rent", "2001-01-01T00:00:00Z", R"({"tag":"money"})",
               taskJson("t2", "", "2010-05-01T08:00:00Z")) +
        "," + series("s3", "Café", "2001-01-01T00:00:00Z", "[]", twoTasks) + "]}]";
    const Value root = merged(
        R"({"sync_interval":30,"lists":{"1":{"list_name":"A","sync_list":"YES","tasks":{}}}})",
        reply(lists));
    EXPECT_EQ(*taskAt(root, "1", "t1"),
              record("s1", "Call Bob", R"(["home","phone"])", "2010-05-12T22:00:00Z", ""));
    EXPECT_EQ(*taskAt(root, "1", "t2"),
              record("s2", "Pay rent", R"(["money"])", "", "2010-05-01T08:00:00Z"));
    // A series with two tasks gives two records, both pointing to series s3 and both keeping the
    // non-ASCII name.
    EXPECT_EQ(*taskAt(root, "1", "t3a"), record("s3", "Café", "[]", "2010-06-01T00:00:00Z", ""));
    EXPECT_EQ(*taskAt(root, "1", "t3b"), record("s3", "Café", "[]", "", ""))
        << "each task of a series has its record";
}

// What the calendar shows besides name, tags, due and completion, and what
// tells a date from a time, as the service folds it.
TEST(GetTasksMerge, KeepsTimeOfDayPriorityAndNotes) {
    // In a note the service keeps its text under "$t"; a stored note keeps only id, title and
    // text, without created and modified.
    const std::string oneNote =
        R"({"note":{"id":"n1","created":"","modified":"","title":"Number","$t":"0123 456"}})";
    const std::string twoNotes =
        R"({"note":[{"id":"n1","created":"","modified":"","title":"","$t":"A4, 80gsm"},)"
        R"({"id":"n2","created":"","modified":"","title":"Shop","$t":"Corner"}]})";
    auto seriesWith = [](const char* id, const std::string& notes, const std::string& task) {
        return std::string(R"({"id":")") + id +
               R"(","name":"N","modified":"2001-01-01T00:00:00Z","tags":[],"notes":)" + notes +
               R"(,"task":)" + task + "}";
    };
    // s1 says "1" for has_due_time and s2 says "0", while s3 has no has_due_time at all; s3's
    // priority "7" is not one the service gives.
    const std::string lists =
        "[{\"id\":\"1\",\"taskseries\":[" +
        seriesWith("s1", oneNote,
                   R"({"id":"t1","due":"2026-12-17T14:30:00Z","has_due_time":"1","priority":"1",)"
                   R"("completed":""})") +
        "," +
        seriesWith("s2", twoNotes,
                   R"({"id":"t2","due":"2026-12-16T23:00:00Z","has_due_time":"0","priority":"3",)"
                   R"("completed":""})") +
        "," + seriesWith("s3", "[]", R"({"id":"t3","due":"","priority":"7","completed":""})") +
        "]}]";
    const std::string database =
        R"({"sync_interval":30,"lists":{"1":{"list_name":"A","sync_list":"YES","tasks":{}}}})";
    const Value root = merged(database, reply(lists));
    // A missing key yields an empty Value, so "no key" can be compared like any other value.
    auto at = [&](const char* task, const char* key) {
        const Value* v = root.at({"lists", "1", "tasks", task, key});
        return v != nullptr ? *v : Value();
    };
    EXPECT_EQ(at("t1", "has_due_time"), Value("YES"));
    EXPECT_EQ(at("t1", "task_priority"), Value("1"));
    EXPECT_EQ(at("t1", "task_notes"), json(R"([{"id":"n1","title":"Number","text":"0123 456"}])"));
    EXPECT_EQ(at("t2", "has_due_time"), Value("NO"));
    EXPECT_EQ(at("t2", "task_priority"), Value("3"));
    EXPECT_EQ(at("t2", "task_notes"), json(R"([{"id":"n1","title":"","text":"A4, 80gsm"},)"
                                           R"({"id":"n2","title":"Shop","text":"Corner"}])"));
    EXPECT_EQ(at("t3", "task_priority"), Value("N")) << "not a priority of the service";
    EXPECT_EQ(at("t3", "task_notes"), Value()) << "no notes, no key";

    // A record of an earlier agent lacks the new keys: it is renewed,
    // whatever its modification time, and keeps its calendar task.
    Value earlier = json(database);
    // This builds a record in the shape of an earlier agent's: the two newer keys are erased, and
    // the calendar task uid "cal-1" is kept.
    Value old = record("s1", "N", "[]", "2026-12-17T14:30:00Z", "");
    old.dict()->erase("has_due_time");
    old.dict()->erase("task_priority");
    old.dict()->set("task_uid", "cal-1");
    mutableValueAtPath(earlier, {"lists", "1", "tasks"})->dict()->set("t1", old);
    // The database goes through JSONRepresentation back to text, so merged parses it as it would
    // any stored database.
    const Value renewed = merged(*JSONRepresentation(earlier), reply(lists));
    const Value* t1 = renewed.at({"lists", "1", "tasks", "t1"});
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(*t1->get("has_due_time"), Value("YES"));
    EXPECT_EQ(*t1->get("task_uid"), Value("cal-1"));
    // Renewed, it stays as it is.
    EXPECT_EQ(merged(*JSONRepresentation(renewed), reply(lists)), renewed);
}

// With kNow at 14:00 and sync_interval 30, a series counts as recent when it was modified at or
// after 13:30. At 13:45 it is recent and is rewritten, while at 13:00 with the same name it is
// left alone. When the name differs ("Old name" against "Milk"), the record is rewritten whatever
// the time, even when the time does not parse. UPDATE and DELETE statuses are kept in every case.
TEST(GetTasksMerge, KnownTasksTakeTheServicesStateOnlyWhenRecentOrDifferentAndKeepTheirUid) {
    struct Case {
        const char* name;
        const char* storedStatus;
        const char* storedName;
        const char* modified;
        bool rewritten; // the service's state stored, status "OK"
    };
    const Case cases[] = {
        {"unchanged and old: left exactly as it is", "OK", "Milk", "2010-05-10T13:00:00Z", false},
        {"modified within the interval: rewritten", "OK", "Old name", "2010-05-10T13:45:00Z", true},
        {"modified exactly at the threshold counts as recent", "OK", "Old name",
         "2010-05-10T13:30:00Z", true},
        {"changed while the agent was stopped: rewritten", "OK", "Old name", "2010-01-01T00:00:00Z",
         true},
        {"unparseable modified is not recent", "OK", "Old name", "yesterday", true},
        {"pending completion is kept for the upload", "UPDATE", "Old name", "2010-05-10T13:59:00Z",
         false},
        {"pending deletion is kept for the upload", "DELETE", "Old name", "2010-05-10T13:59:00Z",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string db =
            std::string(
                R"({"sync_interval":30,"lists":{"1":{"tasks":{"t1":{"taskseries_id":"s1","task_name":")") +
            c.storedName + R"(","task_status":")" + c.storedStatus +
            R"(","tags":[],"task_date_of_completion":"","task_due_date":"","task_uid":"U1"}}}}})";
        const Value root =
            merged(db, reply("[{\"id\":\"1\",\"taskseries\":" +
                             series("s1", "Milk", c.modified, "[]", taskJson("t1")) + "}]"));
        const Value* t = taskAt(root, "1", "t1");
        ASSERT_NE(t, nullptr);
        // The series keeps its calendar task whatever the service changed.
        EXPECT_EQ(t->get("task_uid")->stringOr(""), "U1");
        // The rewritten record equals record() plus the old task_uid, so any other stored key is
        // replaced by the service's state.
        if (c.rewritten) {
            Value expected = record("s1", "Milk", "[]", "", "");
            expected.dict()->set("task_uid", "U1");
            EXPECT_EQ(*t, expected);
        } else {
            EXPECT_EQ(t->get("task_status")->stringOr(""), c.storedStatus);
            EXPECT_EQ(t->get("task_name")->stringOr(""), c.storedName);
        }
    }
}

// The stored record already has has_due_time and task_priority, so nothing needs renewing, and
// 13:59 falls within the interval.
TEST(GetTasksMerge, RecentlyModifiedSeriesAlreadyAsStoredChangesNothing) {
    // Every cycle within the interval shows the series as modified: unless
    // it differs, the database is not written.
    const std::string db =
        R"({"sync_interval":30,"lists":{"1":{"tasks":{"t1":{"taskseries_id":"s1","task_name":"Milk","task_status":"OK",)"
        R"("tags":[],"task_date_of_completion":"","task_due_date":"","task_uid":"U1",)"
        R"("has_due_time":"NO","task_priority":"N"}}}}})";
    const std::string replyText =
        reply("[{\"id\":\"1\",\"taskseries\":" +
              series("s1", "Milk", "2010-05-10T13:59:00Z", "[]", taskJson("t1")) + "}]");
    GetTasks::Outcome outcome;
    const Value root = merged(db, replyText, &outcome);
    EXPECT_EQ(outcome.stored, 0);
    EXPECT_EQ(root, json(db));
    // Decided on the shared read already: nothing goes to the locked write.
    const QVJsonDocument r = document(replyText);
    const QVJsonNode* listValue = r.root().at({"rsp", "tasks", "list"});
    // changesFor takes the same inputs as merge, but a const database; here its list of changes is
    // empty.
    EXPECT_TRUE(GetTasks::changesFor(ServiceReply::items(listValue), true, json(db), kNow).empty());
}

TEST(GetTasksMerge, RemovedSeriesLeavesItsCalendarTaskToBeRemoved) {
    const std::string db =
        R"({"lists":{"1":{"tasks":{"t1":{"taskseries_id":"s1","task_name":"Milk","task_status":"OK",)"
        R"("tags":[],"task_date_of_completion":"","task_due_date":"","task_uid":"U1"},)"
        R"("t2":{"taskseries_id":"s2","task_name":"Bread","task_status":"OK","tags":[]}}}}})";
    // List 1 is in the reply but has no taskseries, so every task stored under it counts as gone.
    const Value root = merged(db, reply("[{\"id\":\"1\"}]"));
    EXPECT_EQ(taskAt(root, "1", "t1"), nullptr);
    EXPECT_EQ(taskAt(root, "1", "t2"), nullptr);
    // Only t1 had a task_uid, so t2's removal notes nothing.
    EXPECT_EQ(*root.at({"lists", "1", "gone_task_uids"}), Value(Array{Value("U1")}));
}

TEST(GetTasksMerge, WithoutAnIntervalOnlyNewTasksAreStored) {
    // No "sync_interval": a known, unchanged task modified a minute ago is not
    // recent; a task new to the database is stored however old it is.
    const std::string db =
        R"({"lists":{"1":{"tasks":{"t1":{"taskseries_id":"s1","task_name":"Milk","task_status":"OK",)"
        R"("tags":[],"task_date_of_completion":"","task_due_date":"","task_uid":"U1",)"
        R"("has_due_time":"NO","task_priority":"N"}}}}})";
    const std::string lists =
        "[{\"id\":\"1\",\"taskseries\":[" +
        series("s1", "Milk", "2010-05-10T13:59:00Z", "[]", taskJson("t1")) + "," +
        series("s2", "Bread", "2001-01-01T00:00:00Z", "[]", taskJson("t2")) + "]}]";
    GetTasks::Outcome outcome;
    const Value root = merged(db, reply(lists), &outcome);
    // Only t2 counts as stored: without an interval, t1's change one minute ago is not recent, and
    // its record already matches.
    EXPECT_EQ(outcome.stored, 1);
    ASSERT_NE(taskAt(root, "1", "t1"), nullptr);
    EXPECT_NE(taskAt(root, "1", "t1")->get("task_uid"), nullptr);
    ASSERT_NE(taskAt(root, "1", "t2"), nullptr);
    EXPECT_EQ(*taskAt(root, "1", "t2"), record("s2", "Bread", "[]", "", ""));
}

TEST(GetTasksMerge, DeletionCheck) {
    // A holds a kept task, a gone one, a moved one, a local task with status ADD, and a pending
    // UPDATE. B starts empty, and C is missing from the reply.
    const std::string db = R"({"lists":{
        "A":{"tasks":{"keep":{"task_status":"OK"},"gone":{"task_status":"OK"},"moved":{"task_status":"OK"},
                      "CAL-UID":{"task_status":"ADD"},"gonePending":{"task_status":"UPDATE"}}},
        "B":{"tasks":{}},
        "C":{"tasks":{"elsewhere":{"task_status":"OK"},"nowhere":{"task_status":"OK"}}}}})";
    // "moved" now lives in list B; list C is not in the reply at all.
    const std::string lists =
        "[{\"id\":\"A\",\"taskseries\":" +
        series("s1", "Keep", "2001-01-01T00:00:00Z", "[]", taskJson("keep")) +
        "},{\"id\":\"B\",\"taskseries\":[" +
        series("s2", "Moved", "2001-01-01T00:00:00Z", "[]", taskJson("moved")) + "," +
        series("s3", "Elsewhere", "2001-01-01T00:00:00Z", "[]", taskJson("elsewhere")) + "]}]";
    GetTasks::Outcome outcome;
    const Value root = merged(db, reply(lists), &outcome);
    EXPECT_NE(taskAt(root, "A", "keep"), nullptr);
    EXPECT_EQ(taskAt(root, "A", "gone"), nullptr);
    EXPECT_EQ(taskAt(root, "A", "moved"), nullptr) << "a moved task must not show twice";
    EXPECT_NE(taskAt(root, "B", "moved"), nullptr);
    EXPECT_NE(taskAt(root, "A", "CAL-UID"), nullptr) << "a task never uploaded is not lost";
    EXPECT_EQ(taskAt(root, "A", "gonePending"), nullptr);
    EXPECT_EQ(taskAt(root, "C", "elsewhere"), nullptr);
    EXPECT_NE(taskAt(root, "B", "elsewhere"), nullptr) << "shown in another list: follows it";
    EXPECT_EQ(taskAt(root, "C", "nowhere"), nullptr);
    // The three removed are gone, gonePending and nowhere; unlike the merge of a known task, a
    // pending UPDATE whose series is gone is removed too. The ADD task and the two moved into B
    // are not counted.
    EXPECT_EQ(outcome.removed, 3) << "gone, gonePending, nowhere; moved ones are not removed";
}

// A record of list "A" or "B" as JSON, with extra keys.
std::string moveDb(const std::string& recordIn, const std::string& extra, const char* status = "OK",
                   const char* bSync = "YES") {
    // recordIn picks the list that holds t1; extra is spliced in before the record's closing
    // brace, so it starts with a comma; bSync is list B's sync_list.
    const std::string task =
        R"({"t1":{"taskseries_id":"s1","task_name":"Milk","task_status":")" + std::string(status) +
        R"(","tags":[],"task_date_of_completion":"","task_due_date":"","task_uid":"U1")" + extra +
        "}}";
    return R"({"sync_interval":30,"lists":{"A":{"sync_list":"YES","tasks":)" +
           (recordIn == "A" ? task : "{}") + R"(},"B":{"sync_list":")" + bSync + R"(","tasks":)" +
           (recordIn == "B" ? task : "{}") + "}}}";
}

TEST(GetTasksMerge, TaskInAnotherListFollowsItUnlessItsOwnMoveWaits) {
    struct Case {
        const char* name;
        std::string database;
        const char* shownIn;   // the list the reply shows s1 in
        const char* endsIn;    // where the record is afterwards
        const char* status;    // its status then
        const char* movedFrom; // its "moved_from" then ("" none)
        bool keepsUid;
    };
    // When B is not synced (NO), the record still moves to B but loses its uid, and U1 is noted in
    // A. When a move made in the calendar is pending (EDIT, moved_from A), a reply that still
    // shows A leaves it in B; a reply that already shows B clears moved_from and sets the status
    // to OK.
    const Case cases[] = {
        {"moved at the service: follows, keeping its calendar task", moveDb("A", ""), "B", "B",
         "OK", "", true},
        {"moved at the service to a list not shown: its calendar task goes",
         moveDb("A", "", "OK", "NO"), "B", "B", "OK", "", false},
        {"moved in the calendar, not yet sent: waits where the user put it",
         moveDb("B", R"(,"moved_from":"A","edited":["list"])", "EDIT"), "A", "B", "EDIT", "A",
         true},
        {"moved in the calendar, the answer lost: nothing left to send",
         moveDb("B", R"(,"moved_from":"A","edited":["list"])", "EDIT"), "B", "B", "OK", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The other list appears in the reply with no taskseries, so the reply shows both lists.
        const std::string other = std::string(c.shownIn) == "A" ? "B" : "A";
        const std::string lists =
            "[{\"id\":\"" + std::string(c.shownIn) + "\",\"taskseries\":" +
            series("s1", "Milk", "2001-01-01T00:00:00Z", "[]", taskJson("t1")) + "},{\"id\":\"" +
            other + "\"}]";
        GetTasks::Outcome outcome;
        const Value root = merged(c.database, reply(lists), &outcome);
        EXPECT_EQ(outcome.removed, 0);
        const std::string gone = std::string(c.endsIn) == "A" ? "B" : "A";
        EXPECT_EQ(taskAt(root, gone.c_str(), "t1"), nullptr) << "never in two lists";
        const Value* t = taskAt(root, c.endsIn, "t1");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->get("task_status")->stringOr(""), c.status);
        EXPECT_EQ(t->get("taskseries_id")->stringOr(""), "s1");
        const Value* movedFrom = t->get("moved_from");
        EXPECT_EQ(movedFrom != nullptr ? movedFrom->stringOr("") : "", c.movedFrom);
        EXPECT_EQ(t->get("task_uid") != nullptr, c.keepsUid);
        // Calendar tasks of the list the record left are noted under A; a kept uid means nothing
        // is noted.
        const Value* noted = root.at({"lists", "A", "gone_task_uids"});
        EXPECT_EQ(noted != nullptr, !c.keepsUid) << "the unshown list's calendar task is noted";
    }
}

TEST(GetTasksMerge, NextOccurrenceTakesTheCalendarsCopyOfTheCompletedRepeatingTask) {
    // The rule comes as an object; records store only its "$t" text as "rrule".
    const char* rule = R"({"every":"1","$t":"FREQ=WEEKLY;INTERVAL=1"})";
    // Drops the series' closing brace and appends the rule key before closing it again.
    const auto withRule = [&](const std::string& s) {
        return s.substr(0, s.size() - 1) + R"(,"rrule":)" + rule + "}";
    };
    // t1 is the completed occurrence; next_occurrence_uid "COPY" is the uid of the calendar's copy
    // of the next occurrence.
    const std::string done = R"("t1":{"taskseries_id":"s1","task_name":"Water","task_status":"OK",
        "tags":[],"task_date_of_completion":"2010-05-10T13:59:00Z","task_due_date":"",
        "task_uid":"U1","rrule":"FREQ=WEEKLY;INTERVAL=1","next_occurrence_uid":"COPY"})";
    const std::string db = R"({"sync_interval":30,"lists":{"A":{"tasks":{)" + done + "}}}}";
    struct Case {
        const char* name;
        std::string series;
        const char* nextKey; // the next occurrence's record; null: none
    };
    const Case cases[] = {
        {"every: a new task of the same series",
         withRule(series("s1", "Water", "2010-05-10T13:59:00Z", "[]",
                         "[" + taskJson("t1", "", "2010-05-10T13:59:00Z") + "," +
                             taskJson("t2", "2010-05-17T00:00:00Z") + "]")),
         "t2"},
        {"after: a new series of the same name and rule",
         withRule(series("s1", "Water", "2010-05-10T13:59:00Z", "[]",
                         taskJson("t1", "", "2010-05-10T13:59:00Z"))) +
             "," +
             withRule(series("s9", "Water", "2010-05-10T13:59:00Z", "[]",
                             taskJson("t9", "2010-05-17T00:00:00Z"))),
         "t9"},
        {"no next occurrence: the copy goes",
         withRule(series("s1", "Water", "2010-05-10T13:59:00Z", "[]",
                         taskJson("t1", "", "2010-05-10T13:59:00Z"))),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Value root = merged(db, reply("[{\"id\":\"A\",\"taskseries\":[" + c.series + "]}]"));
        const Value* completed = taskAt(root, "A", "t1");
        ASSERT_NE(completed, nullptr);
        // In every case the completed record loses next_occurrence_uid and keeps its own uid U1.
        EXPECT_EQ(completed->get("next_occurrence_uid"), nullptr) << "taken once";
        EXPECT_EQ(completed->get("task_uid")->stringOr(""), "U1");
        const Value* gone = root.at({"lists", "A", "gone_task_uids"});
        if (c.nextKey == nullptr) {
            ASSERT_NE(gone, nullptr);
            // With no next occurrence to take it, the copy's uid is noted for removal.
            EXPECT_EQ(*gone, Value(Array{"COPY"}));
            continue;
        }
        EXPECT_EQ(gone, nullptr);
        const Value* next = taskAt(root, "A", c.nextKey);
        ASSERT_NE(next, nullptr);
        // The next occurrence takes over the copy's uid and the rule, and has no completion date.
        EXPECT_EQ(next->get("task_uid")->stringOr(""), "COPY");
        EXPECT_EQ(next->get("rrule")->stringOr(""), "FREQ=WEEKLY;INTERVAL=1");
        EXPECT_EQ(next->get("task_date_of_completion")->stringOr(""), "");
    }
}

// A failure reply and an ok reply with no tasks.list both keep t1. A list of id 1 with no series
// removes it, and so does a single list object that is not an array, even for list 2, because t1
// no longer appears in any list.
TEST(GetTasksMerge, RepliesWithoutListsRemoveNothingAndEmptyListsRemoveAll) {
    const std::string db = R"({"lists":{"1":{"tasks":{"t1":{"task_status":"OK"}}}}})";
    EXPECT_NE(
        taskAt(merged(db, R"({"rsp":{"stat":"fail","err":{"code":"98","msg":"x"}}})"), "1", "t1"),
        nullptr);
    EXPECT_NE(taskAt(merged(db, R"({"rsp":{"stat":"ok","tasks":{"rev":"1"}}})"), "1", "t1"),
              nullptr);
    EXPECT_EQ(taskAt(merged(db, reply(R"([{"id":"1"}])")), "1", "t1"), nullptr);
    EXPECT_EQ(taskAt(merged(db, reply(R"({"id":"2"})")), "1", "t1"), nullptr);
}

// List 9 has no database entry, so none is made; t9 still appears in the reply, so list 1's record
// of it is not deleted.
TEST(GetTasksMerge, TasksOfListsWithoutAnEntryAreNotStoredButCountForDeletion) {
    const std::string db = R"({"lists":{"1":{"tasks":{"t9":{"task_status":"OK"}}}}})";
    const Value root =
        merged(db, reply("[{\"id\":\"9\",\"taskseries\":" +
                         series("s9", "X", "2001-01-01T00:00:00Z", "[]", taskJson("t9")) + "}]"));
    EXPECT_EQ(root.at({"lists", "9"}), nullptr);
    EXPECT_NE(taskAt(root, "1", "t9"), nullptr);
}

// An empty object and an empty string both fold to an empty array, like an empty array does.
TEST(GetTasksMerge, TagsFoldingAndOddShapes) {
    struct Case {
        const char* tags;
        const char* expected;
    };
    const Case cases[] = {{"[]", "[]"},
                          {R"({"tag":"x"})", R"(["x"])"},
                          {R"({"tag":["x","y"]})", R"(["x","y"])"},
                          {"{}", "[]"},
                          {R"("")", "[]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags);
        const Value root =
            merged(R"({"lists":{"1":{"tasks":{}}}})",
                   reply("[{\"id\":\"1\",\"taskseries\":" +
                         series("s", "N", "2001-01-01T00:00:00Z", c.tags, taskJson("t")) + "}]"));
        const Value expected = json(std::string("{\"a\":") + c.expected + "}");
        EXPECT_EQ(*taskAt(root, "1", "t")->get("tags"), *expected.get("a"));
    }
}

TEST(ServiceReplyTimestamp, ParsesUtcAndRejectsOtherForms) {
    // kNow is this very moment; 1269739800 is 2010-03-28T01:30:00Z, the night Europe's clocks
    // changed.
    EXPECT_EQ(ServiceReply::parseTimestamp("2010-05-10T14:00:00Z"), kNow);
    // The system zone plays no part, across a daylight-saving change too.
    EXPECT_EQ(ServiceReply::parseTimestamp("2010-03-28T01:30:00Z"), 1269739800);
    // These are rejected: empty text, a space instead of T, no Z, and month 13.
    for (const char* bad :
         {"", "2010-05-10 14:00:00Z", "2010-05-10T14:00:00", "2010-13-10T14:00:00Z", "garbage!"})
        EXPECT_FALSE(ServiceReply::parseTimestamp(bad).has_value()) << bad;
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// A known series is compared with its record as the record would be made:
// text the database cannot hold counts without those characters, and of
// keys the reply repeats the last one counts.
TEST(GetTasksMerge, KnownSeriesIsComparedAsItWouldBeStored) {
    struct Case {
        const char* name;
        std::string seriesJson;
        bool rewritten;
    };
    const std::string task = taskJson("t1");
    const Case cases[] = {
        {"as stored", series("s1", "Bell ring", "2001-01-01T00:00:00Z", R"({"tag":"ab"})", task),
         false},
        {"a control character the record never held",
         series("s1", "Bell\\u0007 ring", "2001-01-01T00:00:00Z", R"({"tag":"a\u0001b"})", task),
         false},
        {"a name that differs",
         series("s1", "Bell rung", "2001-01-01T00:00:00Z", R"({"tag":"ab"})", task), true},
        {"a tag that differs",
         series("s1", "Bell ring", "2001-01-01T00:00:00Z", R"({"tag":["ab","c"]})", task), true},
        {"the last of two names counts",
         R"({"id":"s1","name":"Old","name":"Bell ring","modified":"2001-01-01T00:00:00Z",)"
         R"("tags":{"tag":"ab"},"notes":[],"task":)" +
             task + "}",
         false},
        {"the last of two names counts, and differs",
         R"({"id":"s1","name":"Bell ring","name":"New","modified":"2001-01-01T00:00:00Z",)"
         R"("tags":{"tag":"ab"},"notes":[],"task":)" +
             task + "}",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value stored = record("s1", "Bell ring", R"(["ab"])", "", "");
        stored.dict()->set("task_uid", "U1");
        // The stored record already has a uid, and every series here was modified in 2001, so only
        // a difference can cause a rewrite.
        Value root(Dict{{"sync_interval", 30}, {"lists", Dict{{"1", Dict{{"tasks", Dict{}}}}}}});
        root.dict()->find("lists")->get("1")->dict()->find("tasks")->dict()->set("t1", stored);
        GetTasks::Outcome outcome;
        // The merge works on a copy, so comparing the copy with root shows whether anything was
        // written.
        Value after = root;
        const QVJsonDocument r =
            document(reply("[{\"id\":\"1\",\"taskseries\":" + c.seriesJson + "}]"));
        const QVJsonNode* listValue = r.root().at({"rsp", "tasks", "list"});
        outcome = GetTasks::merge(ServiceReply::items(listValue), true, after, kNow);
        EXPECT_EQ(outcome.stored, c.rewritten ? 1 : 0);
        EXPECT_EQ(after == root, !c.rewritten);
    }
}

// One task with a control character must not make every database write fail.
TEST(GetTasksMerge, CharactersTheDatabaseCannotHoldAreDropped) {
    Value root = json(R"({"lists":{"1":{"tasks":{}}}})");
    const QVJsonDocument r = document(reply("[{\"id\":\"1\",\"taskseries\":" +
                                            series("s", "Bell\\u0007 ring", "2001-01-01T00:00:00Z",
                                                   R"({"tag":"a\u0001b"})", taskJson("t")) +
                                            "}]"));
    GetTasks::merge(ServiceReply::items(r.root().at({"rsp", "tasks", "list"})), true, root, kNow);
    // The control characters are removed from both the name and the tag before storing.
    EXPECT_EQ(taskAt(root, "1", "t")->get("task_name")->stringOr(""), "Bell ring");
    EXPECT_EQ(*taskAt(root, "1", "t")->get("tags"), Value(Array{Value("ab")}));
    // Serializing the whole database after the merge succeeds.
    EXPECT_TRUE(PropertyList::serialize(root).ok());
}

} // namespace
} // namespace corvane
