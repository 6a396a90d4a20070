/*
 * Serves the REST endpoint, the authorization page with its approval form, and the /admin test
 * interface over httplib, routing each path to a serve method. A REST or auth-page request first
 * takes any planned fault for its name. A fault that is not carried out ends the request there.
 * Otherwise a REST call passes the rate limit, is handled by SimRestApi under mutex_, is saved to
 * savePath when the account changed, and is answered, after which a carried-out fault may still
 * spoil the answer. Every REST, auth-page and approval request ends in record, which appends to
 * the in-memory log that GET /admin/log returns. mutex_ guards the account, the clock and the log;
 * faults_ is used outside it.
 */
#include "SimServer.h"

#include "SimFixture.h"
#include "SimReplies.h"
#include "platform/AtomicFile.h"

#include "json/QVJSON.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace corvane::rtmsim {

namespace {

// When the log reaches this size, record drops the oldest tenth (10000 entries) before appending,
// so the log never grows past this many.
constexpr std::size_t maxLogEntries = 100000;
// Used both as the log's method and as the fault key for the authorization page, so a fault
// planned under this path hits the page rather than a REST method.
constexpr const char* authPath = "/services/auth/";

// Every query and form parameter in httplib's order; a repeated name yields several pairs.
QueryParams paramsOf(const httplib::Request& req) {
    return QueryParams(req.params.begin(), req.params.end());
}

// An absent parameter reads as an empty string, so a missing method or frob looks the same as an
// empty one.
std::string firstParam(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// If serialization fails the body is "{}" with the given status.
void sendJson(httplib::Response& res, int status, const Value& value) {
    res.status = status;
    res.set_content(JSONRepresentation(value).value_or("{}"), "application/json");
}

// Sends a reply written beforehand (the task list) straight from its string;
// the tree it was written from is freed only once the reply has gone out.
void sendWritten(httplib::Response& res, std::shared_ptr<const std::string> text, Value tree) {
    // The provider lambda captures text by value, so the string outlives this handler; keep rides
    // in the release callback, which is the only thing holding the tree.
    auto keep = std::make_shared<Value>(std::move(tree));
    res.status = 200;
    const std::size_t size = text->size();
    res.set_content_provider(
        size, "application/json",
        [text](size_t offset, size_t length, httplib::DataSink& sink) {
            // httplib asks for slices within size; each call writes that slice of the shared
            // string.
            return sink.write(text->data() + offset, length);
        },
        [keep](bool) {});
}

// Escapes what matters in element text and double-quoted attributes; a single quote passes
// through, and every attribute built in this file is double-quoted.
std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void sendHtml(httplib::Response& res, int status, const std::string& title,
              const std::string& body) {
    // Only the title is escaped here; body goes in as is, so each caller escapes the values it
    // puts into it.
    res.status = status;
    res.set_content("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                        htmlEscape(title) + "</title></head>\n<body>\n<h1>" + htmlEscape(title) +
                        "</h1>\n" + body + "\n</body></html>\n",
                    "text/html; charset=utf-8");
}

// Port in host order for IPv4 or IPv6, and -1 for any other family, which can never equal a
// request's port.
int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// httplib does not hand a handler its socket. The connection is the one
// socket of this process whose two ends have the request's ports; shutting
// it down makes the client see the connection closed with no answer.
bool dropConnection(const httplib::Request& req) {
    // If /proc/self/fd cannot be opened, ec is set, the loop runs zero times and the function
    // returns false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            // Entries whose names are not numbers are skipped.
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // A descriptor that is not a connected socket fails one of these calls and is skipped; the
        // listening socket has no peer, so it never matches.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) {
            // shutdown rather than close: the descriptor stays open and owned by httplib, which
            // closes it in its usual way.
            shutdown(fd, SHUT_RDWR);
            return true;
        }
    }
    return false;
}

// Used both for the rate limit and for the Unavailable fault.
void answerUnavailable(httplib::Response& res) {
    res.status = 503;
    res.set_content("Service Unavailable", "text/plain");
}

// The Html fault's reply: an HTML page with status 200 where the client expects JSON.
void answerPortalPage(httplib::Response& res) {
    sendHtml(res, 200, "Sign in to continue",
             "<p>This network requires you to sign in before you can reach the Internet.</p>");
}

} // namespace

// rest_ and admin_ keep references to account_ and clock_, which are declared before them and so
// are built first; limit_ reads options_, also declared before it.
SimServer::SimServer(SimAccount account, SimClock clock, SimOptions options)
    : account_(std::move(account)), clock_(clock), rest_(account_, clock_),
      admin_(account_, clock_), options_(std::move(options)), limit_(options_.rateLimit) {
    // Held requests each keep a thread; give them room beside the others.
    server_.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(32).release(); };
    routeRest();
    routeAuth();
    routeAdmin();
}

SimServer::~SimServer() {
    // Stops serving before the members that the handlers use are destroyed.
    stop();
}

std::optional<int> SimServer::bind(int port) {
    // With port 0 the system picks a free port, which bind_to_any_port returns; a result that is
    // not positive means failure.
    if (port == 0) {
        const int bound = server_.bind_to_any_port("127.0.0.1");
        return bound > 0 ? std::optional<int>(bound) : std::nullopt;
    }
    return server_.bind_to_port("127.0.0.1", port) ? std::optional<int>(port) : std::nullopt;
}

void SimServer::run() {
    // Blocks on the calling thread until stop(); bind must have succeeded first.
    server_.listen_after_bind();
}

void SimServer::stop() {
    // Faults are cleared before the server stops, so requests held by a Hang fault are let go
    // while the server waits for its threads.
    faults_.clear();
    server_.stop();
}

void SimServer::routeRest() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        serveRest(req, res);
    };
    // The trailing /? accepts the path with or without its final slash.
    server_.Get("/services/rest/?", handler);
    server_.Post("/services/rest/?", handler);
}

void SimServer::routeAuth() {
    server_.Get("/services/auth/?", [this](const httplib::Request& req, httplib::Response& res) {
        serveAuthPage(req, res);
    });
    server_.Post(
        "/services/auth/approve",
        [this](const httplib::Request& req, httplib::Response& res) { serveApproval(req, res); });
}

void SimServer::routeAdmin() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        serveAdmin(req, res);
    };
    // Any path under /admin/ reaches serveAdmin, which treats the rest of the path as the
    // operation.
    server_.Get("/admin/.*", handler);
    server_.Post("/admin/.*", handler);
}

void SimServer::serveRest(const httplib::Request& req, httplib::Response& res) {
    // The method parameter names the call for the fault lookup and the log; it may be empty.
    Exchange exchange{req, res, firstParam(req, "method"), std::chrono::steady_clock::now()};
    // The fault is looked up before the rate limit, so it applies even to a request that would
    // have been limited.
    const auto fault = faults_.take(exchange.method);
    if (fault && faultBefore(*fault, exchange))
        return;
    // A limited request never reaches rest_ and leaves the account as it was.
    if (!limit_.allow()) {
        answerUnavailable(res);
        record(exchange, "rate limited");
        return;
    }
    RestOutcome outcome;
    {
        // Handling and saving share one lock, so concurrent requests each see the account whole
        // and the saved file matches the account as this request left it.
        std::lock_guard lock(mutex_);
        outcome = rest_.handle(paramsOf(req));
        if (outcome.changed)
            saveLocked();
    }
    // A reply written beforehand is sent from its string; any other reply is serialized here.
    if (outcome.text)
        sendWritten(res, outcome.text, std::move(outcome.reply));
    else
        sendJson(res, 200, outcome.reply);
    // With carryOut the service has already acted, and saved any change; only the answer is
    // spoiled, and the log reads "ok, then fault <kind>".
    if (fault && fault->carryOut)
        applyFault(*fault, exchange, outcome.summary + ", then ");
    else
        record(exchange, outcome.summary);
}

// Slow only sleeps and never ends the request. Any other kind ends it now, unless carryOut defers
// it until after the service has answered.
bool SimServer::faultBefore(const FaultPlan& fault, Exchange& exchange) {
    if (fault.kind == FaultKind::Slow) {
        std::this_thread::sleep_for(fault.delay);
        return false;
    }
    if (fault.carryOut)
        return false;
    applyFault(fault, exchange, "");
    return true;
}

void SimServer::applyFault(const FaultPlan& fault, Exchange& exchange, const std::string& prefix) {
    // Every kind is logged with this text; only Hang logs it early and returns.
    const std::string result = prefix + "fault " + faultName(fault.kind);
    switch (fault.kind) {
    case FaultKind::Slow:
        break;
    case FaultKind::Hang:
        // Logged before it is held, so a test can see it waiting.
        exchange.res.status = 0;
        record(exchange, result);
        // Blocks this handler's thread inside faults_ before the connection is dropped; each held
        // request uses up one of the pool's 32 threads.
        faults_.hold(fault.hold);
        drop(exchange.req, exchange.res);
        return;
    case FaultKind::Unavailable:
        exchange.res = httplib::Response(); // drops a reply already set, provider and all
        answerUnavailable(exchange.res);
        break;
    case FaultKind::Html:
        exchange.res = httplib::Response();
        answerPortalPage(exchange.res);
        break;
    case FaultKind::Close:
        // Leaves no answer; drop answers 500 only when it cannot find the socket.
        drop(exchange.req, exchange.res);
        break;
    }
    record(exchange, result);
}

void SimServer::drop(const httplib::Request& req, httplib::Response& res) {
    // On success res is left untouched; the client sees the connection close with no answer.
    if (dropConnection(req))
        return;
    std::fprintf(stderr, "rtm-sim: could not find the connection to close; answering 500\n");
    // Reached only when no socket matched the request's ports; the client then gets an error
    // status instead of an ordinary reply.
    res.status = 500;
    res.set_content("rtm-sim could not close this connection", "text/plain");
}

void SimServer::serveAuthPage(const httplib::Request& req, httplib::Response& res) {
    // The page has no method parameter, so its path is the name used for faults and the log.
    Exchange exchange{req, res, authPath, std::chrono::steady_clock::now()};
    const auto fault = faults_.take(authPath);
    if (fault && faultBefore(*fault, exchange))
        return;
    const int code = showAuthPage(req, res);
    const std::string summary = code == 0 ? "ok" : "fail " + std::to_string(code);
    if (fault && fault->carryOut)
        applyFault(*fault, exchange, summary + ", then ");
    else
        record(exchange, summary);
}

// Checks run in order: signature, then perms (99), then frob (101), and the first failure is
// reported. A bad signature outranks a bad perms value, which outranks an unknown frob.
int SimServer::showAuthPage(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    int code = rest_.checkSignature(paramsOf(req));
    const auto perms = permsFromText(firstParam(req, "perms"));
    SimFrob* frob = account_.findFrob(firstParam(req, "frob"));
    if (code == 0 && !perms)
        code = 99;
    if (code == 0 && frob == nullptr)
        code = 101;
    if (code != 0) {
        sendHtml(res, 400, "Authorization failed",
                 "<p>Error " + std::to_string(code) + ": " +
                     htmlEscape(SimRestApi::messageFor(code)) + "</p>");
        return code;
    }
    // Storing the requested perms is what lets serveApproval approve this frob; showing the page
    // again overwrites them.
    frob->requested = *perms;
    sendHtml(res, 200, "Authorize application",
             "<p>An application (API key " + htmlEscape(account_.apiKey) + ") asks for <b>" +
                 permsText(*perms) + "</b> access to the account of " +
                 htmlEscape(account_.user.fullname) +
                 ".</p>\n<form method=\"post\" action=\"/services/auth/approve\">\n"
                 "<input type=\"hidden\" name=\"frob\" value=\"" +
                 htmlEscape(frob->frob) +
                 "\">\n<button type=\"submit\">OK, I'll allow it</button>\n</form>");
    return 0;
}

void SimServer::serveApproval(const httplib::Request& req, httplib::Response& res) {
    Exchange exchange{req, res, "/services/auth/approve", std::chrono::steady_clock::now()};
    bool approved = false;
    {
        std::lock_guard lock(mutex_);
        SimFrob* frob = account_.findFrob(firstParam(req, "frob"));
        // Only a frob whose signed page was shown can be approved, for what it asked.
        if (frob != nullptr && frob->requested) {
            // The frob gets exactly the perms its page asked for; the form carries only the frob.
            frob->approved = frob->requested;
            approved = true;
        }
    }
    if (approved)
        sendHtml(res, 200, "Application authorized",
                 "<p>You can close this window and return to the application.</p>");
    else
        sendHtml(res, 400, "Authorization failed",
                 "<p>Error 101: " + htmlEscape(SimRestApi::messageFor(101)) + "</p>");
    // Approval takes no fault, unlike the page that leads to it.
    record(exchange, approved ? "ok" : "fail 101");
}

void SimServer::serveAdmin(const httplib::Request& req, httplib::Response& res) {
    const auto started = std::chrono::steady_clock::now();
    // op is everything after /admin/, such as "fault/clear" or "log".
    const std::string op = req.path.substr(std::string("/admin/").size());
    if (req.method == "GET") {
        adminGet(op, res);
    } else {
        // An empty body counts as {}; a body the parser rejects gets a 400 and no operation runs.
        const std::optional<Value> body =
            QVJSON().objectWithString(req.body.empty() ? "{}" : req.body);
        if (body)
            adminPost(op, *body, res);
        else
            sendJson(res, 400, Dict{{"error", "the body is not a JSON object"}});
    }
    // Admin requests are printed only and never enter the request log.
    if (!options_.quiet) {
        const auto ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        std::fprintf(stderr, "rtm-sim: %s %s -> %d (%.1f ms)\n", req.method.c_str(),
                     req.path.c_str(), res.status, ms.count());
    }
}

void SimServer::adminGet(const std::string& op, httplib::Response& res) {
    // Taken so the account and the log are not changing while they are serialized.
    std::lock_guard lock(mutex_);
    if (op == "account")
        sendJson(res, 200, SimFixture::save(account_, clock_));
    else if (op == "log")
        sendJson(res, 200, Dict{{"requests", log_}});
    else if (op == "fault")
        sendJson(res, 200, faults_.state());
    else
        sendJson(res, 404, Dict{{"error", "no admin page " + op}});
}

void SimServer::adminPost(const std::string& op, const Value& body, httplib::Response& res) {
    // The fault operations run without mutex_; the log and account operations take it.
    const Value done = Dict{{"ok", true}};
    if (op == "fault/clear") {
        faults_.clear();
        sendJson(res, 200, done);
    } else if (op == "fault/release") {
        faults_.release();
        sendJson(res, 200, done);
    } else if (op == "fault") {
        std::string error;
        if (auto plan = FaultPlan::fromValue(body, error)) {
            faults_.set(*plan);
            sendJson(res, 200, done);
        } else {
            sendJson(res, 400, Dict{{"error", error}});
        }
    } else if (op == "log/clear") {
        std::lock_guard lock(mutex_);
        log_.clear();
        sendJson(res, 200, done);
    } else {
        std::lock_guard lock(mutex_);
        // Every other op goes to SimAdminApi, which chooses the status and reports whether the
        // account changed; a change is saved before the lock is released.
        const AdminOutcome outcome = admin_.handle(op, body);
        if (outcome.changed)
            saveLocked();
        sendJson(res, outcome.status, outcome.reply);
    }
}

void SimServer::record(const Exchange& exchange, const std::string& result) {
    const httplib::Request& req = exchange.req;
    // httplib leaves status negative when none was set; any such entry is logged as 0.
    const int status = std::max(exchange.res.status, 0); // 0: no answer
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              exchange.started);
    if (!options_.quiet) {
        std::fprintf(stderr, "rtm-sim: %s %s %s -> %d %s (%.1f ms)\n", req.method.c_str(),
                     req.path.c_str(), exchange.method.c_str(), status, result.c_str(), ms.count());
    }
    // Parameters are gathered before the lock is taken.
    Dict params;
    for (const auto& [key, value] : req.params)
        params.append(key, value);
    params.finishAppending();
    // Callers invoke record without holding mutex_, and std::mutex is not recursive, so calling it
    // with the lock held would deadlock.
    std::lock_guard lock(mutex_);
    if (log_.size() >= maxLogEntries)
        log_.erase(log_.begin(), log_.begin() + maxLogEntries / 10);
    // seq keeps rising across trims and log/clear, so a test can tell new entries from old ones.
    log_.emplace_back(Dict{{"seq", ++logSeq_},
                           {"time", clock_.nowText()},
                           {"path", req.path},
                           {"method", exchange.method},
                           {"params", std::move(params)},
                           {"status", status},
                           {"result", result}});
}

// The caller must hold mutex_. With no savePath, nothing is written.
void SimServer::saveLocked() {
    if (options_.savePath.empty())
        return;
    QVJSON json;
    json.setHumanReadable(true);
    // The same fixture shape that GET /admin/account returns, written human-readable.
    const auto text = json.stringWithObject(SimFixture::save(account_, clock_));
    const std::filesystem::path path(options_.savePath);
    // A bare file name is saved in the current directory.
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    const AtomicFile::Result saved = AtomicFile::write(
        folder, path.filename().string(), text.value_or("{}") + "\n", Durability::Fast);
    // A failed save is only reported on standard error; the request that caused it still succeeds.
    if (!saved.ok())
        std::fprintf(stderr, "rtm-sim: could not save to %s: %s\n", options_.savePath.c_str(),
                     saved.error ? saved.error->message().c_str() : "unknown error");
}

} // namespace corvane::rtmsim
