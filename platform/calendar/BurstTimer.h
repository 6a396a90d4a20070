#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace corvane {

// Gathers a burst of file events into one report: due after `quiet` without
// events, and at the latest `longest` after the first, so that a program
// writing without pause cannot hold the report back for ever.
class BurstTimer {
  public:
    using Clock = std::chrono::steady_clock;

    BurstTimer(Clock::duration quiet, Clock::duration longest) : quiet_(quiet), longest_(longest) {}

    void note(Clock::time_point now) {
        if (!first_)
            first_ = now;
        last_ = now;
    }
    std::optional<Clock::time_point> dueAt() const {
        if (!first_)
            return std::nullopt;
        return std::min(last_ + quiet_, *first_ + longest_);
    }
    void clear() { first_.reset(); }

  private:
    Clock::duration quiet_;
    Clock::duration longest_;
    std::optional<Clock::time_point> first_;
    Clock::time_point last_{};
};

} // namespace corvane
