#pragma once

#include "Scheduler.h"

namespace corvane {

// Repeating QTimers on the thread's Qt event loop.
class QtScheduler : public Scheduler {
  public:
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds period,
                                                      std::function<void()> fire) override;
};

} // namespace corvane
