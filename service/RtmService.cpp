#include "RtmService.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <strings.h>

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

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL; nullopt when the URL has none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr)
        return std::nullopt;
    std::string part(text);
    curl_free(text);
    return part;
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "[::1]" || strcasecmp(host.c_str(), "localhost") == 0;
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

// Parsed by the same parser the transport uses, so the host checked here is
// the host the token goes to: "http://localhost:80@host.example/" names
// host.example, not localhost.
std::string ServiceEndpoints::refusal(std::string_view url) {
    UrlHandle parsed(curl_url());
    if (!parsed)
        return "the address could not be parsed (out of memory)";
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0);
        rc != CURLUE_OK)
        return std::string("not a valid address: ") + curl_url_strerror(rc);
    const std::string scheme = urlPart(parsed.get(), CURLUPART_SCHEME).value_or("");
    if (scheme != "https" && scheme != "http")
        return "only https:// addresses are allowed";
    if (urlPart(parsed.get(), CURLUPART_USER) || urlPart(parsed.get(), CURLUPART_PASSWORD) ||
        urlPart(parsed.get(), CURLUPART_OPTIONS))
        return "an address may not hold a user name or password";
    // The request's own query is appended to the address.
    if (urlPart(parsed.get(), CURLUPART_QUERY) || urlPart(parsed.get(), CURLUPART_FRAGMENT))
        return "an address may not hold a query or a fragment";
    const std::optional<std::string> host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return "the address names no host";
    if (scheme == "http" && !isLoopbackHost(*host))
        return "plain http is allowed only on 127.0.0.1, ::1 and localhost";
    return {};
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
    if (endpoints_.rest.empty())
        return failed(method, "no usable service address", 0);
    // Neither waited for at the rate limiter nor sent: the program is quitting.
    if (transport_.cancelled())
        return failed(method, "not sent: the program is quitting", 0);
    limiter_.acquire();
    TransferResult result = transport_.getWithin(url(request), request.timeLimit());
    if (!result.ok)
        return failed(method, result.failure, result.httpStatus);
    // The service's answer to a request beyond its rate limit: nothing was done.
    if (result.httpStatus == 503)
        return failed(method, "the service is unavailable (HTTP 503)", result.httpStatus);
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
