#include "service/CurlTransport.h"

#include "LocalHttpServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;

// Multi-byte characters of two, three and four bytes.
const std::string utf8Text = "{\"name\":\"Caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e\"}";

CurlTransportOptions quickOptions() {
    CurlTransportOptions options;
    options.connectTimeout = 2s;
    options.lowSpeedTime = 1s;
    return options;
}

TEST(CurlTransport, CollectsAReplySentOneByteAtATime) {
    LocalHttpServer http;
    http.server().Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            for (char c : utf8Text) {
                sink.write(&c, 1);
                std::this_thread::sleep_for(2ms);
            }
            sink.done();
            return true;
        });
    });
    http.start();
    const TransferResult r = CurlTransport(quickOptions()).get(http.url("/trickle"));
    ASSERT_TRUE(r.ok) << r.failure;
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_EQ(r.body, utf8Text);
}

TEST(CurlTransport, ReportsStatusAndBodyOfEveryCompleteReply) {
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/empty", 200, ""},
        {"/html", 200, "<html><body>Sign in to the hotel Wi-Fi</body></html>"},
        {"/busy", 503, "Service Unavailable"},
        {"/error-json", 500, "{\"rsp\":{\"stat\":\"fail\"}}"},
    };
    LocalHttpServer http;
    std::atomic<int> userAgentSeen{0};
    for (const Case& c : cases) {
        http.server().Get(
            c.path, [&c, &userAgentSeen](const httplib::Request& req, httplib::Response& res) {
                if (req.get_header_value("User-Agent") == "CURL-AGENT 1.0")
                    ++userAgentSeen;
                res.status = c.status;
                res.set_content(c.body, "text/plain");
            });
    }
    http.start();
    CurlTransport transport(quickOptions());
    for (const Case& c : cases) {
        const TransferResult r = transport.get(http.url(c.path));
        ASSERT_TRUE(r.ok) << c.path << ": " << r.failure;
        EXPECT_EQ(r.httpStatus, c.status) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
    EXPECT_EQ(userAgentSeen, 4);
}

// A listening socket whose connections are never accepted: the kernel
// completes the handshake, and then nothing ever comes back.
struct SilentListener {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    SilentListener() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd, 8);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(fd); }
};

TEST(CurlTransport, AServerThatNeverAnswersIsAFailureWithinTheTimeOut) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    const auto start = std::chrono::steady_clock::now();
    const TransferResult r =
        CurlTransport(quickOptions()).get("http://127.0.0.1:" + std::to_string(silent.port) + "/");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.failure.empty());
    EXPECT_LT(elapsed, 5s);
}

TEST(CurlTransport, FailsWithAReasonWhenNoReplyCanArrive) {
    LocalHttpServer http;
    http.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1000, 'x'), "text/plain");
    });
    http.start();
    CurlTransportOptions small = quickOptions();
    small.maxBodyBytes = 100;
    int closedPort = 0;
    {
        LocalHttpServer gone;
        gone.start();
        closedPort = gone.port();
    }
    struct Case {
        CurlTransportOptions options;
        std::string url;
    };
    const Case cases[] = {
        {quickOptions(), "http://127.0.0.1:" + std::to_string(closedPort) + "/"},
        {quickOptions(), "file:///etc/hostname"},
        {quickOptions(), "not a url"},
        {small, http.url("/big")},
    };
    for (const Case& c : cases) {
        const TransferResult r = CurlTransport(c.options).get(c.url);
        EXPECT_FALSE(r.ok) << c.url;
        EXPECT_FALSE(r.failure.empty()) << c.url;
        EXPECT_TRUE(r.body.empty()) << c.url;
    }
}

// A reply that never ends: one byte every 200 ms, fast enough for the
// low-speed check, until the client goes away.
class DrippingServer {
  public:
    DrippingServer() {
        http_.server().Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json",
                                             [this](size_t, httplib::DataSink& sink) {
                                                 const char c = ' ';
                                                 for (int i = 0; i < 300 && !stopping_; ++i) {
                                                     if (!sink.write(&c, 1))
                                                         return false;
                                                     std::this_thread::sleep_for(200ms);
                                                 }
                                                 sink.done();
                                                 return true;
                                             });
        });
        http_.start();
    }
    ~DrippingServer() { stopping_ = true; }
    std::string url() const { return http_.url("/drip"); }

  private:
    std::atomic<bool> stopping_{false};
    LocalHttpServer http_;
};

TEST(CurlTransport, AReplyThatDripsEndsAtTheTimeLimit) {
    DrippingServer drip;
    CurlTransportOptions options = quickOptions();
    options.totalTimeout = 0ms; // the request's own limit alone
    const auto start = std::chrono::steady_clock::now();
    const TransferResult r = CurlTransport(options).getWithin(drip.url(), 1500ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok);
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 4s);
    // The transport's own cap wins when it is shorter.
    options.totalTimeout = 1000ms;
    const auto again = std::chrono::steady_clock::now();
    EXPECT_FALSE(CurlTransport(options).getWithin(drip.url(), std::chrono::minutes(10)).ok);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 4s);
}

TEST(CurlTransport, ATransferInProgressEndsOnceCancelled) {
    DrippingServer drip;
    std::atomic<bool> quitting{false};
    CurlTransportOptions options = quickOptions();
    options.cancelled = [&] { return quitting.load(); };
    std::thread signal([&] {
        std::this_thread::sleep_for(500ms);
        quitting = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const TransferResult r = CurlTransport(options).getWithin(drip.url(), std::chrono::minutes(10));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    signal.join();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.failure.find("quitting"), std::string::npos) << r.failure;
    EXPECT_LT(elapsed, 2s);
    // Once cancelled, nothing more goes out.
    EXPECT_FALSE(CurlTransport(options).get(drip.url()).ok);
}

} // namespace
} // namespace corvane
