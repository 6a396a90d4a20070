/*
 * Exercises the upload half of the sync. A database seeded with pending task records is walked by
 * CheckLocalDBForChanges, and each request goes to FakeRtm. FakeRtm parses the query string into a
 * Call, records it, and answers as the service would unless a test's fault hook answers first.
 * Tests compare the recorded methods and parameters with the stored records afterwards, and
 * usually walk again to show nothing is resent. UploadFixture wires database, calendar store, fake
 * transport and RtmService together per test, and ZoneScope pins TZ so date conversions repeat
 * exactly.
 */
#include "corvaneHelper/CalendarDateText.h"
#include "corvaneHelper/CheckLocalDBForChanges.h"
#include "corvaneHelper/EditTaskInRTM.h"
#include "corvaneHelper/GetTasks.h"
#include "database/ProgramDatabase.h"
#include "platform/calendar/CalCalendarStore.h"
#include "service/RtmService.h"
#include "tests/support/ChildProcess.h"

#include "json/QVJSON.h"
#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace corvane {
namespace {

using testing::TemporaryFolder;

// Decodes %XX escapes by reading the two characters after '%' as hex. A '%' with fewer than two
// characters after it is copied as-is, and '+' is left alone rather than turned into a space.
// Example: "Call%20mom" becomes "Call mom".
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One request as the service would read it.
struct Call {
    // Repeated names appear here once per occurrence, so tests can assert the exact request
    // layout, while params keeps only the last value for a repeated name.
    std::vector<std::string> names; // in URL order
    std::map<std::string, std::string> params;
    std::string operator[](const std::string& name) const {
        auto it = params.find(name);
        return it != params.end() ? it->second : "<none>";
    }
};

// Answers like the service: a fresh timeline for each rtm.timelines.create,
// new ids for an add, the task named in the request for complete and delete.
// fault, when set, may answer a request instead (nullopt: answer normally).
class FakeRtm : public HttpTransport {
  public:
    // Every request in arrival order, including ones the fault hook answered, so a failed request
    // still shows in methods().
    std::vector<Call> calls;
    // Consulted only after the call is recorded; tests reset it to nullptr to go back to normal
    // answers.
    std::function<std::optional<TransferResult>(const Call&)> fault;
    // Stands in for the service's reading of an added name: by default everything from the first "
    // #" on is dropped, and a name without one comes back whole.
    std::function<std::string(const std::string&)> smartAdd = [](const std::string& name) {
        return name.substr(0, name.find(" #"));
    };

    // Just the method of each recorded call in order, timeline creations included.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            out.push_back(c["method"]);
        return out;
    }

    TransferResult get(const std::string& url) override {
        Call call;
        // Everything after the first '?'; with no '?', find gives npos and npos + 1 wraps to 0, so
        // the whole URL is parsed.
        const std::string query = url.substr(url.find('?') + 1);
        // The <= lets a query that is empty or ends in '&' still yield a final pair; each pass
        // takes the text up to the next '&'.
        for (std::size_t start = 0; start <= query.size();) {
            std::size_t end = query.find('&', start);
            if (end == std::string::npos)
                end = query.size();
            const std::string pair = query.substr(start, end - start);
            const std::size_t eq = pair.find('=');
            const std::string name = percentDecode(pair.substr(0, eq));
            call.names.push_back(name);
            // A later duplicate name overwrites the value here while names keeps both entries.
            call.params[name] = percentDecode(pair.substr(eq + 1));
            start = end + 1;
        }
        // Recorded before the fault hook runs, so refused or failed requests still count in calls.
        calls.push_back(call);
        if (fault)
            if (auto answer = fault(call))
                return *answer;
        // Normal answers are HTTP 200 with the JSON body built by answer().
        return {true, "", 200, answer(call)};
    }

  private:
    // Builds the success body. A timeline create gets "tl1", "tl2" and so on; an add gets fresh
    // ids and the name smartAdd makes; any other method echoes the request's ids, and only
    // complete gets a fixed completion time.
    std::string answer(const Call& call) {
        const std::string method = call["method"];
        if (method == "rtm.timelines.create")
            return R"({"rsp":{"stat":"ok","timeline":"tl)" + std::to_string(++timelines_) + "\"}}";
        std::string series, task, name, completed;
        if (method == "rtm.tasks.add") {
            // Series takes the first increment and task the second, so the first normal add yields
            // series 901 and task 902; adds answered by the fault never reach here and use no ids.
            series = std::to_string(++ids_);
            task = std::to_string(++ids_);
            name = smartAdd(call["name"]);
        } else {
            series = call["taskseries_id"];
            task = call["task_id"];
            name = "whatever the service calls it";
            completed = method == "rtm.tasks.complete" ? "2026-05-04T10:00:00Z" : "";
        }
        return R"({"rsp":{"stat":"ok","transaction":{"id":"1","undoable":"0"},"list":{"id":")" +
               call["list_id"] + R"(","taskseries":{"id":")" + series + R"(","name":")" + name +
               R"(","tags":[],"task":{"id":")" + task + R"(","due":"","completed":")" + completed +
               R"(","deleted":""}}}}})";
    }
    // Counters behind the ids handed out: timelines start at tl1, and the first add's ids at 901.
    int timelines_ = 0;
    int ids_ = 900;
};

// One self-contained sync setup per test inside a temporary folder. Members are built in
// declaration order, which matters: database and store need folder, service needs rtm and limiter,
// and context needs the three before it.
struct UploadFixture {
    TemporaryFolder folder;
    ProgramDatabase database{folder.path() + "/Corvane.plist"};
    CalCalendarStore store{folder.path() + "/calendars"};
    FakeRtm rtm;
    RateLimiter limiter;
    // The transport handed in is rtm, so every request is answered by FakeRtm; the token callback
    // always returns "token".
    RtmService service{rtm, limiter, ServiceEndpoints{"http://127.0.0.1:9/services/rest/", ""},
                       ServiceCredentials{"0123456789abcdef0123456789abcdef", "fedcba9876543210"},
                       [] { return std::string("token"); }};
    AgentContext context{database, service, store};

    // Replaces the whole database root, creating the file if missing, with list 100 ("Inbox")
    // holding inbox and list 101 ("Work") holding work. The limiter is switched off and service
    // console output discarded before any walk.
    explicit UploadFixture(Dict inbox, Dict work = {}) {
        limiter.setEnabled(false);
        service.setConsole([](std::string_view) {});
        Dict lists{{"100", Dict{{"list_name", "Inbox"}, {"tasks", std::move(inbox)}}},
                   {"101", Dict{{"list_name", "Work"}, {"tasks", std::move(work)}}}};
        database.update(
            [&](Value& root) {
                root = Dict{{"auth_token", "token"}, {"lists", lists}};
                return true;
            },
            WhenMissing::Create);
    }
    // One upload pass over every list's pending records.
    void walk() { CheckLocalDBForChanges(context).checkLocalDBForChanges(); }
    // A copy of one list's task dictionary, or an empty Value if that path is missing.
    Value tasks(const std::string& list) {
        const Value* t = database.read()->at({"lists", list, "tasks"});
        return t != nullptr ? *t : Value();
    }
};

// The zone (and, optionally, locale) of one test; the old ones come back after.
class ZoneScope {
  public:
    // Remembers the current TZ, if any, then sets the new one; tzset makes the C library's
    // local-time functions see the change at once.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the remembered TZ, or removes it if none was set; nested scopes unwind in reverse
    // order, so the outermost zone returns last.
    ~ZoneScope() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was unset on entry.
    std::optional<std::string> old_;
};

// Builds one task record as the local database holds it. A null status leaves task_status out, and
// a null series leaves taskseries_id out, the form of a task the service never had. task_uid is
// "uid-" plus the name, e.g. "uid-New".
Value record(const char* status, const char* name, Array tags = {}, const char* series = "200",
             const char* completion = "", const char* due = "") {
    Dict d{{"task_name", name},
           {"tags", std::move(tags)},
           {"task_date_of_completion", completion},
           {"task_due_date", due},
           {"task_uid", std::string("uid-") + name}};
    if (status != nullptr)
        d.set("task_status", status);
    if (series != nullptr)
        d.set("taskseries_id", series);
    return d;
}

// Berlin time makes local midnight +0100 or +0200. has_due_time decides: false sends the local
// date, true sends the UTC instant, and with no flag local midnight counts as a date. Example:
// 2028-03-15 17:30 at +0100 is 16:30 UTC.
TEST(Upload, DueGoesAsADateOrAsItsInstant) {
    ZoneScope zone("Europe/Berlin");
    struct Case {
        const char* due;
        std::optional<bool> hasDueTime; // the record's; nullopt: an earlier agent's
        // nullopt: the text cannot be read, and nothing is to be sent.
        std::optional<ServiceDue> sent;
    };
    const Case cases[] = {
        // A DUE;VALUE=DATE reads as local midnight: the date, no time.
        {"2026-05-03 00:00:00 +0200", false, ServiceDue{"2026-05-03", false}},
        {"2028-03-15 17:30:00 +0100", true, ServiceDue{"2028-03-15T16:30:00Z", true}},
        // A time the user set at midnight stays a time.
        {"2026-05-03 00:00:00 +0200", true, ServiceDue{"2026-05-02T22:00:00Z", true}},
        // Year and time survive, also two years back.
        {"2024-12-01 09:15:00 +0100", true, ServiceDue{"2024-12-01T08:15:00Z", true}},
        // 23:30 UTC on 2 May is 01:30 on 3 May here: a time, not a date.
        {"2026-05-02 23:30:00 +0000", true, ServiceDue{"2026-05-02T23:30:00Z", true}},
        // An earlier agent's record: local midnight stands for a date.
        {"2026-05-03 00:00:00 +0200", std::nullopt, ServiceDue{"2026-05-03", false}},
        {"2028-03-15 17:30:00 +0100", std::nullopt, ServiceDue{"2028-03-15T16:30:00Z", true}},
        {"", false, ServiceDue{"", false}},
        {"tomorrow", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.due);
        EXPECT_EQ(EditTaskInRTM::dueToSend(c.due, c.hasDueTime), c.sent);
    }
}

// Seeds one record of each kind: a new task, a deletion, a completed update, two untouched
// records, a deletion of a task never at the service, and in Work an update lacking a completion
// field. Only three records produce requests, four in all, each preceded by its own timeline
// creation.
TEST(Upload, WalkSendsEachPendingChangeWithItsOwnTimeline) {
    UploadFixture f(Dict{{"uid-New", record("ADD", "New", {"home"}, nullptr)},
                         {"301", record("DELETE", "Gone", {}, "201")},
                         {"302", record("UPDATE", "Done", {}, "202", "COMPLETED")},
                         {"303", record("OK", "Steady")},
                         {"304", record(nullptr, "No status")},
                         {"uid-Never", record("DELETE", "Never", {}, nullptr)}},
                    Dict{{"310", [] {
                              // Without task_date_of_completion this update gives the walk nothing
                              // to act on, so it must stay UPDATE and send nothing.
                              Value v = record("UPDATE", "Half", {}, "210");
                              v.dict()->erase("task_date_of_completion");
                              return v;
                          }()}});
    f.walk();
    // Delete, complete, add, then the add's tags as a separate setTags; uid-Never, having no
    // series, is removed locally without any request.
    const std::vector<std::string> expected = {
        "rtm.timelines.create", "rtm.tasks.delete", "rtm.timelines.create", "rtm.tasks.complete",
        "rtm.timelines.create", "rtm.tasks.add",    "rtm.timelines.create", "rtm.tasks.setTags"};
    ASSERT_EQ(f.rtm.methods(), expected);
    // Odd indexes are the real requests, and each must use the timeline created just before it:
    // call 1 uses tl1, call 3 tl2, call 5 tl3, call 7 tl4.
    for (std::size_t i = 1; i < f.rtm.calls.size(); i += 2)
        EXPECT_EQ(f.rtm.calls[i]["timeline"], "tl" + std::to_string(i / 2 + 1));

    const Call& del = f.rtm.calls[1];
    EXPECT_EQ(del.names,
              (std::vector<std::string>{"api_key", "auth_token", "method", "list_id", "task_id",
                                        "taskseries_id", "timeline", "format", "api_sig"}));
    EXPECT_EQ(del["list_id"], "100");
    EXPECT_EQ(del["task_id"], "301");
    EXPECT_EQ(del["taskseries_id"], "201");
    const Call& done = f.rtm.calls[3];
    // Complete carries the same parameters in the same order as delete; an add has name in place
    // of task_id and taskseries_id.
    EXPECT_EQ(done.names, del.names);
    EXPECT_EQ(done["task_id"], "302");
    EXPECT_EQ(done["taskseries_id"], "202");
    const Call& add = f.rtm.calls[5];
    EXPECT_EQ(add.names, (std::vector<std::string>{"api_key", "auth_token", "method", "list_id",
                                                   "name", "timeline", "format", "api_sig"}));
    EXPECT_EQ(add["list_id"], "100");
    EXPECT_EQ(add["name"], "New");
    // The tags go to the ids the add's answer returned: series 901, task 902.
    const Call& tags = f.rtm.calls[7];
    EXPECT_EQ(tags["task_id"], "902");
    EXPECT_EQ(tags["taskseries_id"], "901");
    EXPECT_EQ(tags["tags"], "home");

    const Value inbox = f.tasks("100");
    EXPECT_EQ(inbox.get("301"), nullptr) << "deleted";
    EXPECT_EQ(inbox.get("uid-Never"), nullptr) << "never at the service: dropped";
    // The added record moves from its uid key to the service's task id 902, keeps task_uid, and
    // becomes OK with no edited list.
    EXPECT_EQ(inbox.get("uid-New"), nullptr) << "re-keyed";
    const Value* added = inbox.get("902");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->get("taskseries_id")->stringOr(""), "901");
    EXPECT_EQ(added->get("task_status")->stringOr(""), "OK");
    EXPECT_EQ(added->get("task_uid")->stringOr(""), "uid-New");
    EXPECT_EQ(added->get("edited"), nullptr);
    const Value* completed = inbox.get("302");
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(completed->get("task_status")->stringOr(""), "OK");
    // The completion time comes from the service's answer, not from the local COMPLETED marker.
    EXPECT_EQ(completed->get("task_date_of_completion")->stringOr(""), "2026-05-04T10:00:00Z");
    // Records with status OK or no status are left exactly as seeded.
    EXPECT_EQ(*inbox.get("303"), record("OK", "Steady"));
    EXPECT_EQ(*inbox.get("304"), record(nullptr, "No status"));
    EXPECT_EQ(f.tasks("101").get("310")->get("task_status")->stringOr(""), "UPDATE");

    // A second walk shows every change was settled by the first.
    f.rtm.calls.clear();
    f.walk();
    EXPECT_TRUE(f.rtm.calls.empty()) << "nothing left pending";
}

// Whatever goes wrong, the change stays pending, exactly as it was.
TEST(Upload, FailureLeavesTheEntryPending) {
    // A sign-in page answered with 200 is not JSON, so it must count as a failed request.
    const std::string html = "<html><body>Sign in to the hotel network</body></html>";
    // A success body with no transaction or ids: enough to settle a delete, not an add or a
    // complete.
    const std::string okWithoutIds = R"({"rsp":{"stat":"ok"}})";
    const std::string refusal =
        R"({"rsp":{"stat":"fail","err":{"code":"340","msg":"taskseries_id/task_id invalid"}}})";
    struct Case {
        const char* what;
        const char* method; // the request that fails
        TransferResult answer;
        bool addMayBeMade; // the add went out and nothing says what became of it
    };
    // Method "*" makes every request except timeline creations fail; naming the timeline method
    // makes only timeline creation fail.
    const Case cases[] = {
        {"no timeline", "rtm.timelines.create", {false, "Connection refused", 0, ""}, false},
        {"timeline refused", "rtm.timelines.create", {true, "", 200, refusal}, false},
        {"no connection", "*", {false, "Connection refused", 0, ""}, true},
        {"unavailable", "*", {true, "", 503, "Service Unavailable"}, true},
        {"captive portal", "*", {true, "", 200, html}, true},
        {"refused", "*", {true, "", 200, refusal}, false},
        {"ok without ids", "*", {true, "", 200, okWithoutIds}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Dict inbox{{"uid-New", record("ADD", "New", {}, nullptr)},
                         {"301", record("DELETE", "Gone", {}, "201")},
                         {"302", record("UPDATE", "Done", {}, "202", "COMPLETED")}};
        UploadFixture f(inbox);
        const std::string failing = c.method;
        // Captures c and failing by reference; both outlive the walk within this iteration.
        f.rtm.fault = [&](const Call& call) -> std::optional<TransferResult> {
            const bool timeline = call["method"] == "rtm.timelines.create";
            if (failing == "*" ? !timeline : timeline)
                return c.answer;
            return std::nullopt;
        };
        f.walk();
        Value after = f.tasks("100");
        // add_sent is erased before the comparison so the rest of the record must equal the seed;
        // erase's count of 0 or 1 must match addMayBeMade.
        Dict& added = *after.dict()->find("uid-New")->dict();
        EXPECT_EQ(added.erase("add_sent"), c.addMayBeMade);
        Dict expected = inbox;
        if (c.answer.body == okWithoutIds)
            expected.erase("301"); // "ok" is all a deletion answers with
        EXPECT_EQ(after, Value(expected));
        // With no timeline, each of the three entries gets its timeline request and nothing else.
        if (failing != "*") {
            EXPECT_EQ(f.rtm.methods(), std::vector<std::string>(3, "rtm.timelines.create"))
                << "without a timeline nothing is sent";
        }
    }
}

// Two records share a name in different lists; the walk must act on the list each record sits in.
TEST(Upload, SameNameInTwoListsIsUpdatedWhereItCameFrom) {
    UploadFixture f(Dict{{"300", record("UPDATE", "Call mom", {}, "200", "COMPLETED")}},
                    Dict{{"310", record("OK", "Call mom", {}, "210")}});
    f.walk();
    EXPECT_EQ(f.tasks("100").get("300")->get("task_status")->stringOr(""), "OK");
    EXPECT_EQ(*f.tasks("101").get("310"), record("OK", "Call mom", {}, "210"));

    // Marks Work's copy for deletion while Inbox's record stays settled.
    f.database.update([](Value& root) {
        mutableValueAtPath(root, {"lists", "101", "tasks", "310"})
            ->dict()
            ->set("task_status", "DELETE");
        return true;
    });
    f.rtm.calls.clear();
    f.walk();
    // The deletion must name list 101 and leave Work's tasks empty while Inbox's record survives.
    ASSERT_EQ(f.rtm.methods().back(), "rtm.tasks.delete");
    EXPECT_EQ(f.rtm.calls.back()["list_id"], "101");
    EXPECT_EQ(f.tasks("101"), Value(Dict{}));
    EXPECT_NE(f.tasks("100").get("300"), nullptr) << "the other list's task stays";
}

// The service stores "Pay" for "Pay rent"; the add still counts as done, so the second walk sends
// nothing and the record sits under task id 902.
TEST(Upload, AddIsASuccessWhateverNameTheServiceMadeOfIt) {
    UploadFixture f(Dict{{"uid-Pay rent", record("ADD", "Pay rent", {}, nullptr)}});
    f.rtm.smartAdd = [](const std::string&) { return std::string("Pay"); };
    f.walk();
    f.rtm.calls.clear();
    f.walk();
    EXPECT_TRUE(f.rtm.calls.empty()) << "not added a second time";
    const Value tasks = f.tasks("100");
    const Value* entry = tasks.get("902");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get("task_status")->stringOr(""), "OK");
}

// A new task that is already completed is added by name alone, with no parse parameter, then given
// tags, due, priority and completion as separate requests on the new ids. UTC keeps the due
// instant equal to its text.
TEST(Upload, TaskCreatedCompletedIsAddedVerbatimThenCompleted) {
    ZoneScope zone("UTC");
    UploadFixture f(
        Dict{{"uid-Email bob @ work", record("ADD", "Email bob @ work", {"mail"}, nullptr,
                                             "COMPLETED", "2028-03-15 17:30:00 +0000")}});
    // has_due_time YES makes the due go as an instant, and a priority gives setPriority something
    // to send.
    f.database.update([](Value& root) {
        Dict& made =
            *mutableValueAtPath(root, {"lists", "100", "tasks", "uid-Email bob @ work"})->dict();
        made.set("has_due_time", "YES");
        made.set("task_priority", "2");
        return true;
    });
    f.walk();
    ASSERT_EQ(f.rtm.methods(),
              (std::vector<std::string>{"rtm.timelines.create", "rtm.tasks.add",
                                        "rtm.timelines.create", "rtm.tasks.setTags",
                                        "rtm.timelines.create", "rtm.tasks.setDueDate",
                                        "rtm.timelines.create", "rtm.tasks.setPriority",
                                        "rtm.timelines.create", "rtm.tasks.complete"}));
    EXPECT_EQ(f.rtm.calls[1]["name"], "Email bob @ work");
    EXPECT_EQ(f.rtm.calls[1]["parse"], "<none>");
    EXPECT_EQ(f.rtm.calls[3]["tags"], "mail");
    // 17:30 at +0000 becomes 2028-03-15T17:30:00Z with has_due_time 1.
    EXPECT_EQ(f.rtm.calls[5]["due"], "2028-03-15T17:30:00Z");
    EXPECT_EQ(f.rtm.calls[5]["has_due_time"], "1");
    EXPECT_EQ(f.rtm.calls[5]["parse"], "<none>");
    EXPECT_EQ(f.rtm.calls[7]["priority"], "2");
    // Every follow-up request, at indexes 3, 5, 7 and 9, targets series 901 and task 902 from the
    // add's answer.
    for (std::size_t i = 3; i < 10; i += 2) {
        EXPECT_EQ(f.rtm.calls[i]["task_id"], "902");
        EXPECT_EQ(f.rtm.calls[i]["taskseries_id"], "901");
    }
    const Value added = *f.tasks("100").get("902");
    EXPECT_EQ(added.get("task_status")->stringOr(""), "OK");
    // The completion time is the one the fake's complete answer carries.
    EXPECT_EQ(added.get("task_date_of_completion")->stringOr(""), "2026-05-04T10:00:00Z");
    f.rtm.calls.clear();
    f.walk();
    EXPECT_TRUE(f.rtm.calls.empty()) << "each step sent once";
}

// An EDIT record in series 200 whose edited array names the fields to send.
Value edit(const char* name, Array tags, const char* completion, const char* due, Array words) {
    Value v = record("EDIT", name, std::move(tags), "200", completion, due);
    v.dict()->set("edited", std::move(words));
    return v;
}

// An edit changes the task in place: only what changed goes, each once,
// and what the service did not take waits for the next sync.
TEST(Upload, EditSendsWhatChangedInPlaceAndEachStepOnce) {
    // UTC, so the midnight due reads as the plain date 2028-03-15.
    ZoneScope zone("UTC");
    struct Case {
        const char* what;
        Array words;
        const char* completion;
        std::vector<std::string> sent; // methods, timelines left out
    };
    // The last case lists its words in reverse, yet the sent order is name, tags, due, priority,
    // completion: the order comes from the walk, not from the array.
    const Case cases[] = {
        {"name", {"name"}, "", {"rtm.tasks.setName"}},
        {"tags", {"tags"}, "", {"rtm.tasks.setTags"}},
        {"due", {"due"}, "", {"rtm.tasks.setDueDate"}},
        {"completed", {"completion"}, "COMPLETED", {"rtm.tasks.complete"}},
        {"reopened", {"completion"}, "", {"rtm.tasks.uncomplete"}},
        {"priority", {"priority"}, "", {"rtm.tasks.setPriority"}},
        {"everything, completion last",
         {"completion", "priority", "due", "tags", "name"},
         "COMPLETED",
         {"rtm.tasks.setName", "rtm.tasks.setTags", "rtm.tasks.setDueDate", "rtm.tasks.setPriority",
          "rtm.tasks.complete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value record = edit("Book tickets for Dec 24 concert", {"fun", "x"}, c.completion,
                            "2028-03-15 00:00:00 +0000", c.words);
        // has_due_time NO makes the due go as a date with has_due_time 0.
        record.dict()->set("has_due_time", "NO");
        record.dict()->set("task_priority", "3");
        UploadFixture f(Dict{{"300", record}});
        f.walk();
        std::vector<std::string> sent;
        for (const Call& call : f.rtm.calls)
            if (call["method"] != "rtm.timelines.create") {
                sent.push_back(call["method"]);
                // Each edit request keeps the record's own ids and list.
                EXPECT_EQ(call["task_id"], "300");
                EXPECT_EQ(call["taskseries_id"], "200");
                EXPECT_EQ(call["list_id"], "100");
                if (call["method"] == "rtm.tasks.setName") {
                    EXPECT_EQ(call["name"], "Book tickets for Dec 24 concert");
                }
                if (call["method"] == "rtm.tasks.setTags") {
                    // Tags are joined by commas: {"fun", "x"} becomes "fun,x".
                    EXPECT_EQ(call["tags"], "fun,x");
                }
                if (call["method"] == "rtm.tasks.setDueDate") {
                    EXPECT_EQ(call["due"], "2028-03-15");
                    EXPECT_EQ(call["has_due_time"], "0");
                }
                if (call["method"] == "rtm.tasks.setPriority") {
                    EXPECT_EQ(call["priority"], "3");
                }
            }
        EXPECT_EQ(sent, c.sent);
        // After success the record is OK, edited is gone, and it keeps series 200, so the edit
        // changed the task in place.
        const Value after = *f.tasks("100").get("300");
        EXPECT_EQ(after.get("task_status")->stringOr(""), "OK");
        EXPECT_EQ(after.get("edited"), nullptr);
        EXPECT_EQ(after.get("taskseries_id")->stringOr(""), "200") << "the same series";
        f.rtm.calls.clear();
        f.walk();
        EXPECT_TRUE(f.rtm.calls.empty());
    }
}

// A task moved in the calendar to another list's calendar moves at the
// service first, from the list the service has it in; the other changes
// then name its new list.
TEST(Upload, MoveGoesFirstAndWaitsWhenRefused) {
    struct Case {
        const char* what;
        const char* answer; // to rtm.tasks.moveTo; "" the usual success
        bool settled;
    };
    // Code 4010 counts as success because the task may already be in the target list; code 320
    // leaves everything pending.
    const Case cases[] = {
        {"moved", "", true},
        {"already in that list (a move whose answer was lost)",
         R"({"rsp":{"stat":"fail","err":{"code":"4010","msg":"Cannot move task."}}})", true},
        {"refused", R"({"rsp":{"stat":"fail","err":{"code":"320","msg":"list_id invalid"}}})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The record sits in Work (101), but moved_from says the service still has it in 100.
        Value moved = edit("Call Bob", {}, "", "", {"name", "list"});
        moved.dict()->set("moved_from", "100");
        UploadFixture f(Dict{}, Dict{{"300", moved}});
        f.rtm.fault = [&](const Call& call) -> std::optional<TransferResult> {
            if (call["method"] == "rtm.tasks.moveTo" && *c.answer != '\0')
                return TransferResult{true, "", 200, c.answer};
            return std::nullopt;
        };
        f.walk();
        ASSERT_GE(f.rtm.calls.size(), 2u);
        // The move is the first real request, named by its from and to lists with no list_id.
        const Call& move = f.rtm.calls[1];
        EXPECT_EQ(move["method"], "rtm.tasks.moveTo");
        EXPECT_EQ(move["from_list_id"], "100");
        EXPECT_EQ(move["to_list_id"], "101");
        EXPECT_EQ(move["list_id"], "<none>");
        EXPECT_EQ(move["task_id"], "300");
        EXPECT_EQ(move["taskseries_id"], "200");
        const Value after = *f.tasks("101").get("300");
        // A refused move stops this record: setName is not sent, and status, edited and moved_from
        // stay as seeded.
        if (!c.settled) {
            EXPECT_EQ(f.rtm.calls.size(), 2u) << "the name waits behind the move";
            EXPECT_EQ(after.get("task_status")->stringOr(""), "EDIT");
            EXPECT_EQ(*after.get("edited"), Value(Array{"name", "list"}));
            EXPECT_EQ(after.get("moved_from")->stringOr(""), "100");
            continue;
        }
        // Settled: timeline, moveTo, timeline, setName; the name goes to the new list 101, and
        // moved_from is cleared.
        ASSERT_EQ(f.rtm.calls.size(), 4u);
        EXPECT_EQ(f.rtm.calls[3]["method"], "rtm.tasks.setName");
        EXPECT_EQ(f.rtm.calls[3]["list_id"], "101");
        EXPECT_EQ(after.get("task_status")->stringOr(""), "OK");
        EXPECT_EQ(after.get("moved_from"), nullptr);
        f.rtm.calls.clear();
        f.walk();
        EXPECT_TRUE(f.rtm.calls.empty()) << "sent once";
    }
}

// Two ways a step stays pending: the record changed while its request was in flight, or the
// service refused the step.
TEST(Upload, EditStepNotTakenWaitsAndAnEditMadeMeanwhileIsKept) {
    UploadFixture f(Dict{{"300", edit("New name", {"a"}, "", "", {"name", "tags", "due"})}});
    const std::string refusal =
        R"({"rsp":{"stat":"fail","err":{"code":"340","msg":"taskseries_id/task_id invalid"}}})";
    // setName is answered normally, but only after the stored name is changed, as a user would
    // mid-request; setTags is refused.
    f.rtm.fault = [&](const Call& call) -> std::optional<TransferResult> {
        if (call["method"] == "rtm.tasks.setName")
            // The user renames the task again while the first name is on its way.
            f.database.update([](Value& root) {
                mutableValueAtPath(root, {"lists", "100", "tasks", "300"})
                    ->dict()
                    ->set("task_name", "Newer name");
                return true;
            });
        if (call["method"] == "rtm.tasks.setTags")
            return TransferResult{true, "", 200, refusal};
        return std::nullopt;
    };
    f.walk();
    // name stays because the stored name no longer matches what was sent, tags because they were
    // refused, and due because the walk never reached it.
    Value after = *f.tasks("100").get("300");
    EXPECT_EQ(after.get("task_status")->stringOr(""), "EDIT");
    EXPECT_EQ(*after.get("edited"), Value(Array{"name", "tags", "due"}))
        << "the newer name and the refused tags wait; the due was not reached";
    f.rtm.fault = nullptr;
    f.rtm.calls.clear();
    f.walk();
    // Without the fault all three steps go through in their usual order.
    ASSERT_EQ(f.rtm.methods(),
              (std::vector<std::string>{"rtm.timelines.create", "rtm.tasks.setName",
                                        "rtm.timelines.create", "rtm.tasks.setTags",
                                        "rtm.timelines.create", "rtm.tasks.setDueDate"}));
    EXPECT_EQ(f.rtm.calls[1]["name"], "Newer name");
    EXPECT_EQ(f.rtm.calls[5]["due"], "") << "no due clears it";
    after = *f.tasks("100").get("300");
    EXPECT_EQ(after.get("task_status")->stringOr(""), "OK");
    EXPECT_EQ(after.get("edited"), nullptr);
}

// An add whose answer is lost may or may not have been made: it is not sent
// again until the task download has looked for it at the service.
TEST(Upload, UnansweredAddWaitsForTheDownloadToFindIt) {
    struct Case {
        const char* what;
        bool serviceMadeIt;
    };
    // Two lists hold identical Milk adds; every add times out, so each is marked add_sent and the
    // next walk sends nothing.
    for (const Case c : {Case{"made, answer lost", true}, Case{"never made", false}}) {
        SCOPED_TRACE(c.what);
        UploadFixture f(Dict{{"uid-Milk", record("ADD", "Milk", {"shop"}, nullptr)}},
                        Dict{{"uid-Milk2", record("ADD", "Milk", {"shop"}, nullptr)}});
        f.rtm.fault = [](const Call& call) -> std::optional<TransferResult> {
            if (call["method"] == "rtm.tasks.add")
                return TransferResult{false, "Operation timed out", 0, ""};
            return std::nullopt;
        };
        f.walk();
        EXPECT_EQ(f.tasks("100").get("uid-Milk")->get("add_sent")->stringOr(""), "YES");
        f.rtm.calls.clear();
        f.walk();
        EXPECT_TRUE(f.rtm.calls.empty()) << "not sent again blindly";

        // The download: list 100 shows the task when the service made it;
        // Work's identical task (list 101) was never made.
        // The add made the task with its name alone; the tags were to follow.
        Value series = Dict{{"id", "901"},
                            {"name", "Milk"},
                            {"tags", Array{}},
                            {"modified", "2026-05-01T08:00:00Z"},
                            {"task", Dict{{"id", "902"}, {"due", ""}, {"completed", ""}}}};
        const Value inbox = Dict{
            {"id", "100"}, {"taskseries", c.serviceMadeIt ? Value(Array{series}) : Value(Array{})}};
        const Value work = Dict{{"id", "101"}};
        const Value reply = Array{inbox, work};
        // The reply is serialized and parsed again to give changesFor QVJsonNode elements: element
        // 0 is list 100, element 1 list 101.
        const QVJsonDocument read = *QVJSON().documentWithString(*JSONRepresentation(reply));
        const std::vector<const QVJsonNode*> replyLists = {&read.root().elements()[0],
                                                           &read.root().elements()[1]};
        // Adopted or cleared, the mark goes: the download must not skip it.
        const auto changes = GetTasks::changesFor(replyLists, true, *f.database.read(), 1777766400);
        // Non-empty because each case changes a record: adoption when the service made it,
        // clearing add_sent when it did not.
        EXPECT_FALSE(changes.empty());
        // A list's change is written only when apply stored or removed at least one task.
        f.database.applyChanges(changes, [](Value& root, const GetTasks::ListChanges& change) {
            const GetTasks::Outcome outcome = GetTasks::apply(change, root);
            return outcome.stored + outcome.removed > 0;
        });
        const Value tasks = f.tasks("100");
        // Made: the uid record is replaced by one keyed 902 that keeps the uid and waits with EDIT
        // for its tags, the step the lost answer never led to.
        if (c.serviceMadeIt) {
            EXPECT_EQ(tasks.get("uid-Milk"), nullptr);
            const Value* adopted = tasks.get("902");
            ASSERT_NE(adopted, nullptr);
            EXPECT_EQ(adopted->get("task_status")->stringOr(""), "EDIT");
            EXPECT_EQ(*adopted->get("edited"), Value(Array{"tags"}));
            EXPECT_EQ(adopted->get("taskseries_id")->stringOr(""), "901");
            EXPECT_EQ(adopted->get("task_uid")->stringOr(""), "uid-Milk");
            EXPECT_EQ(adopted->get("add_sent"), nullptr);
            EXPECT_EQ(tasks.dict()->size(), 1u) << "no second record of the same task";
        } else {
            ASSERT_NE(tasks.get("uid-Milk"), nullptr);
            EXPECT_EQ(tasks.get("uid-Milk")->get("add_sent"), nullptr);
        }
        f.rtm.calls.clear();
        f.rtm.fault = nullptr;
        f.walk();
        // Collects the list of each add and counts tag requests for task 902 in list 100. When
        // never made, list 100's add comes first in this fresh fixture and again gets 901 and 902,
        // since the timed-out adds used no ids.
        std::vector<std::string> lists;
        int tagged = 0;
        for (const Call& call : f.rtm.calls) {
            if (call["method"] == "rtm.tasks.add")
                lists.push_back(call["list_id"]);
            tagged += call["method"] == "rtm.tasks.setTags" && call["list_id"] == "100" &&
                      call["task_id"] == "902";
        }
        EXPECT_EQ(tagged, 1) << "the tags follow the add once";
        // Made: only Work's copy is added; never made: both lists add, Inbox first.
        const std::vector<std::string> expected = c.serviceMadeIt
                                                      ? std::vector<std::string>{"101"}
                                                      : std::vector<std::string>{"100", "101"};
        EXPECT_EQ(lists, expected);
    }
}

// A refused add leaves no add_sent mark and the record unchanged, so the next walk sends the add
// again.
TEST(Upload, RefusedAddIsSentAgainAtTheNextWalk) {
    UploadFixture f(Dict{{"uid-Milk", record("ADD", "Milk", {}, nullptr)}});
    f.rtm.fault = [](const Call& call) -> std::optional<TransferResult> {
        if (call["method"] == "rtm.tasks.add")
            return TransferResult{true, "", 200,
                                  R"({"rsp":{"stat":"fail","err":{"code":"4000","msg":"x"}}})"};
        return std::nullopt;
    };
    f.walk();
    EXPECT_EQ(f.tasks("100"), Value(Dict{{"uid-Milk", record("ADD", "Milk", {}, nullptr)}}));
    f.rtm.calls.clear();
    f.walk();
    EXPECT_EQ(f.rtm.methods().back(), "rtm.tasks.add");
}

// The due text reads back to the instant it was made from, in any zone and
// across a change of daylight-saving time.
TEST(CalendarDateTextTest, RoundTripInSeveralZones) {
    const std::time_t instants[] = {
        1774746000,             // 2026-03-29T01:00:00Z: Berlin's clocks go forward
        1774745999, 1775314800, // 2026-04-04T15:00:00Z: Lord Howe falls back half an hour
        1775318400, 1772953200, // 2026-03-08T07:00:00Z: New York springs forward
        1792530000, 0,          1893456000,
    };
    for (const char* zoneName :
         {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        ZoneScope zone(zoneName);
        for (std::time_t t : instants) {
            const std::string text = CalendarDateText::format(t);
            SCOPED_TRACE(std::string(zoneName) + " " + text);
            // Every formatted text is exactly 25 characters: date, space, time, space, and a
            // signed four-digit offset.
            EXPECT_EQ(text.size(), 25u);
            EXPECT_EQ(CalendarDateText::parse(text), t);
        }
    }
    // Around Lord Howe's fall-back the wall time 01:30 occurs twice, half an hour apart, and only
    // the offset separates them; Berlin's spring change jumps from 01:59:59 +0100 to 03:00:00
    // +0200.
    ZoneScope lordHowe("Australia/Lord_Howe");
    EXPECT_EQ(CalendarDateText::format(1775314800 - 1800), "2026-04-05 01:30:00 +1100");
    EXPECT_EQ(CalendarDateText::format(1775314800), "2026-04-05 01:30:00 +1030");
    ZoneScope berlin("Europe/Berlin");
    EXPECT_EQ(CalendarDateText::format(1774746000 - 1), "2026-03-29 01:59:59 +0100");
    EXPECT_EQ(CalendarDateText::format(1774746000), "2026-03-29 03:00:00 +0200");
}

// Each rejected text breaks the form in one way: empty, date only, ISO with T and Z, month 13,
// hour 25, offset without a sign, or trailing text.
TEST(CalendarDateTextTest, RefusesTextsThatAreNotItsForm) {
    for (const char* text : {"", "2026-05-03", "2026-05-03T00:00:00Z", "2026-13-03 00:00:00 +0000",
                             "2026-05-03 25:00:00 +0000", "2026-05-03 00:00:00 0200",
                             "2026-05-03 00:00:00 +0200 trailing"})
        EXPECT_EQ(CalendarDateText::parse(text), std::nullopt) << text;
}

} // namespace
} // namespace corvane
