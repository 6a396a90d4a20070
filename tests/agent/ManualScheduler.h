/*
 * Provides a Scheduler whose repeating timers fire only when a test calls advance, so timer-driven
 * code runs deterministically without waiting for real time. Each timer is an Entry shared between
 * the scheduler's list and the Handle returned to the caller. Destroying or invalidating the
 * Handle disarms the Entry. The Entry stays in the list, and every scan skips it. advance runs the
 * due timers one at a time, earliest first, and moves the clock to each firing time before calling
 * the callback.
 */
#pragma once

#include "platform/Scheduler.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane::testing {

// Timers that fire only when the test advances the clock by hand.
class ManualScheduler : public Scheduler {
  public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds period,
                                                      std::function<void()> fire) override {
        // The first firing is one period after the current clock. A timer made at 0 with a
        // 30-minute period is first due at 30 minutes, not at 0.
        auto entry = std::make_shared<Entry>(Entry{period, now_ + period, std::move(fire), true});
        // Entries are never removed from this list, so disarmed entries accumulate and are
        // filtered by the armed flag wherever the list is read.
        entries_.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    // Moves the clock forward, firing every due timer in time order.
    void advance(std::chrono::milliseconds by) {
        const auto target = now_ + by;
        // Each pass picks the single earliest armed entry due by the target, fires it, and
        // rescans. The callback may add timers or disarm others, because the scan has finished
        // before it runs. With a 30-minute timer, advancing by 24 hours fires it 48 times, and its
        // next due time ends at 24h30m.
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : entries_)
                if (e->armed && e->due <= target && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            now_ = next->due;
            // The next due time is set before firing, so a callback that reads armed() sees the
            // following firing time.
            next->due += next->period;
            next->fire();
        }
        // The clock ends at the target even when the last firing was earlier.
        now_ = target;
    }

    std::chrono::milliseconds now() const { return now_; }
    // When each armed timer fires next, with its period.
    std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> armed() const {
        std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>> out;
        for (const auto& e : entries_)
            if (e->armed)
                out.emplace_back(e->due, e->period);
        return out;
    }
    std::size_t armedTimers() const {
        return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(),
                                                      [](const auto& e) { return e->armed; }));
    }

  private:
    struct Entry {
        std::chrono::milliseconds period;
        std::chrono::milliseconds due;
        std::function<void()> fire;
        bool armed;
    };
    class Handle : public RepeatingTimer {
      public:
        // Shares ownership of the Entry, so the scheduler's copy stays valid after the handle is
        // gone.
        explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Handle() override { entry_->armed = false; }
        void invalidate() override { entry_->armed = false; }

      private:
        std::shared_ptr<Entry> entry_;
    };

    std::chrono::milliseconds now_{0};
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace corvane::testing
