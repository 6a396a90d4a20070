#include "service/RtmService.h"

#include "FakeTransport.h"
#include "LocalHttpServer.h"
#include "platform/Log.h"
#include "service/CheckToken.h"
#include "service/CurlTransport.h"
#include "service/GetFrob.h"
#include "service/GetTimeline.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::FakeTransport;

const ServiceCredentials creds{"0123456789abcdef0123456789abcdef", "fedcba9876543210"};
const ServiceEndpoints local{"http://127.0.0.1:1/services/rest/",
                             "http://127.0.0.1:1/services/auth/"};

// A service on a fake transport, with the log and the console captured.
struct Harness {
    FakeTransport transport;
    RateLimiter limiter;
    RtmService service{transport, limiter, local, creds, [] { return std::string("TOKEN"); }};
    std::string console;
    std::vector<std::string> logLines;
    Log::Sink previousSink;

    Harness() {
        limiter.setEnabled(false);
        service.setConsole([this](std::string_view text) { console += text; });
        previousSink = Log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    ~Harness() { Log::setSink(previousSink); }
    bool logged(const std::string& line) const {
        return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
    }
};

const std::string htmlPage = "<html><body>Please sign in to the hotel network</body></html>";
const std::string failReply =
    R"({"rsp":{"stat":"fail","err":{"code":"98","msg":"Login failed / Invalid auth token"}}})";

TEST(RtmService, DecodesEveryKindOfReplyOnce) {
    struct Case {
        const char* what;
        std::optional<long> status; // nullopt: the transfer itself failed
        std::string body;
        bool transferred;
        bool decoded;
        bool ok;
    };
    const Case cases[] = {
        {"ok reply", 200, R"({"rsp":{"stat":"ok","timeline":"12"}})", true, true, true},
        {"failure reply", 200, failReply, true, true, false},
        {"error status with JSON", 500, R"({"rsp":{"stat":"ok"}})", true, true, true},
        {"empty body", 200, "", true, false, false},
        {"HTML page", 200, htmlPage, true, false, false},
        {"bad UTF-8", 200, "{\"rsp\":{\"stat\":\"ok\",\"n\":\"\xc3\x28\"}}", true, false, false},
        {"zero byte", 200, std::string("{\"rsp\":{}}\0{", 11), true, false, false},
        {"rate limited", 503, "Service Unavailable", false, false, false},
        {"503 with JSON", 503, R"({"rsp":{"stat":"ok"}})", false, false, false},
        {"no connection", std::nullopt, "", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        if (c.status)
            h.transport.reply(*c.status, c.body);
        else
            h.transport.fail("Connection refused");
        const RtmReply reply = h.service.send(ServiceRequest::getLists("TOKEN"));
        EXPECT_EQ(reply.transferred(), c.transferred);
        EXPECT_EQ(reply.decoded(), c.decoded);
        EXPECT_EQ(reply.isOk(), c.ok);
        EXPECT_EQ(h.console, c.transferred ? "" : "connectivity error");
        EXPECT_EQ(reply.problem().empty(), !c.transferred || c.decoded);
    }
}

TEST(RtmService, ReadsFieldsByKeyPathAndServiceErrors) {
    Harness h;
    h.transport.reply(200, R"({"rsp":{"stat":"ok","auth":{"token":"abc","user":{"id":"7"}}}})");
    h.transport.reply(200, failReply);
    const RtmReply ok = h.service.send(ServiceRequest::checkToken("TOKEN"));
    EXPECT_EQ(ok.stringAt("rsp.auth.token"), "abc");
    EXPECT_EQ(ok.stringAt("rsp.auth.user.id"), "7");
    EXPECT_EQ(ok.stringAt("rsp.auth.user"), std::nullopt); // an object, not a string
    EXPECT_EQ(ok.at("rsp.auth.nothing.deeper"), nullptr);
    EXPECT_FALSE(ok.serviceError());
    const RtmReply failed = h.service.send(ServiceRequest::checkToken("TOKEN"));
    ASSERT_TRUE(failed.serviceError());
    EXPECT_EQ(failed.serviceError()->code, "98");
    EXPECT_TRUE(h.logged("rtm.auth.checkToken: the service refused: 98 Login failed / Invalid "
                         "auth token"));
}

// getTL: and getFrob: the value, or nothing; only a transport failure logs
// their own line.
TEST(RtmService, TimelineAndFrobOutcomes) {
    struct Case {
        const char* what;
        std::optional<std::string> body; // nullopt: transport failure
        const char* timeline;            // expected, nullptr for nothing
        const char* frob;
    };
    const Case cases[] = {
        {"ok", std::string(R"({"rsp":{"stat":"ok","timeline":"T7","frob":"F7"}})"), "T7", "F7"},
        {"failure reply", failReply, nullptr, nullptr},
        {"empty body", std::string(), nullptr, nullptr},
        {"HTML page", htmlPage, nullptr, nullptr},
        {"not a string", std::string(R"({"rsp":{"timeline":12,"frob":[]}})"), nullptr, nullptr},
        {"transport failure", std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        for (int i = 0; i < 2; ++i) {
            if (c.body)
                h.transport.reply(200, *c.body);
            else
                h.transport.fail("Timeout was reached");
        }
        const auto timeline = GetTimeline(h.service).getTL("TOKEN");
        const auto frob = GetFrob(h.service).getFrob();
        EXPECT_EQ(timeline, c.timeline ? std::optional<std::string>(c.timeline) : std::nullopt);
        EXPECT_EQ(frob, c.frob ? std::optional<std::string>(c.frob) : std::nullopt);
        EXPECT_EQ(h.logged("Error getting timeline from RTM..."), !c.body.has_value());
        EXPECT_EQ(h.logged("Error getting frob from RTM..."), !c.body.has_value());
        EXPECT_EQ(h.console, c.body ? "" : "connectivity errorconnectivity error");
        ASSERT_EQ(h.transport.urls.size(), 2u);
        EXPECT_NE(h.transport.urls[0].find("method=rtm.timelines.create"), std::string::npos);
        EXPECT_NE(h.transport.urls[1].find("method=rtm.auth.getFrob"), std::string::npos);
    }
}

TEST(RtmService, CheckTokenOutcomes) {
    struct Case {
        const char* what;
        std::optional<long> status;
        std::string body;
        TokenCheck check;
    };
    const Case cases[] = {
        {"confirmed", 200, R"({"rsp":{"stat":"ok","auth":{"token":"TOKEN"}}})", TokenCheck::Valid},
        {"refused", 200, failReply, TokenCheck::Rejected},
        {"no stat", 200, R"({"rsp":{}})", TokenCheck::Rejected},
        {"captive portal", 200, htmlPage, TokenCheck::NoAnswer},
        {"empty body", 200, "", TokenCheck::NoAnswer},
        {"rate limited", 503, "", TokenCheck::NoAnswer},
        {"no connection", std::nullopt, "", TokenCheck::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        for (int i = 0; i < 2; ++i) {
            if (c.status)
                h.transport.reply(*c.status, c.body);
            else
                h.transport.fail("Could not resolve host");
        }
        EXPECT_EQ(CheckToken(h.service).checkToken(), c.check);
        EXPECT_EQ(CheckToken(h.service).checkAuthToken(), c.check == TokenCheck::Valid);
        // The token is read from the token source for the request.
        EXPECT_NE(h.transport.urls.at(0).find("&auth_token=TOKEN&"), std::string::npos);
    }
}

TEST(RtmService, EveryRequestWaitsForItsTurn) {
    FakeTransport transport;
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::steady_clock::duration> sleeps;
    RateLimiter limiter(
        RateLimiter::Rate{}, [&] { return now; },
        [&](std::chrono::steady_clock::duration d) {
            sleeps.push_back(d);
            now += d;
        });
    RtmService service(transport, limiter, local, creds, {});
    for (int i = 0; i < 5; ++i) {
        transport.reply(200, R"({"rsp":{"stat":"ok"}})");
        service.send(ServiceRequest::getLists(""));
    }
    EXPECT_EQ(transport.urls.size(), 5u);
    EXPECT_EQ(sleeps.size(), 2u); // three at once, then one a second
}

TEST(RtmService, EveryRequestHasATimeLimitAndTheTaskListTheLongest) {
    Harness h;
    for (int i = 0; i < 3; ++i)
        h.transport.reply(200, R"({"rsp":{"stat":"ok"}})");
    h.service.send(ServiceRequest::getLists("T"));
    h.service.send(ServiceRequest::getTasks("T"));
    h.service.send(ServiceRequest::addTask("T", "1", "milk", "9"));
    ASSERT_EQ(h.transport.timeLimits.size(), 3u);
    for (auto limit : h.transport.timeLimits) {
        EXPECT_GT(limit.count(), 0);
        EXPECT_LE(limit, std::chrono::minutes(10));
    }
    EXPECT_GT(h.transport.timeLimits[1], h.transport.timeLimits[0]);
    EXPECT_EQ(h.transport.timeLimits[2], h.transport.timeLimits[0]);
}

TEST(RtmService, NothingIsSentOnceTheProgramIsQuitting) {
    FakeTransport transport;
    transport.quitting = true;
    std::chrono::steady_clock::time_point now{};
    int sleeps = 0;
    RateLimiter limiter(
        RateLimiter::Rate{}, [&] { return now; },
        [&](std::chrono::steady_clock::duration) { ++sleeps; });
    RtmService service(transport, limiter, local, creds, {});
    service.setConsole([](std::string_view) {});
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(service.send(ServiceRequest::addTask("T", "1", "milk", "9")).transferred());
    EXPECT_TRUE(transport.urls.empty());
    EXPECT_EQ(sleeps, 0); // no waiting for a turn either
}

TEST(ServiceEndpoints, RealServiceOverHttpsAndOnlyLoopbackInClear) {
    EXPECT_EQ(ServiceEndpoints::realService().rest,
              "https://api.rememberthemilk.com/services/rest/");
    EXPECT_EQ(ServiceEndpoints::realService().auth,
              "https://www.rememberthemilk.com/services/auth/");
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.rememberthemilk.com/services/rest/", true},
        {"http://127.0.0.1:8080/services/rest/", true},
        {"http://localhost/services/rest/", true},
        {"http://[::1]:9/x", true},
        {"http://api.rememberthemilk.com/services/rest/", false},
        {"http://127.0.0.1.example.com/services/rest/", false},
        {"ftp://127.0.0.1/", false},
        {"https://", false},
        {"", false},
        // The host is what the URL parser finds, not what the text starts with.
        {"http://localhost:80@host.example/services/rest/", false},
        {"http://127.0.0.1@host.example/", false},
        {"http://127.0.0.1:80\\@host.example/", false},
        {"http://localhost#@host.example/", false},
        {"http://LOCALHOST:9/x", true},
        {"http://127.1:9/x", true},
        // User information is refused even over https, and even on loopback.
        {"https://api.rememberthemilk.com@host.example/services/rest/", false},
        {"https://user:secret@api.rememberthemilk.com/services/rest/", false},
        {"http://user@127.0.0.1:9/x", false},
        // The request's query is appended to the address.
        {"https://api.rememberthemilk.com/services/rest/?x=1", false},
        {"http://127.0.0.1 .example.com/", false},
        {"HTTPS://api.rememberthemilk.com/services/rest/", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceEndpoints::refusal(c.url).empty(), c.allowed) << c.url;
}

TEST(ServiceEndpoints, ARefusedOverrideSendsNothingAnywhere) {
    setenv("CORVANE_RTM_REST_URL", "http://tasks.example.com/services/rest/", 1);
    setenv("CORVANE_RTM_AUTH_URL", "http://127.0.0.1:5/services/auth/", 1);
    std::vector<std::string> lines;
    const auto previous = Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    const ServiceEndpoints endpoints = ServiceEndpoints::fromEnvironment();
    Log::setSink(previous);
    unsetenv("CORVANE_RTM_REST_URL");
    unsetenv("CORVANE_RTM_AUTH_URL");
    EXPECT_EQ(endpoints.rest, "");
    EXPECT_EQ(endpoints.auth, "http://127.0.0.1:5/services/auth/");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("CORVANE_RTM_REST_URL"), std::string::npos);

    FakeTransport transport;
    RateLimiter limiter;
    RtmService service(transport, limiter, endpoints, creds, {});
    service.setConsole([](std::string_view) {});
    EXPECT_FALSE(service.send(ServiceRequest::getLists("T")).transferred());
    EXPECT_TRUE(transport.urls.empty());
    EXPECT_EQ(ServiceEndpoints::fromEnvironment().rest, ServiceEndpoints::realService().rest);
}

// The reply arrives one byte per chunk, so multi-byte characters are split
// between chunks; decoded once after the transfer, they come out whole.
TEST(RtmService, AReplyInManySmallChunksDecodesWhole) {
    const std::string name = "Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e \xe6\x97\xa5";
    testing::LocalHttpServer http;
    http.server().Get("/services/rest/", [&](const httplib::Request&, httplib::Response& res) {
        const std::string body = R"({"rsp":{"stat":"ok","frob":")" + name + "\"}}";
        res.set_chunked_content_provider(
            "application/json", [body](size_t, httplib::DataSink& sink) {
                for (char c : body) {
                    sink.write(&c, 1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                sink.done();
                return true;
            });
    });
    http.start();
    CurlTransport transport;
    RateLimiter limiter;
    limiter.setEnabled(false);
    RtmService service(transport, limiter,
                       {http.url("/services/rest/"), http.url("/services/auth/")}, creds, {});
    EXPECT_EQ(GetFrob(service).getFrob(), name);
}

} // namespace
} // namespace corvane
