#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>

namespace corvane::rtmsim {

// The service's limit: a bucket of three requests that refills at one per
// second. A request that finds it empty is refused (HTTP 503).
class SimRateLimit {
  public:
    explicit SimRateLimit(bool enabled) : enabled_(enabled) {}

    bool allow() {
        if (!enabled_)
            return true;
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        credit_ = std::min(capacity, credit_ + (now - last_));
        last_ = now;
        if (credit_ < cost)
            return false;
        credit_ -= cost;
        return true;
    }
    bool enabled() const { return enabled_; }

  private:
    static constexpr std::chrono::steady_clock::duration cost = std::chrono::seconds(1);
    static constexpr std::chrono::steady_clock::duration capacity = 3 * cost;

    bool enabled_;
    std::mutex mutex_;
    std::chrono::steady_clock::duration credit_ = capacity;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

} // namespace corvane::rtmsim
