#pragma once

#include "service/CheckToken.h"

#include <chrono>
#include <string>

namespace corvane {

// The panel's calls to the service, each with its own transport so that it
// may run on a worker thread while the window stays responsive.
class PanelServices {
  public:
    // rtm.auth.checkToken for token; no answer within timeout is NoAnswer.
    static TokenCheck checkToken(const std::string& token,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
};

} // namespace corvane
