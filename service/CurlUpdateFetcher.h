#pragma once

#include "CurlTransport.h"
#include "platform/updater/UpdateFetcher.h"

namespace corvane {

// The updater's downloads over the program's one HTTP transport, held to the
// rule of every request corvane sends: https, or plain http on the loopback
// interface only.
class CurlUpdateFetcher final : public UpdateFetcher {
  public:
    explicit CurlUpdateFetcher(CurlTransportOptions options = {});
    FetchResult fetch(const std::string& url, const Sink& sink) override;

  private:
    CurlTransport transport_;
};

} // namespace corvane
