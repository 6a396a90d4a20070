#pragma once

#include "SimAccount.h"
#include "SimAdminApi.h"
#include "SimClock.h"
#include "SimFaults.h"
#include "SimRateLimit.h"
#include "SimRestApi.h"

#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::rtmsim {

struct SimOptions {
    bool rateLimit = true;
    std::string savePath; // "" for none
    bool quiet = false;   // no line per request on standard error
};

// The stand-in on HTTP, bound to 127.0.0.1 only:
//   /services/rest/          the REST endpoint (GET or POST)
//   /services/auth/          the authorization page; its button posts to
//   /services/auth/approve
//   /admin/...               the test interface: account changes (SimAdminApi),
//                            GET /admin/account, GET /admin/log, POST /admin/log/clear,
//                            GET /admin/fault, POST /admin/fault {kind, count?, method?,
//                            carry_out?, delay_ms?, hold_ms?}, POST /admin/fault/clear,
//                            POST /admin/fault/release
class SimServer {
  public:
    SimServer(SimAccount account, SimClock clock, SimOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port); the port, or nullopt.
    std::optional<int> bind(int port);
    // Serves until stop().
    void run();
    // Releases held requests and ends run(); safe from any thread.
    void stop();

  private:
    void routeRest();
    void routeAuth();
    void routeAdmin();
    void serveRest(const httplib::Request& req, httplib::Response& res);
    void serveAuthPage(const httplib::Request& req, httplib::Response& res);
    // 0 when the page was shown, else the error code.
    int showAuthPage(const httplib::Request& req, httplib::Response& res);
    void serveApproval(const httplib::Request& req, httplib::Response& res);
    void serveAdmin(const httplib::Request& req, httplib::Response& res);
    void adminGet(const std::string& op, httplib::Response& res);
    void adminPost(const std::string& op, const Value& body, httplib::Response& res);
    // One request being served, for the log.
    struct Exchange {
        const httplib::Request& req;
        httplib::Response& res;
        std::string method;
        std::chrono::steady_clock::time_point started;
    };
    // A fault that ends the request before the service sees it (recorded);
    // true when it did.
    bool faultBefore(const FaultPlan& fault, Exchange& exchange);
    // Faults the answer and records the request as "<prefix>fault <kind>".
    void applyFault(const FaultPlan& fault, Exchange& exchange, const std::string& prefix);
    // Closes the request's connection without an answer.
    void drop(const httplib::Request& req, httplib::Response& res);
    void record(const Exchange& exchange, const std::string& result);
    void saveLocked();

    std::mutex mutex_; // the account, the clock and the log
    SimAccount account_;
    SimClock clock_;
    SimRestApi rest_;
    SimAdminApi admin_;
    SimOptions options_;
    SimFaults faults_;
    SimRateLimit limit_;
    Array log_;
    std::int64_t logSeq_ = 0;
    httplib::Server server_;
};

} // namespace corvane::rtmsim
