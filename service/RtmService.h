#pragma once

#include "HttpTransport.h"
#include "RateLimiter.h"
#include "RtmReply.h"
#include "ServiceRequest.h"

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// The service's two locations. The real ones are reached over HTTPS only: the
// token must not cross the network in clear text.
struct ServiceEndpoints {
    std::string rest;
    std::string auth;

    static ServiceEndpoints realService();
    // The real endpoints, each replaced by CORVANE_RTM_REST_URL or
    // CORVANE_RTM_AUTH_URL when set. An override that is neither https nor
    // http on the loopback interface is refused (logged), and requests to
    // that endpoint then fail instead of going elsewhere.
    static ServiceEndpoints fromEnvironment();
    // Why url may not be used as an endpoint; empty when it may.
    static std::string refusal(std::string_view url);
};

// The one way to the service: signs a request, waits for its turn at the rate
// limiter, sends it and decodes the reply. Sync operations take it by
// reference; tests give it a fake transport.
//
// A transport failure (no reply, a time-out, HTTP 503) prints
// "connectivity error" (no line end) to standard output and logs
// "<method>: transfer failed: <reason>"; the caller then logs its own line.
class RtmService {
  public:
    // Reads "auth_token" afresh for each request; "" when there is none.
    using TokenSource = std::function<std::string()>;
    using Console = std::function<void(std::string_view)>;
    // Told of every reply (transport failures included), after it was logged.
    using Observer = std::function<void(std::string_view method, const RtmReply& reply)>;

    // The program's API key and shared secret, set at build time.
    static ServiceCredentials builtInCredentials();

    RtmService(HttpTransport& transport, RateLimiter& limiter, ServiceEndpoints endpoints,
               ServiceCredentials credentials, TokenSource tokenSource);

    std::string authToken() const;
    RtmReply send(const ServiceRequest& request);
    // The full URL of a request (the authorization page's, for the browser).
    std::string url(const ServiceRequest& request) const;

    const ServiceEndpoints& endpoints() const { return endpoints_; }
    const ServiceCredentials& credentials() const { return credentials_; }
    // Where "connectivity error" goes; standard output unless a test says.
    void setConsole(Console console) { console_ = std::move(console); }
    void setObserver(Observer observer) { observer_ = std::move(observer); }

  private:
    RtmReply failed(std::string_view method, std::string reason, long httpStatus);
    RtmReply sendOnce(const ServiceRequest& request);

    HttpTransport& transport_;
    RateLimiter& limiter_;
    ServiceEndpoints endpoints_;
    ServiceCredentials credentials_;
    TokenSource tokenSource_;
    Console console_;
    Observer observer_;
};

} // namespace corvane
