/*
 * Starts a fresh rtm-sim process for each Session and drives the program's own service layer
 * (RtmService over CurlTransport) against it, checking what that simulated service sends back. The
 * checks cover the shapes of replies, the error codes of refused requests, edits and repeating
 * series, the authorization flow, fault injection, rate limiting, changes made through the admin
 * interface, saving and reloading an account, and the sim's command line. Each Session owns the
 * sim, a transport, a limiter and the token the service reads on every call. The sim's admin
 * interface sets its clock, plans faults and returns its request log, so tests can get timestamps
 * they can predict and see what the sim did.
 */
#include "service/CheckToken.h"
#include "service/CurlTransport.h"
#include "service/GetFrob.h"
#include "service/GetTimeline.h"
#include "service/MD5Gen.h"
#include "service/RtmService.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include "json/QVJSON.h"
#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sstream>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::RtmSimOptions;
using testing::RtmSimProcess;

// Three lists cover each shape a collection can take: a series with one tag, one with two tags,
// one with two tasks, a completed task, a deleted series that must not be listed, and a list with
// no series at all. The fixed "now" makes every "modified" stamp predictable, and the two tokens
// differ only in their permissions.
const char* const shapesFixture = R"({
  "now": "2024-05-10T12:00:00Z",
  "tokens": [{"token": "tok-delete", "perms": "delete"}, {"token": "tok-read", "perms": "read"}],
  "lists": [
    {"id": "10", "name": "Inbox", "taskseries": [
      {"id": "100", "name": "One tag", "tags": ["home"], "task_id": "1000",
       "due": "2024-05-03T00:00:00Z"}]},
    {"id": "20", "name": "Work", "taskseries": [
      {"id": "200", "name": "Two tags", "tags": ["a", "b"], "task_id": "2000",
       "completed": "2024-05-01T09:00:00Z"},
      {"id": "201", "name": "Two tasks", "tasks": [{"id": "2010"},
                                                  {"id": "2011", "due": "2024-06-01T00:00:00Z"}]},
      {"id": "202", "name": "Gone", "task_id": "2020", "deleted": "2024-05-02T00:00:00Z"}]},
    {"id": "30", "name": "Empty"}]
})";

// Rate limiting is off unless asked for, and the save path stays empty unless one is given.
RtmSimOptions simOptions(std::string fixture, bool rateLimit = false, std::string savePath = "") {
    RtmSimOptions options;
    options.fixture = std::move(fixture);
    options.rateLimit = rateLimit;
    options.savePath = std::move(savePath);
    return options;
}

// Short timeouts make a stalled sim fail within about a second instead of blocking a test.
// EachFaultKnob's hang case relies on this: it expects the failure after at least 900ms and before
// 4s, which fits the 1s low-speed time.
CurlTransportOptions quickTransport() {
    CurlTransportOptions options;
    options.connectTimeout = 2s;
    options.lowSpeedTime = 1s;
    return options;
}

// The agent's own service layer pointed at a fresh rtm-sim.
struct Session {
    // Members are initialised in declaration order, so sim, transport and limiter already exist
    // when service is built from them and from the sim's URLs. Moving service above them would
    // hand it unbuilt objects.
    RtmSimProcess sim;
    CurlTransport transport;
    RateLimiter limiter;
    // Matches the delete-permission token in the fixtures; tests may overwrite it, because the
    // service reads it through a callback.
    std::string token = "tok-delete";
    RtmService service;

    // The token callback captures this rather than the current value, so a test that assigns
    // s.token (as AuthorizationEndToEnd does) changes what later requests carry.
    explicit Session(RtmSimOptions options,
                     CurlTransportOptions transportOptions = quickTransport())
        : sim(std::move(options)), transport(transportOptions),
          service(transport, limiter, {sim.restUrl(), sim.authUrl()},
                  RtmService::builtInCredentials(), [this] { return token; }) {
        // Client-side throttling is switched off so tests don't wait on it;
        // RateLimitAndAnAgentThatKeepsToIt builds its own limiter when it needs one.
        limiter.setEnabled(false);
        // Discards the service's console output.
        service.setConsole([](std::string_view) {});
    }
    explicit Session(const char* fixture) : Session(simOptions(fixture)) {}

    // Goes through the service layer, which builds and signs the request itself.
    RtmReply send(const ServiceRequest& request) { return service.send(request); }
    // A request of our own making, signed with the program's secret (or not).
    RtmReply sendRaw(std::vector<RequestParameter> params, bool sign = true) {
        const ServiceCredentials creds = RtmService::builtInCredentials();
        // api_key and format are appended before sorting so that they take part in the signature
        // like every other parameter.
        params.push_back({"api_key", creds.apiKey});
        params.push_back({"format", "json"});
        // The signature covers parameters sorted by name; for example method, auth_token, api_key
        // and format sign as api_key, auth_token, format, method.
        std::sort(params.begin(), params.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        // The signing string is the shared secret followed by each name and raw value. The URL
        // carries percent-encoded values, so the sim must decode them before it checks the
        // signature.
        std::string signing = creds.sharedSecret;
        std::string url = sim.restUrl() + "?";
        for (const RequestParameter& p : params) {
            signing += p.name + p.value;
            // Every parameter ends with '&', so an unsigned URL ends in a bare '&' and a signed
            // one ends with api_sig.
            url += p.name + "=" + ServiceRequest::percentEncode(p.value) + "&";
        }
        if (sign)
            url += "api_sig=" + MD5Gen::returnMD5Hash(signing);
        const TransferResult r = transport.get(url);
        // A transfer that failed becomes a transport failure. Otherwise the body is parsed
        // together with its HTTP status, so HTTP errors still reach RtmReply.
        return r.ok ? RtmReply::fromBody(r.httpStatus, r.body)
                    : RtmReply::transportFailure(r.failure);
    }
    // Requests a fresh timeline for the current token. If that fails it yields "none" rather than
    // an empty string, so the request that follows still carries a timeline parameter.
    std::string timeline() { return GetTimeline(service).getTL(token).value_or("none"); }
};

// A copy: the reply keeps its document as read.
Value at(const RtmReply& reply, std::string_view path) {
    // A path that isn't present yields a default Value, so a comparison against it fails as an
    // ordinary mismatch.
    const QVJsonNode* v = reply.at(path);
    return v != nullptr ? v->toValue() : Value();
}

// Reports "<missing>" and "<not a string>" separately, so a failed comparison against "" shows
// whether the field was absent, not a string, or simply empty.
std::string text(const Value& v, std::string_view key) {
    const Value* field = v.get(key);
    return field != nullptr ? std::string(field->stringOr("<not a string>")) : "<missing>";
}

// Every scalar the service sends is a string.
bool onlyStrings(const Value& v) {
    // Arrays and dicts are checked member by member, so an empty collection counts as all strings.
    // Any other scalar (number, bool, null) fails.
    if (const Array* a = v.array())
        return std::all_of(a->begin(), a->end(), onlyStrings);
    if (const Dict* d = v.dict())
        return std::all_of(d->begin(), d->end(),
                           [](const Member& m) { return onlyStrings(m.value); });
    return v.isString();
}

// One series is sent as an object, two as an array, and an empty collection as an empty array.
// Tags are wrapped in a "tag" member.
TEST(RtmSim, TaskListHasTheServiceShapes) {
    Session s(shapesFixture);
    ASSERT_TRUE(s.sim.running()) << s.sim.startError();
    // Uses the delete-permission token set in Session.
    const RtmReply reply = s.send(ServiceRequest::getTasks(s.token));
    ASSERT_TRUE(reply.isOk());
    EXPECT_TRUE(onlyStrings(reply.document()->toValue()));
    const Value listsValue = at(reply, "rsp.tasks.list");
    const Array& lists = *listsValue.array();
    // All three lists, including the empty one, are listed.
    ASSERT_EQ(lists.size(), 3u);

    const Value& one = *lists[0].get("taskseries"); // one series: an object
    ASSERT_TRUE(one.isDict());
    // A single tag folds to a plain string under "tag", not a one-element array.
    EXPECT_EQ(*one.get("tags"), Value(Dict{{"tag", "home"}}));
    EXPECT_TRUE(one.get("task")->isDict());
    EXPECT_EQ(text(*one.get("task"), "due"), "2024-05-03T00:00:00Z");
    // A task that isn't completed has "completed" as an empty string rather than leaving the field
    // out.
    EXPECT_EQ(text(*one.get("task"), "completed"), "");
    // Notes and participants with no entries still appear, as empty arrays.
    EXPECT_EQ(*one.get("notes"), Value(Array{}));
    EXPECT_EQ(*one.get("participants"), Value(Array{}));

    const Array& work = *lists[1].get("taskseries")->array(); // the deleted one is gone
    ASSERT_EQ(work.size(), 2u);
    // Two tags fold to an array under "tag".
    EXPECT_EQ(*work[0].get("tags"), Value(Dict{{"tag", Array{"a", "b"}}}));
    EXPECT_EQ(text(*work[0].get("task"), "completed"), "2024-05-01T09:00:00Z");
    // A series without tags has tags as an empty array, not an object.
    EXPECT_EQ(*work[1].get("tags"), Value(Array{}));
    ASSERT_TRUE(work[1].get("task")->isArray());
    EXPECT_EQ(work[1].get("task")->array()->size(), 2u);
    // The first of the two tasks has no due date in the fixture, so "due" is sent as an empty
    // string.
    EXPECT_EQ(text((*work[1].get("task")->array())[0], "due"), "");

    EXPECT_EQ(text(lists[2], "id"), "30");
    // A list with no series has no "taskseries" member at all, unlike tags and notes, which become
    // empty arrays.
    EXPECT_EQ(lists[2].get("taskseries"), nullptr);
}

// Lists follow the same folding rule: three lists come back as an array, a single list as an
// object, and a single list in the task list is also an object.
TEST(RtmSim, ListsFoldLikeEverythingElse) {
    Session several(shapesFixture);
    const RtmReply all = several.send(ServiceRequest::getLists(several.token));
    ASSERT_TRUE(at(all, "rsp.lists.list").isArray());
    // Index 1 is the second list of shapesFixture.
    EXPECT_EQ(text((*at(all, "rsp.lists.list").array())[1], "name"), "Work");
    EXPECT_TRUE(onlyStrings(all.document()->toValue()));

    // A fixture with one token and one list that has no series.
    Session single(
        R"({"tokens": [{"token": "tok-delete"}], "lists": [{"id": "7", "name": "Only"}]})");
    const RtmReply one = single.send(ServiceRequest::getLists(single.token));
    EXPECT_EQ(text(at(one, "rsp.lists.list"), "name"), "Only");
    // Even with no series, the lone list in the task list folds to a dict.
    EXPECT_TRUE(at(single.send(ServiceRequest::getTasks(single.token)), "rsp.tasks.list").isDict());
}

// Every refused request must carry the service's code, its exact message, and stat "fail".
// Afterwards the account must still be at its starting revision.
TEST(RtmSim, RefusesWithTheServiceCodes) {
    Session s(shapesFixture);
    const ServiceCredentials real = RtmService::builtInCredentials();
    // Builds a second service that shares the Session's transport and limiter but signs with the
    // given credentials. The token is passed to getLists directly, so its empty token callback is
    // not relied on.
    auto withCredentials = [&](ServiceCredentials creds) {
        RtmService other(s.transport, s.limiter, {s.sim.restUrl(), s.sim.authUrl()}, creds, {});
        return other.send(ServiceRequest::getLists("tok-delete"));
    };
    // Timelines and the frob are obtained before any case runs, so the code 99 case gets past the
    // timeline check with a timeline made for tok-read and fails only on permissions.
    const std::string readTimeline = GetTimeline(s.service).getTL("tok-read").value_or("");
    const std::string timeline = s.timeline();
    // The frob is never approved on the auth page, so exchanging it for a token must fail with
    // 101.
    const std::string frob = GetFrob(s.service).getFrob().value_or("");
    struct Case {
        const char* code;
        const char* message;
        std::function<RtmReply()> request;
    };
    const std::vector<Case> cases = {
        {"96", "Invalid signature",
         [&] {
             // The right API key with a different shared secret makes the signature wrong.
             return withCredentials({real.apiKey, "0000000000000000"});
         }},
        {"97", "Missing signature",
         [&] {
             // Passing sign = false leaves out api_sig entirely.
             return s.sendRaw({{"method", "rtm.lists.getList"}, {"auth_token", s.token}}, false);
         }},
        {"98", "Login failed / Invalid auth token",
         [&] { return s.send(ServiceRequest::getLists("not-a-token")); }},
        {"99", "Insufficient permissions",
         [&] { return s.send(ServiceRequest::addTask("tok-read", "10", "x", readTimeline)); }},
        {"100", "Invalid API Key",
         [&] {
             // A key the sim does not know, signed with the real secret, so only the key check
             // fails.
             return withCredentials({"ffffffffffffffffffffffffffffffff", real.sharedSecret});
         }},
        {"101", "Invalid frob - did you authenticate?",
         [&] { return s.send(ServiceRequest::getToken(frob)); }},
        {"101", "Invalid frob - did you authenticate?",
         [&] { return s.send(ServiceRequest::getToken("no-such-frob")); }},
        {"112", "Method \"rtm.tasks.fly\" not found",
         [&] {
             // A correctly signed call to a method the sim does not implement.
             return s.sendRaw({{"method", "rtm.tasks.fly"}, {"auth_token", s.token}});
         }},
        {"300", "Timeline invalid or not provided",
         [&] { return s.send(ServiceRequest::addTask(s.token, "10", "x", "12345")); }},
        {"320", "list_id invalid or not provided",
         [&] { return s.send(ServiceRequest::addTask(s.token, "999", "x", timeline)); }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] {
             // Series 100 exists in list 10, but it has no task 999.
             return s.send(ServiceRequest::completeTask(s.token, {"10", "100", "999"}, timeline));
         }},
        {"4000", "Task name provided is invalid.",
         [&] { return s.send(ServiceRequest::addTask(s.token, "10", "  ", timeline)); }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] { // the series lives in another list
             // Series 100 belongs to list 10, so naming list 20 refuses it.
             return s.send(ServiceRequest::deleteTask(s.token, {"20", "100", "1000"}, timeline));
         }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] { // deleted already
             // Series 202 is deleted in the fixture, and deleted series can't be changed.
             return s.send(ServiceRequest::completeTask(s.token, {"20", "202", "2020"}, timeline));
         }},
    };
    // ASSERT stops at the first case that came back without a service error, and reports its code.
    for (const Case& c : cases) {
        const RtmReply reply = c.request();
        ASSERT_TRUE(reply.serviceError()) << c.code;
        EXPECT_EQ(reply.serviceError()->code, c.code);
        EXPECT_EQ(reply.serviceError()->message, c.message);
        EXPECT_EQ(at(reply, "rsp.stat"), Value("fail"));
    }
    // Nothing was changed by any of them.
    EXPECT_EQ(at(s.send(ServiceRequest::getTasks(s.token)), "rsp.tasks.rev"), Value("1"));
}

TEST(RtmSim, AddCompleteDeleteAsTheServiceDoes) {
    Session s(shapesFixture);
    // The agent's way: the name as written, then tags and due of their own.
    const RtmReply added = s.send(ServiceRequest::addTask(s.token, "10", "Call Bob", s.timeline()));
    ASSERT_TRUE(added.isOk());
    const Value& series = at(added, "rsp.list.taskseries");
    EXPECT_EQ(added.stringAt("rsp.list.taskseries.name"), "Call Bob");
    // The clock is still at the fixture's "now", so the new series is stamped with it.
    EXPECT_EQ(text(series, "modified"), "2024-05-10T12:00:00Z");
    // The ids come from the add reply, so every later call targets the new series and its single
    // task.
    const TaskIds ids{"10", text(series, "id"), text(*series.get("task"), "id")};
    const RtmReply tagged =
        s.send(ServiceRequest::setTags(s.token, ids, {"home", "work"}, s.timeline()));
    ASSERT_TRUE(tagged.isOk());
    // Two tags fold to an array.
    EXPECT_EQ(at(tagged, "rsp.list.taskseries.tags"), Value(Dict{{"tag", Array{"home", "work"}}}));
    const RtmReply dated =
        s.send(ServiceRequest::setDueDate(s.token, ids, "2025-05-03", false, s.timeline()));
    EXPECT_EQ(dated.stringAt("rsp.list.taskseries.task.due"), "2025-05-03T00:00:00Z");
    EXPECT_EQ(dated.stringAt("rsp.list.taskseries.task.has_due_time"), "0");
    const RtmReply timed = s.send(
        ServiceRequest::setDueDate(s.token, ids, "2025-05-03T16:30:00Z", true, s.timeline()));
    EXPECT_EQ(timed.stringAt("rsp.list.taskseries.task.due"), "2025-05-03T16:30:00Z");
    EXPECT_EQ(timed.stringAt("rsp.list.taskseries.task.has_due_time"), "1");
    const RtmReply prioritised =
        s.send(ServiceRequest::setPriority(s.token, ids, "1", s.timeline()));
    EXPECT_EQ(prioritised.stringAt("rsp.list.taskseries.task.priority"), "1");
    const RtmReply unprioritised =
        s.send(ServiceRequest::setPriority(s.token, ids, "N", s.timeline()));
    EXPECT_EQ(unprioritised.stringAt("rsp.list.taskseries.task.priority"), "N");
    EXPECT_EQ(s.send(ServiceRequest::getSettings(s.token)).stringAt("rsp.settings.timezone"),
              "UTC");
    const RtmReply renamed =
        s.send(ServiceRequest::setName(s.token, ids, "Call Bob #1 !2", s.timeline()));
    EXPECT_EQ(renamed.stringAt("rsp.list.taskseries.name"), "Call Bob #1 !2");
    EXPECT_EQ(renamed.stringAt("rsp.list.taskseries.id"), ids.taskSeriesId);
    // Puts the name back so the checks after completing and deleting can compare against "Call
    // Bob".
    ASSERT_TRUE(s.send(ServiceRequest::setName(s.token, ids, "Call Bob", s.timeline())).isOk());

    // Moving the sim's clock makes the completion stamp differ from the creation stamp.
    ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", "2024-05-11T08:30:00Z"}}));
    const RtmReply completed = s.send(ServiceRequest::completeTask(s.token, ids, s.timeline()));
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.task.completed"), "2024-05-11T08:30:00Z");
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.modified"), "2024-05-11T08:30:00Z");
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.name"), "Call Bob");
    // Completed tasks stay in the task list.
    const RtmReply afterComplete = s.send(ServiceRequest::getTasks(s.token));
    // The Inbox now holds the original series and the completed one, so its taskseries has become
    // an array.
    EXPECT_TRUE(at(afterComplete, "rsp.tasks.list").array()->at(0).get("taskseries")->isArray());

    ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", "2024-05-12T08:30:00Z"}}));
    const RtmReply deleted = s.send(ServiceRequest::deleteTask(s.token, ids, s.timeline()));
    EXPECT_EQ(deleted.stringAt("rsp.list.taskseries.task.deleted"), "2024-05-12T08:30:00Z");
    EXPECT_EQ(deleted.stringAt("rsp.list.taskseries.name"), "Call Bob");
    const RtmReply afterDelete = s.send(ServiceRequest::getTasks(s.token));
    // After the delete the Inbox holds only series 100 again, folded back to an object, so deleted
    // series drop out of the task list.
    EXPECT_EQ(text(*at(afterDelete, "rsp.tasks.list").array()->at(0).get("taskseries"), "id"),
              "100");
}

TEST(RtmSim, NamesArriveIntactAndSmartAddOnlyForParseOne) {
    Session s(shapesFixture);
    // Each name contains characters that would break a query string unless percent-encoded: &, =,
    // a would-be extra list_id parameter, non-ASCII UTF-8, + and %.
    for (const std::string name :
         {"Milk & eggs", "a=b", "x&list_id=20", "Caf\xc3\xa9 cr\xc3\xa8me", "1+1 / 2 = 100%"}) {
        const RtmReply added = s.send(ServiceRequest::addTask(s.token, "10", name, s.timeline()));
        ASSERT_TRUE(added.isOk()) << name;
        EXPECT_EQ(added.stringAt("rsp.list.taskseries.name"), name);
        // If "x&list_id=20" had not been encoded, the task could land in list 20; list 10 shows it
        // didn't.
        EXPECT_EQ(added.stringAt("rsp.list.id"), "10");
    }
    // parse="yes" is not the value that turns on Smart Add, so the name stays whole and no due
    // date is taken from it.
    const RtmReply notParsed = s.sendRaw({{"method", "rtm.tasks.add"},
                                          {"auth_token", s.token},
                                          {"list_id", "10"},
                                          {"name", "Call Bob May 03 #home"},
                                          {"parse", "yes"},
                                          {"timeline", s.timeline()}});
    EXPECT_EQ(notParsed.stringAt("rsp.list.taskseries.name"), "Call Bob May 03 #home");
    EXPECT_EQ(notParsed.stringAt("rsp.list.taskseries.task.due"), "");
}

// An account in Berlin with one series carrying what an edit must keep: a
// note, a priority, tags, and a second list to move it to.
const char* const editFixture = R"({
  "now": "2027-01-10T12:00:00Z",
  "settings": {"timezone": "Europe/Berlin"},
  "tokens": [{"token": "tok-delete", "perms": "delete"}, {"token": "tok-read", "perms": "read"}],
  "lists": [
    {"id": "10", "name": "Inbox", "taskseries": [
      {"id": "100", "name": "Review pull request", "tags": ["code"], "task_id": "1000",
       "priority": "1", "due": "2027-01-11T23:00:00Z",
       "notes": [{"id": "500", "title": "Where", "text": "Branch fidelity"}]},
      {"id": "101", "name": "Other", "task_id": "1010"}]},
    {"id": "20", "name": "Work"}]
})";

// A write method on a task of the account, signed, with a fresh timeline.
RtmReply change(Session& s, const std::string& method, std::vector<RequestParameter> params,
                bool withTimeline = true) {
    // sendRaw sorts the parameters, so appending method, token and timeline after the caller's
    // parameters does not change the signature.
    params.push_back({"method", method});
    params.push_back({"auth_token", s.token});
    if (withTimeline)
        params.push_back({"timeline", s.timeline()});
    return s.sendRaw(std::move(params));
}

// Puts the ids of series 100 and task 1000 in list 10 in front of any extra parameters.
std::vector<RequestParameter> task100(std::vector<RequestParameter> more = {}) {
    more.insert(more.begin(), {{"list_id", "10"}, {"taskseries_id", "100"}, {"task_id", "1000"}});
    return more;
}

// All cases edit the same series in turn, so each expectation depends on the state the earlier
// cases left.
TEST(RtmSim, EditsChangeTheSeriesInPlace) {
    Session s(editFixture);
    ASSERT_TRUE(s.sim.running()) << s.sim.startError();
    struct Case {
        const char* method;
        std::vector<RequestParameter> params;
        std::vector<std::pair<const char*, Value>> expected; // under rsp.list.taskseries
    };
    const Case cases[] = {
        {"rtm.tasks.setName",
         {{"name", "Review pull request #42"}},
         {{"name", "Review pull request #42"}}},
        {"rtm.tasks.setName", {{"name", "Email bob @ work"}}, {{"name", "Email bob @ work"}}},
        {"rtm.tasks.setTags", {{"tags", " b, a,,b "}}, {{"tags", Dict{{"tag", Array{"b", "a"}}}}}},
        {"rtm.tasks.addTags", {{"tags", "a,c"}}, {{"tags", Dict{{"tag", Array{"b", "a", "c"}}}}}},
        {"rtm.tasks.removeTags", {{"tags", "b,a"}}, {{"tags", Dict{{"tag", "c"}}}}},
        {"rtm.tasks.setTags", {{"tags", ""}}, {{"tags", Array{}}}},
        {"rtm.tasks.setPriority", {{"priority", "2"}}, {{"task.priority", "2"}}},
        {"rtm.tasks.setPriority", {{"priority", "7"}}, {{"task.priority", "N"}}},
        // A date: midnight of the user's day in Berlin, without a time.
        {"rtm.tasks.setDueDate",
         {{"due", "2028-03-15"}, {"has_due_time", "0"}},
         {{"task.due", "2028-03-14T23:00:00Z"}, {"task.has_due_time", "0"}}},
        {"rtm.tasks.setDueDate",
         {{"due", "2028-03-15T16:30:00Z"}, {"has_due_time", "1"}},
         {{"task.due", "2028-03-15T16:30:00Z"}, {"task.has_due_time", "1"}}},
        {"rtm.tasks.setDueDate",
         {{"due", "2028-07-15T17:30:00+02:00"}, {"has_due_time", "1"}},
         {{"task.due", "2028-07-15T15:30:00Z"}, {"task.has_due_time", "1"}}},
        {"rtm.tasks.setDueDate",
         {{"due", "2028-07-15T17:30:00"}, {"has_due_time", "1"}},
         {{"task.due", "2028-07-15T15:30:00Z"}, {"task.has_due_time", "1"}}},
        // Without has_due_time, a time names the user's day (23:30 UTC is the next day).
        {"rtm.tasks.setDueDate",
         {{"due", "2025-03-15T23:30:00Z"}},
         {{"task.due", "2025-03-15T23:00:00Z"}, {"task.has_due_time", "0"}}},
        {"rtm.tasks.setDueDate",
         {{"due", "Mar 15"}, {"parse", "1"}},
         {{"task.due", "2027-03-14T23:00:00Z"}, {"task.has_due_time", "0"}}},
        // Not understood: the due stays as it was.
        {"rtm.tasks.setDueDate",
         {{"due", "Mar 15"}},
         {{"task.due", "2027-03-14T23:00:00Z"}, {"modified", "2027-01-10T12:13:00Z"}}},
        {"rtm.tasks.setDueDate", {}, {{"task.due", ""}, {"task.has_due_time", "0"}}},
        {"rtm.tasks.complete", {}, {{"task.completed", "2027-01-10T12:16:00Z"}}},
        {"rtm.tasks.uncomplete", {}, {{"task.completed", ""}}},
    };
    // The minute counter follows the case index; with eighteen cases it stays below 60, so the
    // clock string is always a valid time.
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " +
                     (c.params.empty() ? "" : c.params.front().value));
        // Each change a minute later, so that "modified" shows which changed the series.
        const std::string now = "2027-01-10T12:" + std::string(minute < 10 ? "0" : "") +
                                std::to_string(minute) + ":00Z";
        ++minute;
        ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", now}}));
        const RtmReply reply = change(s, c.method, task100(c.params));
        ASSERT_TRUE(reply.isOk()) << (reply.serviceError() ? reply.serviceError()->message : "");
        // Each of these edits is reported as undoable.
        EXPECT_EQ(reply.stringAt("rsp.transaction.undoable"), "1");
        EXPECT_EQ(reply.stringAt("rsp.list.id"), "10");
        EXPECT_EQ(reply.stringAt("rsp.list.taskseries.id"), "100");
        EXPECT_EQ(reply.stringAt("rsp.list.taskseries.task.id"), "1000");
        // The fixture's note must survive every edit; its text sits under "$t".
        EXPECT_EQ(reply.stringAt("rsp.list.taskseries.notes.note.$t"), "Branch fidelity");
        bool modifiedChecked = false;
        for (const auto& [path, value] : c.expected) {
            EXPECT_EQ(at(reply, std::string("rsp.list.taskseries.") + path), value) << path;
            // A case that lists "modified" itself replaces the default expectation that the series
            // was stamped with this case's clock.
            modifiedChecked |= std::string_view(path) == "modified";
        }
        if (!modifiedChecked) {
            EXPECT_EQ(reply.stringAt("rsp.list.taskseries.modified"), now);
        }
    }
    // Every edit kept the series, its note and its place; nothing was added.
    const RtmReply tasks = s.send(ServiceRequest::getTasks(s.token));
    const Value inbox = at(tasks, "rsp.tasks.list").array()->at(0);
    // Still two series in the Inbox: no edit made a copy or a new series.
    ASSERT_EQ(inbox.get("taskseries")->array()->size(), 2u);
    const Value& series = inbox.get("taskseries")->array()->at(0);
    // The final state comes from the last case of each kind: the second setName, the empty
    // setTags, and priority "7" read back as "N".
    EXPECT_EQ(text(series, "name"), "Email bob @ work");
    EXPECT_EQ(*series.get("tags"), Value(Array{}));
    EXPECT_EQ(text(*series.get("task"), "priority"), "N");
    // The log says why the due stayed.
    bool remarked = false;
    // The admin request log records a result for each request, and the not-understood due shows up
    // there with its own wording.
    for (const Value& entry : s.sim.admin().requests())
        remarked |= text(entry, "result") == "ok (due not understood)";
    EXPECT_TRUE(remarked);
}

TEST(RtmSim, MovesANoteAndTheirErrors) {
    Session s(editFixture);
    // Moving keeps the series id and its priority.
    const RtmReply moved = change(s, "rtm.tasks.moveTo",
                                  {{"from_list_id", "10"},
                                   {"to_list_id", "20"},
                                   {"taskseries_id", "100"},
                                   {"task_id", "1000"}});
    ASSERT_TRUE(moved.isOk());
    EXPECT_EQ(moved.stringAt("rsp.list.id"), "20");
    EXPECT_EQ(moved.stringAt("rsp.list.taskseries.id"), "100");
    EXPECT_EQ(moved.stringAt("rsp.list.taskseries.task.priority"), "1");
    // After the move the note must name list 20, where the series now lives.
    const RtmReply noted = change(s, "rtm.tasks.notes.add",
                                  {{"list_id", "20"},
                                   {"taskseries_id", "100"},
                                   {"task_id", "1000"},
                                   {"note_title", "Second"},
                                   {"note_text", "Line one\nLine two"}});
    ASSERT_TRUE(noted.isOk());
    EXPECT_EQ(noted.stringAt("rsp.note.title"), "Second");
    // The note's text keeps its line break.
    EXPECT_EQ(noted.stringAt("rsp.note.$t"), "Line one\nLine two");
    EXPECT_EQ(noted.stringAt("rsp.transaction.undoable"), "1");
    const RtmReply tasks = s.send(ServiceRequest::getTasks(s.token));
    const Value lists = at(tasks, "rsp.tasks.list");
    // The Inbox is left with series 101 alone, folded to an object.
    EXPECT_EQ(text(*lists.array()->at(0).get("taskseries"), "id"), "101"); // gone from Inbox
    const Value& series = *lists.array()->at(1).get("taskseries");
    EXPECT_EQ(text(series, "id"), "100");
    // Two notes fold to an array, the fixture's note first and the new one last, carrying the id
    // the add reply gave.
    const Array& notes = *series.get("notes")->get("note")->array();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(text(notes[0], "title"), "Where");
    EXPECT_EQ(text(notes[1], "id"), noted.stringAt("rsp.note.id"));
}

// The case's own auth_token is used when it gives one; otherwise the Session's token is added.
// withTimeline false lets a case send its own timeline or none at all.
TEST(RtmSim, EditsRefusedWithTheServiceCodes) {
    Session s(editFixture);
    const std::string readTimeline = GetTimeline(s.service).getTL("tok-read").value_or("");
    struct Case {
        const char* code;
        const char* message;
        const char* method;
        std::vector<RequestParameter> params;
        bool withTimeline = true;
    };
    const std::vector<Case> cases = {
        {"4000", "Task name provided is invalid.", "rtm.tasks.setName", task100({{"name", ""}})},
        {"4000", "Task name provided is invalid.", "rtm.tasks.setName", task100({{"name", " \t"}})},
        {"4010",
         "Cannot move task.",
         "rtm.tasks.moveTo",
         {{"from_list_id", "10"},
          {"to_list_id", "10"},
          {"taskseries_id", "100"},
          {"task_id", "1000"}}},
        {"320",
         "list_id invalid or not provided",
         "rtm.tasks.moveTo",
         {{"from_list_id", "10"},
          {"to_list_id", "99"},
          {"taskseries_id", "100"},
          {"task_id", "1000"}}},
        {"320",
         "list_id invalid or not provided",
         "rtm.tasks.moveTo",
         {{"to_list_id", "20"}, {"taskseries_id", "100"}, {"task_id", "1000"}}},
        {"340",
         "taskseries_id/task_id invalid or not provided",
         "rtm.tasks.moveTo",
         {{"from_list_id", "20"},
          {"to_list_id", "10"},
          {"taskseries_id", "100"},
          {"task_id", "1000"}}},
        {"340",
         "taskseries_id/task_id invalid or not provided",
         "rtm.tasks.setName",
         {{"list_id", "10"}, {"taskseries_id", "100"}, {"task_id", "1010"}, {"name", "x"}}},
        {"340",
         "taskseries_id/task_id invalid or not provided",
         "rtm.tasks.notes.add",
         {{"list_id", "10"}, {"taskseries_id", "999"}, {"task_id", "1000"}, {"note_text", "x"}}},
        {"320",
         "list_id invalid or not provided",
         "rtm.tasks.setPriority",
         {{"list_id", "99"}, {"taskseries_id", "100"}, {"task_id", "1000"}, {"priority", "1"}}},
        {"300", "Timeline invalid or not provided", "rtm.tasks.setTags", task100({{"tags", "x"}}),
         false},
        {"300", "Timeline invalid or not provided", "rtm.tasks.uncomplete",
         task100({{"timeline", "777777"}}), false},
        {"99", "Insufficient permissions", "rtm.tasks.setDueDate",
         task100({{"auth_token", "tok-read"}, {"timeline", readTimeline}, {"due", "2028-03-15"}}),
         false},
        {"98",
         "Login failed / Invalid auth token",
         "rtm.settings.getList",
         {{"auth_token", "nobody"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.code);
        std::vector<RequestParameter> params = c.params;
        params.push_back({"method", c.method});
        // Adds the Session's token only when the case did not set one, so the request never
        // carries two auth_token parameters.
        if (std::none_of(params.begin(), params.end(),
                         [](const RequestParameter& p) { return p.name == "auth_token"; }))
            params.push_back({"auth_token", s.token});
        if (c.withTimeline)
            params.push_back({"timeline", s.timeline()});
        const RtmReply reply = s.sendRaw(params);
        ASSERT_TRUE(reply.serviceError());
        EXPECT_EQ(reply.serviceError()->code, c.code);
        EXPECT_EQ(reply.serviceError()->message, c.message);
    }
    // Revision "1" is the starting one, so none of the refused edits changed the account.
    EXPECT_EQ(at(s.send(ServiceRequest::getTasks(s.token)), "rsp.tasks.rev"), Value("1"));
}

// Repeating series at the service: "every" adds the next task to the series,
// "after" starts a new series; dates are the user's, across summer time.
TEST(RtmSim, CompletingARepeatingTaskMakesTheNextOne) {
    // Four repeating series: weekly on Monday (every), daily at a time of day, every four weeks
    // counted from completion (after), and a rule with COUNT=1. A plain rrule string is accepted
    // in place of the object form.
    Session s(R"({
      "now": "2024-03-27T08:00:00Z",
      "settings": {"timezone": "Europe/Berlin"},
      "tokens": [{"token": "tok-delete"}],
      "lists": [{"id": "10", "name": "Inbox", "taskseries": [
        {"id": "100", "name": "Water plants", "task_id": "1000", "due": "2024-03-24T23:00:00Z",
         "rrule": {"every": "1", "$t": "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO"}, "priority": "2"},
        {"id": "101", "name": "Standup", "task_id": "1010", "due": "2024-03-30T08:00:00Z",
         "has_due_time": "1", "rrule": "FREQ=DAILY;INTERVAL=1"},
        {"id": "102", "name": "Haircut", "task_id": "1020", "due": "2024-03-19T23:00:00Z",
         "rrule": {"every": "0", "$t": "FREQ=WEEKLY;INTERVAL=4"}},
        {"id": "103", "name": "Twice only", "task_id": "1030", "due": "2024-03-24T23:00:00Z",
         "rrule": "FREQ=WEEKLY;COUNT=1"}]}]})");
    ASSERT_TRUE(s.sim.running()) << s.sim.startError();
    // Completes one task in the Inbox, using a signed request with a fresh timeline.
    auto complete = [&](const char* series, const std::string& task) {
        return change(s, "rtm.tasks.complete",
                      {{"list_id", "10"}, {"taskseries_id", series}, {"task_id", task}});
    };
    // Monday 25 March in winter time, the next Monday in summer time.
    const RtmReply weekly = complete("100", "1000");
    // The next task is added to the same series, so the series now holds two tasks.
    ASSERT_TRUE(at(weekly, "rsp.list.taskseries.task").isArray());
    const Array tasks = *at(weekly, "rsp.list.taskseries.task").array();
    ASSERT_EQ(tasks.size(), 2u);
    // Stamped with the fixture's clock, Wednesday 27 March.
    EXPECT_EQ(text(tasks[0], "completed"), "2024-03-27T08:00:00Z");
    // The next Monday, 1 April, starts at 22:00 UTC on 31 March, because Berlin has moved to
    // UTC+2.
    EXPECT_EQ(text(tasks[1], "due"), "2024-03-31T22:00:00Z");
    EXPECT_EQ(text(tasks[1], "completed"), "");
    // The new task copies the priority of the one completed.
    EXPECT_EQ(text(tasks[1], "priority"), "2");
    EXPECT_EQ(weekly.stringAt("rsp.list.taskseries.rrule.$t"), "FREQ=WEEKLY;INTERVAL=1;BYDAY=MO");
    EXPECT_EQ(weekly.stringAt("rsp.list.taskseries.rrule.every"), "1");
    // Completing it again makes nothing new.
    EXPECT_TRUE(complete("100", "1000").isOk());
    // Completing the new task moves on one more Monday: 8 April in Berlin is 22:00 UTC on the 7th.
    const RtmReply next = complete("100", text(tasks[1], "id"));
    EXPECT_EQ(text(at(next, "rsp.list.taskseries.task").array()->at(1), "due"),
              "2024-04-07T22:00:00Z");

    // 09:00 in Berlin each day: 08:00 UTC, then 07:00 UTC from 31 March.
    const RtmReply daily = complete("101", "1010");
    // The original was due on 30 March, so the next is due 31 March, the first day of summer time.
    EXPECT_EQ(text(at(daily, "rsp.list.taskseries.task").array()->at(1), "due"),
              "2024-03-31T07:00:00Z");
    EXPECT_EQ(text(at(daily, "rsp.list.taskseries.task").array()->at(1), "has_due_time"), "1");

    // "after": four weeks from the day it was done, in a series of its own.
    const RtmReply after = complete("102", "1020");
    // The "after" rule leaves this series with its single completed task and starts the next
    // occurrence elsewhere.
    EXPECT_TRUE(at(after, "rsp.list.taskseries.task").isDict());
    // A rule that has run out makes nothing.
    EXPECT_TRUE(at(complete("103", "1030"), "rsp.list.taskseries.task").isDict());

    const RtmReply all = s.send(ServiceRequest::getTasks(s.token));
    // The account has only the Inbox, so this path reaches its series directly. The fifth series
    // is the Haircut series made by the "after" rule.
    const Array series = *at(all, "rsp.tasks.list.taskseries").array();
    ASSERT_EQ(series.size(), 5u);
    // The weekly series holds the original task and the two made by completing.
    EXPECT_EQ(series[0].get("task")->array()->size(), 3u);
    // The Haircut original and the COUNT=1 series each still hold one task, folded to an object.
    EXPECT_EQ(series[2].get("task")->array(), nullptr);
    EXPECT_EQ(series[3].get("task")->array(), nullptr);
    const Value& haircut = series[4];
    EXPECT_EQ(text(haircut, "name"), "Haircut");
    EXPECT_NE(text(haircut, "id"), "102");
    // Four weeks from completion on 27 March is 24 April, midnight in Berlin: 22:00 UTC on the
    // 23rd.
    EXPECT_EQ(text(*haircut.get("task"), "due"), "2024-04-23T22:00:00Z");
    // The new series keeps the "after" kind of the rule.
    EXPECT_EQ(text(*haircut.get("rrule"), "every"), "0");
}

TEST(RtmSim, SettingsGiveTheUsersZone) {
    Session s(editFixture);
    // No timeline is sent, since settings.getList only reads.
    const RtmReply settings = change(s, "rtm.settings.getList", {}, false);
    ASSERT_TRUE(settings.isOk());
    EXPECT_EQ(settings.stringAt("rsp.settings.timezone"), "Europe/Berlin");
    // stringAt yields an optional; each of these settings only has to be present.
    for (const char* key : {"dateformat", "timeformat", "defaultlist", "language"})
        EXPECT_TRUE(settings.stringAt(std::string("rsp.settings.") + key)) << key;
    // Dates of Smart Add fall on the user's day in the user's zone.
    ASSERT_TRUE(s.sim.admin().post("settings", Dict{{"timezone", "Pacific/Kiritimati"}}));
    EXPECT_EQ(change(s, "rtm.settings.getList", {}, false).stringAt("rsp.settings.timezone"),
              "Pacific/Kiritimati");
    ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", "2027-01-10T12:00:00Z"}}));
    // Smart Add with parse=1 reads "Jan 11" as a due date.
    const RtmReply added = change(
        s, "rtm.tasks.add", {{"list_id", "10"}, {"name", "Party Jan 11 #fun"}, {"parse", "1"}});
    // 12:00 UTC is already 02:00 on 11 January at UTC+14: "Jan 11" is today there.
    EXPECT_EQ(added.stringAt("rsp.list.taskseries.task.due"), "2027-01-10T10:00:00Z");
    // Adding a task is reported as not undoable, unlike the edits earlier.
    EXPECT_EQ(added.stringAt("rsp.transaction.undoable"), "0");

    // A fixture without settings gets UTC, and a list without an id is still accepted.
    Session plain(R"({"tokens": [{"token": "tok-delete"}], "lists": [{"name": "Inbox"}]})");
    EXPECT_EQ(change(plain, "rtm.settings.getList", {}, false).stringAt("rsp.settings.timezone"),
              "UTC");
}

// Zero, one and two of each: notes fold like every other collection, and
// "rrule" is there only on a repeating series.
TEST(RtmSim, NotesAndRepeatsFoldAsTheServiceDoes) {
    // Series 100 has no notes and no rule, 101 has one note, and 102 has two notes without ids and
    // a repeat rule.
    Session s(R"({
      "tokens": [{"token": "tok-delete"}],
      "lists": [{"id": "10", "name": "Inbox", "taskseries": [
        {"id": "100", "name": "None", "task_id": "1000"},
        {"id": "101", "name": "One", "task_id": "1010", "has_due_time": "1",
         "due": "2024-05-03T14:00:00Z", "priority": "3",
         "notes": [{"id": "7", "title": "T", "text": "body", "created": "2024-05-01T00:00:00Z"}]},
        {"id": "102", "name": "Two", "task_id": "1020", "rrule": "FREQ=DAILY",
         "notes": [{"text": "a"}, {"text": "b"}]}]}]})");
    ASSERT_TRUE(s.sim.running()) << s.sim.startError();
    const RtmReply reply = s.send(ServiceRequest::getTasks(s.token));
    EXPECT_TRUE(onlyStrings(reply.document()->toValue()));
    const Array series = *at(reply, "rsp.tasks.list.taskseries").array();
    EXPECT_EQ(*series[0].get("notes"), Value(Array{}));
    // Without a rule, the series has no "rrule" member at all.
    EXPECT_EQ(series[0].get("rrule"), nullptr);
    // A single note folds to an object, its "modified" defaults to its "created", and its text
    // sits under "$t".
    EXPECT_EQ(*series[1].get("notes"),
              Value(Dict{{"note", Dict{{"id", "7"},
                                       {"created", "2024-05-01T00:00:00Z"},
                                       {"modified", "2024-05-01T00:00:00Z"},
                                       {"title", "T"},
                                       {"$t", "body"}}}}));
    EXPECT_EQ(text(*series[1].get("task"), "has_due_time"), "1");
    EXPECT_EQ(text(*series[1].get("task"), "priority"), "3");
    const Array& two = *series[2].get("notes")->get("note")->array();
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(text(two[1], "$t"), "b");
    // Notes given without ids get distinct ids of their own.
    EXPECT_NE(text(two[0], "id"), text(two[1], "id"));
    // A plain rule string gets "every" set to "1".
    EXPECT_EQ(*series[2].get("rrule"), Value(Dict{{"every", "1"}, {"$t", "FREQ=DAILY"}}));
}

// What the web site changes, and that the saved account carries all of it.
TEST(RtmSim, NewFieldsFromTheWebSiteSurviveASave) {
    Session s(editFixture);
    auto admin = s.sim.admin();
    // The admin interface checks its values: priority "high" and the rule "every friday" are
    // refused and leave the series as it was.
    EXPECT_TRUE(admin.changeTask("priority", "101", Dict{{"priority", "3"}}));
    EXPECT_FALSE(admin.changeTask("priority", "101", Dict{{"priority", "high"}}));
    EXPECT_TRUE(admin.changeTask("repeat", "101", Dict{{"rrule", "FREQ=WEEKLY;BYDAY=FR"}}));
    EXPECT_FALSE(admin.changeTask("repeat", "101", Dict{{"rrule", "every friday"}}));
    EXPECT_TRUE(admin.changeTask("due", "101",
                                 Dict{{"due", "2027-01-15T17:00:00Z"}, {"has_due_time", "1"}}));
    const auto note =
        admin.post("tasks/note", Dict{{"taskseries_id", "101"}, {"text", "Bring cake"}});
    ASSERT_TRUE(note);
    // Completing the repeating series on the web site makes its next task, as rtm.tasks.complete
    // does.
    EXPECT_TRUE(admin.changeTask("complete", "101"));
    EXPECT_TRUE(admin.post("settings", Dict{{"timezone", "America/New_York"}}));
    const auto added = admin.post("tasks/add", Dict{{"list_id", "20"},
                                                    {"name", "Standup"},
                                                    {"due", "2027-01-11T14:00:00Z"},
                                                    {"has_due_time", "1"},
                                                    {"priority", "2"},
                                                    {"rrule", "FREQ=DAILY;INTERVAL=1"}});
    ASSERT_TRUE(added);
    // A task whose rule can't be read is refused.
    EXPECT_FALSE(
        admin.post("tasks/add", Dict{{"list_id", "20"}, {"name", "x"}, {"rrule", "daily"}}));

    const RtmReply before = s.send(ServiceRequest::getTasks(s.token));
    // The second series of the Inbox is 101, which every admin change above targeted.
    const Value other =
        at(before, "rsp.tasks.list").array()->at(0).get("taskseries")->array()->at(1);
    ASSERT_TRUE(other.get("task")->isArray()); // completed on the web site: the next one is made
    // Weekly on Friday from 15 January gives 22 January, at the same time of day and with the
    // priority copied.
    EXPECT_EQ(text(other.get("task")->array()->at(1), "due"), "2027-01-22T17:00:00Z");
    EXPECT_EQ(text(other.get("task")->array()->at(1), "priority"), "3");
    EXPECT_EQ(text(*other.get("notes")->get("note"), "$t"), "Bring cake");
    // List 20 held no series in the fixture, so the added Standup is its only one.
    const Value standup = *at(before, "rsp.tasks.list").array()->at(1).get("taskseries");
    EXPECT_EQ(text(*standup.get("task"), "has_due_time"), "1");
    EXPECT_EQ(text(*standup.get("task"), "priority"), "2");
    EXPECT_EQ(text(*standup.get("rrule"), "$t"), "FREQ=DAILY;INTERVAL=1");

    // The saved account is fed back as the fixture of a second sim. Its task list must equal the
    // first one's, and the zone must carry over.
    const auto saved = admin.account();
    ASSERT_TRUE(saved);
    Session again(simOptions(JSONRepresentation(*saved).value_or("{}")));
    ASSERT_TRUE(again.sim.running()) << again.sim.startError();
    EXPECT_EQ(at(again.send(ServiceRequest::getTasks(again.token)), "rsp.tasks.list"),
              at(before, "rsp.tasks.list"));
    EXPECT_EQ(change(again, "rtm.settings.getList", {}, false).stringAt("rsp.settings.timezone"),
              "America/New_York");
}

// The text between before and the next quote after it.
std::string quotedAfter(const std::string& html, const std::string& before) {
    // Returns an empty string when the marker is missing. Without a closing quote, find yields
    // npos and substr takes the rest of the text. Example: in x="abc" y, with the marker x=", from
    // is 3, the quote is at 6, and the result is abc.
    const std::size_t start = html.find(before);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + before.size();
    return html.substr(from, html.find('"', from) - from);
}

// getFrob, the approval page, getToken and checkToken, through the agent's
// own request builder.
TEST(RtmSim, AuthorizationEndToEnd) {
    // The fixture has no tokens, so any token the service holds is rejected.
    Session s(R"({"lists": [{"name": "Inbox"}]})");
    // Starting without a token, the service's own token check must say Rejected.
    s.token = "";
    EXPECT_EQ(CheckToken(s.service).checkToken(), TokenCheck::Rejected);
    const auto frob = GetFrob(s.service).getFrob();
    ASSERT_TRUE(frob);
    // The frob works only after approval on the auth page.
    EXPECT_EQ(s.send(ServiceRequest::getToken(*frob)).serviceError()->code, "101");

    const std::string pageUrl = s.service.url(ServiceRequest::authPage(*frob));
    // rfind with position 0 tests that the URL starts with the auth URL and its api_key parameter.
    EXPECT_EQ(pageUrl.rfind(s.sim.authUrl() + "?api_key=", 0), 0u);
    std::string tampered = pageUrl;
    // Toggling the last character between '0' and '1' makes sure it always changes; the sim must
    // then answer 400 with "Invalid signature".
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const TransferResult refused = s.transport.get(tampered);
    EXPECT_EQ(refused.httpStatus, 400);
    EXPECT_NE(refused.body.find("Invalid signature"), std::string::npos);

    const TransferResult page = s.transport.get(pageUrl);
    ASSERT_EQ(page.httpStatus, 200);
    // The page names the permission being asked for.
    EXPECT_NE(page.body.find("<b>delete</b>"), std::string::npos);
    // The form's action and hidden frob are read from the page and posted back the way a browser
    // would, straight to the sim's port with httplib.
    const std::string action = quotedAfter(page.body, "<form method=\"post\" action=\"");
    const std::string hidden = quotedAfter(page.body, "name=\"frob\" value=\"");
    EXPECT_EQ(hidden, *frob);
    httplib::Client browser("127.0.0.1", s.sim.port());
    const auto approved = browser.Post(action.c_str(), httplib::Params{{"frob", hidden}});
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);

    const RtmReply granted = s.send(ServiceRequest::getToken(*frob));
    ASSERT_TRUE(granted.isOk());
    EXPECT_EQ(granted.stringAt("rsp.auth.perms"), "delete");
    s.token = granted.stringAt("rsp.auth.token").value_or("");
    // The issued token is 40 characters long.
    EXPECT_EQ(s.token.size(), 40u);
    // With the new token set, the service's own check now reports it valid.
    EXPECT_EQ(CheckToken(s.service).checkToken(), TokenCheck::Valid);
    EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk());
    // A frob buys one token.
    EXPECT_EQ(s.send(ServiceRequest::getToken(*frob)).serviceError()->code, "101");
}

TEST(RtmSim, EachFaultKnob) {
    Session s(shapesFixture);
    auto admin = s.sim.admin();
    struct Case {
        Value plan;
        bool transferred;
        bool decoded;
        std::chrono::milliseconds atLeast;
    };
    // slow: delayed 400ms but still answered. hang: held for 5s, but the 1s low-speed time gives
    // up first. 503: counts as not transferred. html: transferred but not decodable. close: the
    // connection is dropped.
    const Case cases[] = {
        {Dict{{"kind", "slow"}, {"count", 1}, {"delay_ms", 400}}, true, true, 400ms},
        {Dict{{"kind", "hang"}, {"count", 1}, {"hold_ms", 5000}}, false, false, 900ms},
        {Dict{{"kind", "503"}, {"count", 1}}, false, false, 0ms},
        {Dict{{"kind", "html"}, {"count", 1}}, true, false, 0ms},
        {Dict{{"kind", "close"}, {"count", 1}}, false, false, 0ms},
    };
    for (const Case& c : cases) {
        const std::string kind(c.plan.get("kind")->stringOr(""));
        SCOPED_TRACE(kind);
        // Each plan has a count of 1, so it applies to the next request only.
        ASSERT_TRUE(admin.setFault(c.plan));
        const auto start = std::chrono::steady_clock::now();
        const RtmReply faulted = s.send(ServiceRequest::getLists(s.token));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(faulted.transferred(), c.transferred) << faulted.failure();
        EXPECT_EQ(faulted.decoded(), c.decoded);
        EXPECT_GE(elapsed, c.atLeast);
        // Each faulted request must fail in well under the 5s a hang holds.
        EXPECT_LT(elapsed, 4s);
        // The knob was for one request.
        EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk());
        // Clearing the fault also lets the held hang request finish, so it does not stay open
        // during the next case.
        ASSERT_TRUE(admin.clearFault()); // lets the held request go
        const Array log = admin.requests();
        ASSERT_GE(log.size(), 2u);
        // The log's last entry is the follow-up getLists, so the faulted request is the one before
        // it; a slow request is logged as "ok".
        const std::string result(log[log.size() - 2].get("result")->stringOr(""));
        EXPECT_EQ(result, kind == "slow" ? "ok" : "fault " + kind);
    }
}

TEST(RtmSim, FaultsCanFollowTheChangeAndPickAMethod) {
    Session s(shapesFixture);
    auto admin = s.sim.admin();
    const std::string timeline = s.timeline();
    // The service carries the add out, then the answer is lost.
    ASSERT_TRUE(admin.setFault("503", 1, "rtm.tasks.add", true));
    EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk()); // another method: untouched
    EXPECT_FALSE(
        s.send(ServiceRequest::addTask(s.token, "30", "Lost answer", timeline)).transferred());
    // The same for the task list, whose text the service keeps between changes.
    ASSERT_TRUE(admin.setFault("html", 1, "rtm.tasks.getList", true));
    const RtmReply portal = s.send(ServiceRequest::getTasks(s.token));
    EXPECT_TRUE(portal.transferred());
    EXPECT_FALSE(portal.decoded());
    const auto account = admin.account();
    ASSERT_TRUE(account);
    // The third list of shapesFixture was "Empty"; it now holds the series whose answer was lost,
    // showing the add did happen.
    const Value& empty = account->get("lists")->array()->at(2);
    ASSERT_EQ(empty.get("taskseries")->array()->size(), 1u);
    EXPECT_EQ(text(empty.get("taskseries")->array()->at(0), "name"), "Lost answer");
}

TEST(RtmSim, AHeldRequestIsDroppedWhenReleased) {
    // A 30s low-speed time stops the client from giving up on its own, so only the release can end
    // the held request early.
    CurlTransportOptions patient = quickTransport();
    patient.lowSpeedTime = 30s;
    Session s(simOptions(shapesFixture), patient);
    auto admin = s.sim.admin();
    ASSERT_TRUE(admin.setFault(Dict{{"kind", "hang"}, {"hold_ms", 30000}}));
    // The request runs on another thread, because it blocks until the sim lets go of it.
    auto pending = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool transferred = s.send(ServiceRequest::getLists(s.token)).transferred();
        return std::make_pair(transferred, std::chrono::steady_clock::now() - start);
    });
    // Waits up to 5s until the sim holds one request, so the release can't come before the request
    // arrives.
    ASSERT_TRUE(admin.waitUntilHeld(1, 5s));
    ASSERT_TRUE(admin.releaseHeld());
    const auto [transferred, elapsed] = pending.get();
    // A released request is dropped, not answered, and well before its 30s hold runs out.
    EXPECT_FALSE(transferred);
    EXPECT_LT(elapsed, 10s);
    // The fault has no count, so it stays until cleared; the next request must then go through.
    ASSERT_TRUE(admin.clearFault());
    EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk());
}

TEST(RtmSim, RateLimitAndAnAgentThatKeepsToIt) {
    // The second argument turns on the sim's rate limit.
    Session s(simOptions(shapesFixture, true));
    int refused = 0;
    for (int i = 0; i < 4; ++i)
        refused += s.send(ServiceRequest::getLists(s.token)).transferred() ? 0 : 1;
    EXPECT_EQ(refused, 1);           // three at once, the fourth is one too many
    // Waits for the sim's allowance to build up again, so the polite agent starts with a full one.
    std::this_thread::sleep_for(3s); // the bucket fills again

    // Three requests per period a little over one second, with the real clock and real sleeps, so
    // the limiter makes the client wait instead of being refused.
    RateLimiter keeping(
        RateLimiter::Rate{1050ms, 3}, [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); });
    // Shares the Session's transport but uses the limiter above in place of the Session's disabled
    // one.
    RtmService polite(s.transport, keeping, {s.sim.restUrl(), s.sim.authUrl()},
                      RtmService::builtInCredentials(), {});
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(polite.send(ServiceRequest::getLists(s.token)).isOk()) << i;
}

TEST(RtmSim, AccountChangesAsOnTheWebSite) {
    Session s(shapesFixture);
    auto admin = s.sim.admin();
    ASSERT_TRUE(admin.post("clock", Dict{{"now", "2024-06-01T10:00:00Z"}}));
    // addList returns the new list's id, which addTask and the delete at the end both use.
    const std::string listId = admin.addList("Errands");
    const std::string added = admin.addTask(listId, "Buy stamps", {"post"}, "2024-06-03T00:00:00Z");
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(admin.changeTask("rename", "100", Dict{{"name", "Renamed"}}));
    EXPECT_TRUE(admin.changeTask("retag", "100", Dict{{"tags", Array{"x", "y"}}}));
    // Series 200 was completed in the fixture and is now open again.
    EXPECT_TRUE(admin.changeTask("uncomplete", "200"));
    EXPECT_TRUE(admin.changeTask("complete", "201"));
    // Series 201 is completed, then moved to list 30, which was empty.
    EXPECT_TRUE(admin.changeTask("move", "201", Dict{{"list_id", "30"}}));
    EXPECT_TRUE(admin.post("lists/rename", Dict{{"list_id", "20"}, {"name", "Job"}}));
    // Changing an unknown series is refused.
    EXPECT_FALSE(admin.changeTask("rename", "no-such-series", Dict{{"name", "x"}}));

    const RtmReply tasks = s.send(ServiceRequest::getTasks(s.token));
    const Value listsValue = at(tasks, "rsp.tasks.list");
    const Array& lists = *listsValue.array();
    // Inbox, Work, Empty and the new Errands list.
    ASSERT_EQ(lists.size(), 4u);
    const Value& renamed = *lists[0].get("taskseries");
    EXPECT_EQ(text(renamed, "name"), "Renamed");
    EXPECT_EQ(*renamed.get("tags"), Value(Dict{{"tag", Array{"x", "y"}}}));
    // The admin changes are stamped with the clock set at the start.
    EXPECT_EQ(text(renamed, "modified"), "2024-06-01T10:00:00Z");
    const Value& reopened = *lists[1].get("taskseries"); // 201 moved out, 202 deleted
    EXPECT_EQ(text(*reopened.get("task"), "completed"), "");
    const Value& moved = *lists[2].get("taskseries");
    EXPECT_EQ(text(moved, "id"), "201");
    // Series 201 has two tasks, so "task" is an array; its first task carries the completion
    // stamp.
    EXPECT_EQ(text(moved.get("task")->array()->at(0), "completed"), "2024-06-01T10:00:00Z");
    const Value& stamps = *lists[3].get("taskseries");
    EXPECT_EQ(text(stamps, "name"), "Buy stamps");
    EXPECT_EQ(text(*stamps.get("task"), "due"), "2024-06-03T00:00:00Z");
    // The second list is the one renamed to "Job".
    EXPECT_EQ(text(at(s.send(ServiceRequest::getLists(s.token)), "rsp.lists.list").array()->at(1),
                   "name"),
              "Job");

    EXPECT_TRUE(admin.changeTask("delete", "100"));
    EXPECT_TRUE(admin.post("lists/delete", Dict{{"list_id", listId}}));
    const RtmReply after = s.send(ServiceRequest::getTasks(s.token));
    // Deleting the Errands list leaves three lists, and the Inbox, with 100 deleted, has no
    // "taskseries" member.
    EXPECT_EQ(at(after, "rsp.tasks.list").array()->size(), 3u);
    EXPECT_EQ(at(after, "rsp.tasks.list").array()->at(0).get("taskseries"), nullptr);
}

TEST(RtmSim, RequestLogAndSavedAccount) {
    testing::TemporaryFolder folder;
    const std::string saved = folder.path() + "/account.json";
    std::string addedId;
    {
        Session s(simOptions(shapesFixture, false, saved));
        addedId = text(at(s.send(ServiceRequest::addTask(s.token, "10", "Keep me", s.timeline())),
                          "rsp.list.taskseries"),
                       "id");
        s.send(ServiceRequest::getLists(s.token));
        // The log lists the methods in call order: the timeline fetched by s.timeline(), the add,
        // then the list request.
        EXPECT_EQ(s.sim.admin().methodsCalled(),
                  (std::vector<std::string>{"rtm.timelines.create", "rtm.tasks.add",
                                            "rtm.lists.getList"}));
        // Entry 1 is the add, which follows the timeline request.
        const Value entry = s.sim.admin().requests().at(1);
        EXPECT_EQ(text(*entry.get("params"), "name"), "Keep me");
        EXPECT_EQ(text(entry, "result"), "ok");
    }
    std::ifstream in(saved);
    std::stringstream content;
    content << in.rdbuf();
    ASSERT_NE(content.str().find("Keep me"), std::string::npos);

    // The saved text is used as the fixture of a new sim.
    Session again(simOptions(content.str()));
    ASSERT_TRUE(again.sim.running()) << again.sim.startError();
    const RtmReply tasks = again.send(ServiceRequest::getTasks(again.token));
    const Value listsValue = at(tasks, "rsp.tasks.list");
    const Array& inbox = *listsValue.array()->at(0).get("taskseries")->array();
    // The added series is the last one in the Inbox.
    EXPECT_EQ(text(inbox.back(), "id"), addedId);
    // Ids handed out after a restart do not collide with saved ones.
    const RtmReply next =
        again.send(ServiceRequest::addTask(again.token, "10", "New", again.timeline()));
    // Ids are compared as numbers, and a new id must be greater than the saved one.
    EXPECT_GT(std::stoll(text(at(next, "rsp.list.taskseries"), "id")), std::stoll(addedId));
}

TEST(RtmSim, CommandLine) {
    using testing::ChildProcess;
    // Reads the usage text line by line until none arrives within 5s.
    ChildProcess help({testing::binDir() + "/rtm-sim", "--help"});
    std::string usage;
    while (auto line = help.readLine(5s))
        usage += *line + "\n";
    EXPECT_NE(usage.find("--port"), std::string::npos);
    EXPECT_NE(usage.find("CORVANE_RTM_REST_URL"), std::string::npos);
    EXPECT_NE(usage.find("/admin/fault"), std::string::npos);
    EXPECT_EQ(help.wait(5s), 0);

    // Standard error is merged into the output, so the complaint about the unknown argument can be
    // read as a line.
    ChildProcess wrong({testing::binDir() + "/rtm-sim", "--prot", "1"}, {},
                       ChildProcess::Stderr::Merge);
    EXPECT_TRUE(wrong.waitForLine("unknown argument --prot", 5s));
    // An unknown argument makes the process exit with status 2.
    EXPECT_EQ(WEXITSTATUS(*wrong.wait(5s)), 2);

    // A fixture the sim refuses makes it fail at start; startError carries the reason, which names
    // the field at fault.
    RtmSimProcess broken(simOptions(R"({"lists": [{"name": 5, "taskseries": {}}]})"));
    EXPECT_FALSE(broken.running());
    EXPECT_NE(broken.startError().find("taskseries must be an array"), std::string::npos)
        << broken.startError();
    // A rule that can't be read is refused at start, and the error quotes it.
    RtmSimProcess badRule(simOptions(
        R"({"lists": [{"name": "Inbox", "taskseries": [{"name": "x", "rrule": "weekly"}]}]})"));
    EXPECT_NE(badRule.startError().find("\"weekly\" is not a recurrence rule"), std::string::npos)
        << badRule.startError();
    // Text that isn't JSON is refused at start.
    RtmSimProcess notJson(simOptions("{lists"));
    EXPECT_NE(notJson.startError().find("is not JSON"), std::string::npos) << notJson.startError();
}

} // namespace
} // namespace corvane
