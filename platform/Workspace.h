#pragma once

#include <string>
#include <vector>

namespace corvane {

// Opening an application: the program at a path runs as a process of its own,
// detached from the caller (own session, no shared descriptors but the three
// standard ones, working folder /), so that it outlives the caller.
class Workspace {
  public:
    // True once the program runs; false (and a log line) when it could not be
    // started: missing, not executable, or no process to be had.
    static bool openApplication(const std::string& path,
                                const std::vector<std::string>& arguments = {});
};

} // namespace corvane
