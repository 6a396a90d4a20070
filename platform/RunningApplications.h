#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace corvane {

// The processes of one user, found by the file name of their executable (as
// /proc/PID/exe names it). A process whose executable was replaced on disk
// while it runs (an update) still counts under its name; a zombie does not.
class RunningApplications {
  public:
    explicit RunningApplications(std::string procRoot = "/proc", uid_t user = ::getuid());

    // Process ids, lowest first, whose executable's file name is exactly name.
    std::vector<pid_t> named(std::string_view name) const;

    // The polite quit request: SIGTERM. False when the process is gone or
    // not ours.
    static bool terminate(pid_t pid);

  private:
    std::string procRoot_;
    uid_t user_;
};

} // namespace corvane
