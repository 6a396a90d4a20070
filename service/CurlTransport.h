#pragma once

#include "HttpTransport.h"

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
    // Limit on the whole transfer; zero means none (the low-speed abort applies).
    std::chrono::milliseconds totalTimeout{0};
    std::size_t maxBodyBytes = 256u * 1024 * 1024;
    std::string userAgent = "CURL-AGENT 1.0";
};

// HTTP GET over libcurl's easy interface, one handle per request, only http
// and https, no redirects followed, TLS peers verified.
class CurlTransport final : public HttpTransport {
  public:
    explicit CurlTransport(CurlTransportOptions options = {});
    TransferResult get(const std::string& url) override;

    // Takes the body chunk by chunk instead of into the result (which then
    // holds none); returning false stops the transfer. The size limit does
    // not apply: the sink keeps its own.
    using BodySink = std::function<bool(std::string_view chunk)>;
    TransferResult get(const std::string& url, const BodySink& sink);

  private:
    CurlTransportOptions options_;
};

} // namespace corvane
