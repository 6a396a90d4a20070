#include "service/CheckToken.h"
#include "service/CurlTransport.h"
#include "service/GetFrob.h"
#include "service/GetTimeline.h"
#include "service/MD5Gen.h"
#include "service/RtmService.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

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

RtmSimOptions simOptions(std::string fixture, bool rateLimit = false, std::string savePath = "") {
    RtmSimOptions options;
    options.fixture = std::move(fixture);
    options.rateLimit = rateLimit;
    options.savePath = std::move(savePath);
    return options;
}

CurlTransportOptions quickTransport() {
    CurlTransportOptions options;
    options.connectTimeout = 2s;
    options.lowSpeedTime = 1s;
    return options;
}

// The agent's own service layer pointed at a fresh rtm-sim.
struct Session {
    RtmSimProcess sim;
    CurlTransport transport;
    RateLimiter limiter;
    std::string token = "tok-delete";
    RtmService service;

    explicit Session(RtmSimOptions options,
                     CurlTransportOptions transportOptions = quickTransport())
        : sim(std::move(options)), transport(transportOptions),
          service(transport, limiter, {sim.restUrl(), sim.authUrl()},
                  RtmService::builtInCredentials(), [this] { return token; }) {
        limiter.setEnabled(false);
        service.setConsole([](std::string_view) {});
    }
    explicit Session(const char* fixture) : Session(simOptions(fixture)) {}

    RtmReply send(const ServiceRequest& request) { return service.send(request); }
    // A request of our own making, signed with the program's secret (or not).
    RtmReply sendRaw(std::vector<RequestParameter> params, bool sign = true) {
        const ServiceCredentials creds = RtmService::builtInCredentials();
        params.push_back({"api_key", creds.apiKey});
        params.push_back({"format", "json"});
        std::sort(params.begin(), params.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        std::string signing = creds.sharedSecret;
        std::string url = sim.restUrl() + "?";
        for (const RequestParameter& p : params) {
            signing += p.name + p.value;
            url += p.name + "=" + ServiceRequest::percentEncode(p.value) + "&";
        }
        if (sign)
            url += "api_sig=" + MD5Gen::returnMD5Hash(signing);
        const TransferResult r = transport.get(url);
        return r.ok ? RtmReply::fromBody(r.httpStatus, r.body)
                    : RtmReply::transportFailure(r.failure);
    }
    std::string timeline() { return GetTimeline(service).getTL(token).value_or("none"); }
};

// A copy: the reply keeps its document as read.
Value at(const RtmReply& reply, std::string_view path) {
    const QVJsonNode* v = reply.at(path);
    return v != nullptr ? v->toValue() : Value();
}

std::string text(const Value& v, std::string_view key) {
    const Value* field = v.get(key);
    return field != nullptr ? std::string(field->stringOr("<not a string>")) : "<missing>";
}

// Every scalar the service sends is a string.
bool onlyStrings(const Value& v) {
    if (const Array* a = v.array())
        return std::all_of(a->begin(), a->end(), onlyStrings);
    if (const Dict* d = v.dict())
        return std::all_of(d->begin(), d->end(),
                           [](const Member& m) { return onlyStrings(m.value); });
    return v.isString();
}

TEST(RtmSim, TaskListHasTheServiceShapes) {
    Session s(shapesFixture);
    ASSERT_TRUE(s.sim.running()) << s.sim.startError();
    const RtmReply reply = s.send(ServiceRequest::getTasks(s.token));
    ASSERT_TRUE(reply.isOk());
    EXPECT_TRUE(onlyStrings(reply.document()->toValue()));
    const Value listsValue = at(reply, "rsp.tasks.list");
    const Array& lists = *listsValue.array();
    ASSERT_EQ(lists.size(), 3u);

    const Value& one = *lists[0].get("taskseries"); // one series: an object
    ASSERT_TRUE(one.isDict());
    EXPECT_EQ(*one.get("tags"), Value(Dict{{"tag", "home"}}));
    EXPECT_TRUE(one.get("task")->isDict());
    EXPECT_EQ(text(*one.get("task"), "due"), "2024-05-03T00:00:00Z");
    EXPECT_EQ(text(*one.get("task"), "completed"), "");
    EXPECT_EQ(*one.get("notes"), Value(Array{}));
    EXPECT_EQ(*one.get("participants"), Value(Array{}));

    const Array& work = *lists[1].get("taskseries")->array(); // the deleted one is gone
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(*work[0].get("tags"), Value(Dict{{"tag", Array{"a", "b"}}}));
    EXPECT_EQ(text(*work[0].get("task"), "completed"), "2024-05-01T09:00:00Z");
    EXPECT_EQ(*work[1].get("tags"), Value(Array{}));
    ASSERT_TRUE(work[1].get("task")->isArray());
    EXPECT_EQ(work[1].get("task")->array()->size(), 2u);
    EXPECT_EQ(text((*work[1].get("task")->array())[0], "due"), "");

    EXPECT_EQ(text(lists[2], "id"), "30");
    EXPECT_EQ(lists[2].get("taskseries"), nullptr);
}

TEST(RtmSim, ListsFoldLikeEverythingElse) {
    Session several(shapesFixture);
    const RtmReply all = several.send(ServiceRequest::getLists(several.token));
    ASSERT_TRUE(at(all, "rsp.lists.list").isArray());
    EXPECT_EQ(text((*at(all, "rsp.lists.list").array())[1], "name"), "Work");
    EXPECT_TRUE(onlyStrings(all.document()->toValue()));

    Session single(
        R"({"tokens": [{"token": "tok-delete"}], "lists": [{"id": "7", "name": "Only"}]})");
    const RtmReply one = single.send(ServiceRequest::getLists(single.token));
    EXPECT_EQ(text(at(one, "rsp.lists.list"), "name"), "Only");
    EXPECT_TRUE(at(single.send(ServiceRequest::getTasks(single.token)), "rsp.tasks.list").isDict());
}

TEST(RtmSim, RefusesWithTheServiceCodes) {
    Session s(shapesFixture);
    const ServiceCredentials real = RtmService::builtInCredentials();
    auto withCredentials = [&](ServiceCredentials creds) {
        RtmService other(s.transport, s.limiter, {s.sim.restUrl(), s.sim.authUrl()}, creds, {});
        return other.send(ServiceRequest::getLists("tok-delete"));
    };
    const std::string readTimeline = GetTimeline(s.service).getTL("tok-read").value_or("");
    const std::string timeline = s.timeline();
    const std::string frob = GetFrob(s.service).getFrob().value_or("");
    struct Case {
        const char* code;
        const char* message;
        std::function<RtmReply()> request;
    };
    const std::vector<Case> cases = {
        {"96", "Invalid signature",
         [&] {
             return withCredentials({real.apiKey, "0000000000000000"});
         }},
        {"97", "Missing signature",
         [&] {
             return s.sendRaw({{"method", "rtm.lists.getList"}, {"auth_token", s.token}}, false);
         }},
        {"98", "Login failed / Invalid auth token",
         [&] { return s.send(ServiceRequest::getLists("not-a-token")); }},
        {"99", "Insufficient permissions",
         [&] { return s.send(ServiceRequest::addTask("tok-read", "10", "x", readTimeline)); }},
        {"100", "Invalid API Key",
         [&] {
             return withCredentials({"ffffffffffffffffffffffffffffffff", real.sharedSecret});
         }},
        {"101", "Invalid frob - did you authenticate?",
         [&] { return s.send(ServiceRequest::getToken(frob)); }},
        {"101", "Invalid frob - did you authenticate?",
         [&] { return s.send(ServiceRequest::getToken("no-such-frob")); }},
        {"112", "Method \"rtm.tasks.fly\" not found",
         [&] {
             return s.sendRaw({{"method", "rtm.tasks.fly"}, {"auth_token", s.token}});
         }},
        {"300", "Timeline invalid or not provided",
         [&] { return s.send(ServiceRequest::addTask(s.token, "10", "x", "12345")); }},
        {"320", "list_id invalid or not provided",
         [&] { return s.send(ServiceRequest::addTask(s.token, "999", "x", timeline)); }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] {
             return s.send(ServiceRequest::completeTask(s.token, {"10", "100", "999"}, timeline));
         }},
        {"4000", "Task name provided is invalid.",
         [&] { return s.send(ServiceRequest::addTask(s.token, "10", "  ", timeline)); }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] { // the series lives in another list
             return s.send(ServiceRequest::deleteTask(s.token, {"20", "100", "1000"}, timeline));
         }},
        {"340", "taskseries_id/task_id invalid or not provided",
         [&] { // deleted already
             return s.send(ServiceRequest::completeTask(s.token, {"20", "202", "2020"}, timeline));
         }},
    };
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
    const RtmReply added =
        s.send(ServiceRequest::addTask(s.token, "10", "Call Bob May 03 #home #work", s.timeline()));
    ASSERT_TRUE(added.isOk());
    const Value& series = at(added, "rsp.list.taskseries");
    EXPECT_EQ(added.stringAt("rsp.list.taskseries.name"), "Call Bob");
    EXPECT_EQ(*series.get("tags"), Value(Dict{{"tag", Array{"home", "work"}}}));
    EXPECT_EQ(text(*series.get("task"), "due"), "2025-05-03T00:00:00Z");
    EXPECT_EQ(text(series, "modified"), "2024-05-10T12:00:00Z");
    const TaskIds ids{"10", text(series, "id"), text(*series.get("task"), "id")};

    ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", "2024-05-11T08:30:00Z"}}));
    const RtmReply completed = s.send(ServiceRequest::completeTask(s.token, ids, s.timeline()));
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.task.completed"), "2024-05-11T08:30:00Z");
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.modified"), "2024-05-11T08:30:00Z");
    EXPECT_EQ(completed.stringAt("rsp.list.taskseries.name"), "Call Bob");
    // Completed tasks stay in the task list.
    const RtmReply afterComplete = s.send(ServiceRequest::getTasks(s.token));
    EXPECT_TRUE(at(afterComplete, "rsp.tasks.list").array()->at(0).get("taskseries")->isArray());

    ASSERT_TRUE(s.sim.admin().post("clock", Dict{{"now", "2024-05-12T08:30:00Z"}}));
    const RtmReply deleted = s.send(ServiceRequest::deleteTask(s.token, ids, s.timeline()));
    EXPECT_EQ(deleted.stringAt("rsp.list.taskseries.task.deleted"), "2024-05-12T08:30:00Z");
    EXPECT_EQ(deleted.stringAt("rsp.list.taskseries.name"), "Call Bob");
    const RtmReply afterDelete = s.send(ServiceRequest::getTasks(s.token));
    EXPECT_EQ(text(*at(afterDelete, "rsp.tasks.list").array()->at(0).get("taskseries"), "id"),
              "100");
}

TEST(RtmSim, NamesArriveIntactAndSmartAddOnlyForParseOne) {
    Session s(shapesFixture);
    for (const std::string name :
         {"Milk & eggs", "a=b", "x&list_id=20", "Caf\xc3\xa9 cr\xc3\xa8me", "1+1 / 2 = 100%"}) {
        const RtmReply added = s.send(ServiceRequest::addTask(s.token, "10", name, s.timeline()));
        ASSERT_TRUE(added.isOk()) << name;
        EXPECT_EQ(added.stringAt("rsp.list.taskseries.name"), name);
        EXPECT_EQ(added.stringAt("rsp.list.id"), "10");
    }
    const RtmReply notParsed = s.sendRaw({{"method", "rtm.tasks.add"},
                                          {"auth_token", s.token},
                                          {"list_id", "10"},
                                          {"name", "Call Bob May 03 #home"},
                                          {"parse", "yes"},
                                          {"timeline", s.timeline()}});
    EXPECT_EQ(notParsed.stringAt("rsp.list.taskseries.name"), "Call Bob May 03 #home");
    EXPECT_EQ(notParsed.stringAt("rsp.list.taskseries.task.due"), "");
}

// The text between before and the next quote after it.
std::string quotedAfter(const std::string& html, const std::string& before) {
    const std::size_t start = html.find(before);
    if (start == std::string::npos)
        return {};
    const std::size_t from = start + before.size();
    return html.substr(from, html.find('"', from) - from);
}

// getFrob, the approval page, getToken and checkToken, through the agent's
// own request builder.
TEST(RtmSim, AuthorizationEndToEnd) {
    Session s(R"({"lists": [{"name": "Inbox"}]})");
    s.token = "";
    EXPECT_EQ(CheckToken(s.service).checkToken(), TokenCheck::Rejected);
    const auto frob = GetFrob(s.service).getFrob();
    ASSERT_TRUE(frob);
    EXPECT_EQ(s.send(ServiceRequest::getToken(*frob)).serviceError()->code, "101");

    const std::string pageUrl = s.service.url(ServiceRequest::authPage(*frob));
    EXPECT_EQ(pageUrl.rfind(s.sim.authUrl() + "?api_key=", 0), 0u);
    std::string tampered = pageUrl;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    const TransferResult refused = s.transport.get(tampered);
    EXPECT_EQ(refused.httpStatus, 400);
    EXPECT_NE(refused.body.find("Invalid signature"), std::string::npos);

    const TransferResult page = s.transport.get(pageUrl);
    ASSERT_EQ(page.httpStatus, 200);
    EXPECT_NE(page.body.find("<b>delete</b>"), std::string::npos);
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
    EXPECT_EQ(s.token.size(), 40u);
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
        ASSERT_TRUE(admin.setFault(c.plan));
        const auto start = std::chrono::steady_clock::now();
        const RtmReply faulted = s.send(ServiceRequest::getLists(s.token));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(faulted.transferred(), c.transferred) << faulted.failure();
        EXPECT_EQ(faulted.decoded(), c.decoded);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, 4s);
        // The knob was for one request.
        EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk());
        ASSERT_TRUE(admin.clearFault()); // lets the held request go
        const Array log = admin.requests();
        ASSERT_GE(log.size(), 2u);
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
    const Value& empty = account->get("lists")->array()->at(2);
    ASSERT_EQ(empty.get("taskseries")->array()->size(), 1u);
    EXPECT_EQ(text(empty.get("taskseries")->array()->at(0), "name"), "Lost answer");
}

TEST(RtmSim, AHeldRequestIsDroppedWhenReleased) {
    CurlTransportOptions patient = quickTransport();
    patient.lowSpeedTime = 30s;
    Session s(simOptions(shapesFixture), patient);
    auto admin = s.sim.admin();
    ASSERT_TRUE(admin.setFault(Dict{{"kind", "hang"}, {"hold_ms", 30000}}));
    auto pending = std::async(std::launch::async, [&] {
        const auto start = std::chrono::steady_clock::now();
        const bool transferred = s.send(ServiceRequest::getLists(s.token)).transferred();
        return std::make_pair(transferred, std::chrono::steady_clock::now() - start);
    });
    ASSERT_TRUE(admin.waitUntilHeld(1, 5s));
    ASSERT_TRUE(admin.releaseHeld());
    const auto [transferred, elapsed] = pending.get();
    EXPECT_FALSE(transferred);
    EXPECT_LT(elapsed, 10s);
    ASSERT_TRUE(admin.clearFault());
    EXPECT_TRUE(s.send(ServiceRequest::getLists(s.token)).isOk());
}

TEST(RtmSim, RateLimitAndAnAgentThatKeepsToIt) {
    Session s(simOptions(shapesFixture, true));
    int refused = 0;
    for (int i = 0; i < 4; ++i)
        refused += s.send(ServiceRequest::getLists(s.token)).transferred() ? 0 : 1;
    EXPECT_EQ(refused, 1);           // three at once, the fourth is one too many
    std::this_thread::sleep_for(3s); // the bucket fills again

    RateLimiter keeping(
        RateLimiter::Rate{1050ms, 3}, [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); });
    RtmService polite(s.transport, keeping, {s.sim.restUrl(), s.sim.authUrl()},
                      RtmService::builtInCredentials(), {});
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(polite.send(ServiceRequest::getLists(s.token)).isOk()) << i;
}

TEST(RtmSim, AccountChangesAsOnTheWebSite) {
    Session s(shapesFixture);
    auto admin = s.sim.admin();
    ASSERT_TRUE(admin.post("clock", Dict{{"now", "2024-06-01T10:00:00Z"}}));
    const std::string listId = admin.addList("Errands");
    const std::string added = admin.addTask(listId, "Buy stamps", {"post"}, "2024-06-03T00:00:00Z");
    ASSERT_FALSE(added.empty());
    EXPECT_TRUE(admin.changeTask("rename", "100", Dict{{"name", "Renamed"}}));
    EXPECT_TRUE(admin.changeTask("retag", "100", Dict{{"tags", Array{"x", "y"}}}));
    EXPECT_TRUE(admin.changeTask("uncomplete", "200"));
    EXPECT_TRUE(admin.changeTask("complete", "201"));
    EXPECT_TRUE(admin.changeTask("move", "201", Dict{{"list_id", "30"}}));
    EXPECT_TRUE(admin.post("lists/rename", Dict{{"list_id", "20"}, {"name", "Job"}}));
    EXPECT_FALSE(admin.changeTask("rename", "no-such-series", Dict{{"name", "x"}}));

    const RtmReply tasks = s.send(ServiceRequest::getTasks(s.token));
    const Value listsValue = at(tasks, "rsp.tasks.list");
    const Array& lists = *listsValue.array();
    ASSERT_EQ(lists.size(), 4u);
    const Value& renamed = *lists[0].get("taskseries");
    EXPECT_EQ(text(renamed, "name"), "Renamed");
    EXPECT_EQ(*renamed.get("tags"), Value(Dict{{"tag", Array{"x", "y"}}}));
    EXPECT_EQ(text(renamed, "modified"), "2024-06-01T10:00:00Z");
    const Value& reopened = *lists[1].get("taskseries"); // 201 moved out, 202 deleted
    EXPECT_EQ(text(*reopened.get("task"), "completed"), "");
    const Value& moved = *lists[2].get("taskseries");
    EXPECT_EQ(text(moved, "id"), "201");
    EXPECT_EQ(text(moved.get("task")->array()->at(0), "completed"), "2024-06-01T10:00:00Z");
    const Value& stamps = *lists[3].get("taskseries");
    EXPECT_EQ(text(stamps, "name"), "Buy stamps");
    EXPECT_EQ(text(*stamps.get("task"), "due"), "2024-06-03T00:00:00Z");
    EXPECT_EQ(text(at(s.send(ServiceRequest::getLists(s.token)), "rsp.lists.list").array()->at(1),
                   "name"),
              "Job");

    EXPECT_TRUE(admin.changeTask("delete", "100"));
    EXPECT_TRUE(admin.post("lists/delete", Dict{{"list_id", listId}}));
    const RtmReply after = s.send(ServiceRequest::getTasks(s.token));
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
        EXPECT_EQ(s.sim.admin().methodsCalled(),
                  (std::vector<std::string>{"rtm.timelines.create", "rtm.tasks.add",
                                            "rtm.lists.getList"}));
        const Value entry = s.sim.admin().requests().at(1);
        EXPECT_EQ(text(*entry.get("params"), "name"), "Keep me");
        EXPECT_EQ(text(entry, "result"), "ok");
    }
    std::ifstream in(saved);
    std::stringstream content;
    content << in.rdbuf();
    ASSERT_NE(content.str().find("Keep me"), std::string::npos);

    Session again(simOptions(content.str()));
    ASSERT_TRUE(again.sim.running()) << again.sim.startError();
    const RtmReply tasks = again.send(ServiceRequest::getTasks(again.token));
    const Value listsValue = at(tasks, "rsp.tasks.list");
    const Array& inbox = *listsValue.array()->at(0).get("taskseries")->array();
    EXPECT_EQ(text(inbox.back(), "id"), addedId);
    // Ids handed out after a restart do not collide with saved ones.
    const RtmReply next =
        again.send(ServiceRequest::addTask(again.token, "10", "New", again.timeline()));
    EXPECT_GT(std::stoll(text(at(next, "rsp.list.taskseries"), "id")), std::stoll(addedId));
}

TEST(RtmSim, CommandLine) {
    using testing::ChildProcess;
    ChildProcess help({testing::binDir() + "/rtm-sim", "--help"});
    std::string usage;
    while (auto line = help.readLine(5s))
        usage += *line + "\n";
    EXPECT_NE(usage.find("--port"), std::string::npos);
    EXPECT_NE(usage.find("CORVANE_RTM_REST_URL"), std::string::npos);
    EXPECT_NE(usage.find("/admin/fault"), std::string::npos);
    EXPECT_EQ(help.wait(5s), 0);

    ChildProcess wrong({testing::binDir() + "/rtm-sim", "--prot", "1"}, {},
                       ChildProcess::Stderr::Merge);
    EXPECT_TRUE(wrong.waitForLine("unknown argument --prot", 5s));
    EXPECT_EQ(WEXITSTATUS(*wrong.wait(5s)), 2);

    RtmSimProcess broken(simOptions(R"({"lists": [{"name": 5, "taskseries": {}}]})"));
    EXPECT_FALSE(broken.running());
    EXPECT_NE(broken.startError().find("taskseries must be an array"), std::string::npos)
        << broken.startError();
    RtmSimProcess notJson(simOptions("{lists"));
    EXPECT_NE(notJson.startError().find("is not JSON"), std::string::npos) << notJson.startError();
}

} // namespace
} // namespace corvane
