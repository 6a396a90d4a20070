#include "RateLimiter.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace corvane {

RateLimiter::RateLimiter()
    : RateLimiter(
          Rate{}, [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }) {}

RateLimiter::RateLimiter(Rate rate, Clock clock, Sleeper sleeper)
    : rate_(rate), clock_(std::move(clock)), sleeper_(std::move(sleeper)) {}

RateLimiter& RateLimiter::processWide() {
    // A little over a second apart, so that requests that reach the service
    // later than they left (a slow connection) still find a token there.
    static RateLimiter limiter(
        Rate{std::chrono::milliseconds(1050), 3}, [] { return std::chrono::steady_clock::now(); },
        [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); });
    static const bool configured = [] {
        const char* setting = std::getenv("CORVANE_RTM_RATE_LIMIT");
        if (setting != nullptr && std::string_view(setting) == "off")
            limiter.setEnabled(false);
        return true;
    }();
    static_cast<void>(configured);
    return limiter;
}

void RateLimiter::acquire() {
    std::chrono::steady_clock::duration wait{};
    {
        std::lock_guard lock(mutex_);
        if (!enabled_)
            return;
        const auto now = clock_();
        // A bucket that has been idle is full, not fuller.
        const auto start = std::max(nextOnSchedule_, now);
        const auto allowance = rate_.interval * (rate_.burst - 1);
        wait = std::max(std::chrono::steady_clock::duration::zero(), start - now - allowance);
        // The slot is taken now, so concurrent callers queue behind it.
        nextOnSchedule_ = start + rate_.interval;
    }
    if (wait > std::chrono::steady_clock::duration::zero())
        sleeper_(wait);
}

std::chrono::steady_clock::duration RateLimiter::waitTime() const {
    std::lock_guard lock(mutex_);
    if (!enabled_)
        return {};
    const auto now = clock_();
    const auto start = std::max(nextOnSchedule_, now);
    return std::max(std::chrono::steady_clock::duration::zero(),
                    start - now - rate_.interval * (rate_.burst - 1));
}

void RateLimiter::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

bool RateLimiter::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

} // namespace corvane
