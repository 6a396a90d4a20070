#pragma once

#include <string>
#include <vector>

namespace corvane {

// Opening an application: the program at path starts as a detached process
// of its own session, so it outlives the opener and is never the opener's
// zombie.
class Workspace {
  public:
    // False (logged) when the program could not be started.
    static bool openApplication(const std::string& path,
                                const std::vector<std::string>& arguments = {});
};

} // namespace corvane
