#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// What one download ended with. ok means the transfer ran to its end,
// whatever the status; the bytes went to the sink.
struct FetchResult {
    bool ok = false;
    std::string failure; // why the transfer failed, when !ok
    long httpStatus = 0; // 0 when no status line arrived
};

// The updater's way to the network, given by its owner: the programs pass
// one on top of their HTTP transport, which also decides which addresses
// may be used at all.
class UpdateFetcher {
  public:
    // Takes the body chunk by chunk; returning false stops the transfer.
    using Sink = std::function<bool(std::string_view chunk)>;

    virtual ~UpdateFetcher() = default;
    virtual FetchResult fetch(const std::string& url, const Sink& sink) = 0;
};

} // namespace corvane
