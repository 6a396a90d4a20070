#pragma once

#include "HttpTransport.h"
#include "platform/Termination.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

struct CurlTransportOptions {
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // A reply slower than lowSpeedLimit bytes per second for lowSpeedTime is
    // given up, so a server that accepts and never answers cannot hold the
    // agent forever.
    long lowSpeedLimit = 1;
    std::chrono::seconds lowSpeedTime{60};
    // A cap on the whole transfer of every request; zero means none beyond
    // each request's own time limit (get(): two minutes).
    std::chrono::milliseconds totalTimeout{0};
    // Polled during the transfer (about once a second when nothing arrives):
    // true ends it at once as a failure.
    std::function<bool()> cancelled = [] { return Termination::requested(); };
    std::size_t maxBodyBytes = 256u * 1024 * 1024;
    std::string userAgent = "CURL-AGENT 1.0";
};

// HTTP GET over libcurl's easy interface, one handle per request, only http
// and https, no redirects followed, TLS peers verified.
class CurlTransport final : public HttpTransport {
  public:
    // A reply that drips a byte now and then passes the low-speed check, so
    // every transfer has a time limit as well.
    static constexpr std::chrono::milliseconds defaultTimeLimit{std::chrono::minutes(2)};

    explicit CurlTransport(CurlTransportOptions options = {});
    TransferResult get(const std::string& url) override;
    TransferResult getWithin(const std::string& url, std::chrono::milliseconds timeLimit) override;
    bool cancelled() const override { return options_.cancelled && options_.cancelled(); }

    // Takes the body chunk by chunk instead of into the result (which then
    // holds none); returning false stops the transfer. The size limit does
    // not apply: the sink keeps its own.
    using BodySink = std::function<bool(std::string_view chunk)>;
    TransferResult get(const std::string& url, const BodySink& sink);

  private:
    TransferResult transfer(const std::string& url, std::chrono::milliseconds timeLimit,
                            const BodySink& sink);

    CurlTransportOptions options_;
};

} // namespace corvane
