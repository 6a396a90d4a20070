/*
 * Resolves where the service lives and sends each signed request through one path. fromEnvironment
 * takes each endpoint from an environment variable when refusal accepts it, keeps the built-in
 * address when the variable is unset, and uses an empty string when it is refused. send waits on
 * the rate limiter and fetches the signed URL through the transport. It turns transfer failures
 * and HTTP 503 into transport-failure replies, decodes everything else, logs replies that cannot
 * be decoded or that the service refused, and then tells the observer.
 */
#include "RtmService.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>

// Set by the build (CMake cache variables of the same names).
#if !defined(CORVANE_RTM_API_KEY) || !defined(CORVANE_RTM_SHARED_SECRET)
#error "CORVANE_RTM_API_KEY and CORVANE_RTM_SHARED_SECRET must be defined by the build"
#endif

namespace corvane {

namespace {

void printToStdout(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// An unset variable keeps the fallback; a refused one yields "" rather than the fallback, so
// requests to that endpoint fail instead of quietly reaching the real service.
std::string endpointFromEnvironment(const char* variable, std::string fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return fallback;
    const std::string refusal = ServiceEndpoints::refusal(value);
    if (refusal.empty())
        return value;
    Log::line(std::string(variable) + " is not used (" + refusal +
              "); requests to that endpoint will fail");
    return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

ServiceEndpoints ServiceEndpoints::realService() {
    return {"https://api.rememberthemilk.com/services/rest/",
            "https://www.rememberthemilk.com/services/auth/"};
}

ServiceEndpoints ServiceEndpoints::fromEnvironment() {
    const ServiceEndpoints real = realService();
    return {endpointFromEnvironment("CORVANE_RTM_REST_URL", real.rest),
            endpointFromEnvironment("CORVANE_RTM_AUTH_URL", real.auth)};
}

std::string ServiceEndpoints::refusal(std::string_view url) {
    if (startsWith(url, "https://") && url.size() > 8)
        return {};
    if (!startsWith(url, "http://"))
        return "only https:// addresses are allowed";
    std::string_view rest = url.substr(7);
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (startsWith(rest, host) &&
            (rest.size() == host.size() || rest[host.size()] == ':' || rest[host.size()] == '/'))
            return {};
    }
    return "plain http is allowed only on 127.0.0.1";
}

ServiceCredentials RtmService::builtInCredentials() {
    return {CORVANE_RTM_API_KEY, CORVANE_RTM_SHARED_SECRET};
}

RtmService::RtmService(HttpTransport& transport, RateLimiter& limiter, ServiceEndpoints endpoints,
                       ServiceCredentials credentials, TokenSource tokenSource)
    : transport_(transport), limiter_(limiter), endpoints_(std::move(endpoints)),
      credentials_(std::move(credentials)), tokenSource_(std::move(tokenSource)),
      console_(printToStdout) {}

std::string RtmService::authToken() const {
    return tokenSource_ ? tokenSource_() : std::string();
}

std::string RtmService::url(const ServiceRequest& request) const {
    const std::string& endpoint =
        request.endpoint() == ServiceEndpoint::AuthPage ? endpoints_.auth : endpoints_.rest;
    return request.url(endpoint, credentials_);
}

RtmReply RtmService::send(const ServiceRequest& request) {
    RtmReply reply = sendOnce(request);
    if (observer_)
        observer_(request.method(), reply);
    return reply;
}

RtmReply RtmService::sendOnce(const ServiceRequest& request) {
    const std::string_view method = request.method();
    // An empty rest address means its override was refused; the request fails here without taking
    // a turn at the rate limiter or touching the network.
    if (endpoints_.rest.empty())
        return failed(method, "no usable service address", 0);
    // A turn is taken before every transfer, including ones that later fail.
    limiter_.acquire();
    TransferResult result = transport_.get(url(request));
    if (!result.ok)
        return failed(method, result.failure, result.httpStatus);
    // The service's answer to a request beyond its rate limit: nothing was done.
    if (result.httpStatus == 503)
        return failed(method, "the service is unavailable (HTTP 503)", result.httpStatus);
    // A failure reply from the service or an undecodable body is still returned as a reply, not a
    // transport failure, so it is only logged and prints nothing to the console.
    RtmReply reply = RtmReply::fromBody(result.httpStatus, result.body);
    if (!reply.decoded()) {
        Log::line(std::string(method) + ": " + reply.problem() + " (HTTP " +
                  std::to_string(result.httpStatus) + ")");
    } else if (auto error = reply.serviceError()) {
        Log::line(std::string(method) + ": the service refused: " + error->code + " " +
                  error->message);
    }
    return reply;
}

RtmReply RtmService::failed(std::string_view method, std::string reason, long httpStatus) {
    console_("connectivity error");
    Log::line(std::string(method) + ": transfer failed: " + reason);
    return RtmReply::transportFailure(std::move(reason), httpStatus);
}

} // namespace corvane
