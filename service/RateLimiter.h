#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace corvane {

// Keeps the requests of a process within the service's limit: one per second
// on average, with bursts of three (beyond that the service answers 503). A
// token bucket kept as the time at which the next request would be on
// schedule; a request that comes too early waits for its turn.
class RateLimiter {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;

    struct Rate {
        std::chrono::steady_clock::duration interval = std::chrono::seconds(1);
        int burst = 3;
    };

    RateLimiter();
    RateLimiter(Rate rate, Clock clock, Sleeper sleeper);

    // The one limiter all requests of this process go through. Off when
    // CORVANE_RTM_RATE_LIMIT=off (tests and benchmarks against a local
    // stand-in that has no limit).
    static RateLimiter& processWide();

    // Waits until the next request may go out, and counts it.
    void acquire();
    // How long acquire() would wait now, without counting a request.
    std::chrono::steady_clock::duration waitTime() const;

    // Tests and benchmarks against the local stand-in switch it off.
    void setEnabled(bool enabled);
    bool enabled() const;

  private:
    Rate rate_;
    Clock clock_;
    Sleeper sleeper_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point nextOnSchedule_{};
    bool enabled_ = true;
};

} // namespace corvane
