#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

// A repeating timer on the main loop; destroying or invalidating it stops it.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    virtual void invalidate() = 0;
};

// Arms repeating timers. The agent's timer logic runs against this seam so
// that tests can drive time by hand.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds period,
                                                              std::function<void()> fire) = 0;
};

} // namespace corvane
