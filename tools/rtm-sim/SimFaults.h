#pragma once

#include "platform/Value.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::rtmsim {

enum class FaultKind {
    Slow,        // answer after a delay
    Hang,        // never answer: hold the request until released or timed out, then drop it
    Unavailable, // answer HTTP 503
    Html,        // answer 200 with an HTML page (a captive portal, a proxy)
    Close,       // close the connection without answering
};

// One fault knob, set through the admin interface.
struct FaultPlan {
    FaultKind kind = FaultKind::Unavailable;
    int remaining = -1;                         // requests left; -1 until cleared
    std::string method;                         // only requests of this method; "" for all
    bool carryOut = false;                      // carry the request out, then fault the answer
    std::chrono::milliseconds delay{2000};      // Slow
    std::chrono::milliseconds hold{10 * 60000}; // Hang: at most this long

    static std::optional<FaultPlan> fromValue(const Value& v, std::string& error);
    Value toValue() const;
};

const char* faultName(FaultKind kind);

// The current fault and the requests it holds. Thread-safe: requests are
// served on several threads.
class SimFaults {
  public:
    void set(FaultPlan plan);
    // Clears the knob and releases every held request.
    void clear();
    // Releases held requests; the knob stays.
    void release();

    // The fault for a request of this method, counted against the knob.
    std::optional<FaultPlan> take(const std::string& method);
    // Blocks until released, cleared, shut down or timed out.
    void hold(std::chrono::milliseconds limit);

    Value state() const;
    int heldNow() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::optional<FaultPlan> plan_;
    std::uint64_t releases_ = 0;
    int held_ = 0;
    int served_ = 0; // requests faulted since the knob was set
};

} // namespace corvane::rtmsim
