#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <string>
#include <vector>

namespace corvane::testing {

// dbus-monitor on a bus, watching the org.corvane.Corvane signals: what the
// programs really posted, as another process on the bus sees it.
class BusMonitor {
  public:
    explicit BusMonitor(const std::string& busAddress);
    // The members of the next signals, until wanted were seen or the time is
    // up. The agent's probe to itself is left out.
    std::vector<std::string> next(std::size_t wanted, std::chrono::milliseconds timeout);

  private:
    ChildProcess monitor_;
};

} // namespace corvane::testing
