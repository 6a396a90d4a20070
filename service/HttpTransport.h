#pragma once

#include <chrono>
#include <string>

namespace corvane {

// What one HTTP GET ended with. ok means a whole reply arrived, whatever its
// status; the body is the raw bytes, decoded by whoever reads them.
struct TransferResult {
    bool ok = false;
    std::string failure; // why the transfer failed, when !ok
    long httpStatus = 0; // 0 when no status line arrived
    std::string body;
};

// The seam between the service requests and the network, so tests can answer
// requests without one.
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual TransferResult get(const std::string& url) = 0;
    // The same, ended as a failure once timeLimit has passed since it began.
    virtual TransferResult getWithin(const std::string& url, std::chrono::milliseconds timeLimit) {
        (void)timeLimit;
        return get(url);
    }
    // True once nothing more should be sent (the program is quitting).
    virtual bool cancelled() const { return false; }
};

} // namespace corvane
