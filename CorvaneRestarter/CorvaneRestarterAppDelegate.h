#pragma once

#include "platform/InstallLocations.h"

#include <chrono>
#include <functional>
#include <string>

namespace corvane {

// The restarter: started by the agent as it quits, it waits two seconds,
// opens the agent of the installation that wins (the system-wide one when
// both exist) and ends. The pause lets the old agent finish quitting first.
class CorvaneRestarterAppDelegate {
  public:
    static constexpr std::chrono::seconds pause{2};

    struct Seams {
        InstallPrefixes prefixes;
        std::function<void(std::chrono::milliseconds)> sleep;
        std::function<bool(const std::string& path)> openApplication;
    };

    explicit CorvaneRestarterAppDelegate(Seams seams);

    // Runs the relaunch once; returns the program's exit status: 0 when the
    // agent was opened, 1 (and a log line) when there was none to open or it
    // would not start.
    int applicationDidFinishLaunching();

  private:
    Seams seams_;
};

} // namespace corvane
