#pragma once

#include "RtmSimAdmin.h"
#include "tests/support/ChildProcess.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

struct RtmSimOptions {
    // The account, as fixture JSON text (see rtm-sim --help); "" for the default account.
    std::string fixture;
    bool rateLimit = false; // tests run without the service's limit unless they test it
    bool quiet = true;      // no line per request on standard error
    std::string savePath;
};

// rtm-sim started for one test on a free port of 127.0.0.1; stopped when the
// object goes away.
class RtmSimProcess {
  public:
    explicit RtmSimProcess(RtmSimOptions options = {});

    // False when it did not start; startError() says why.
    bool running() const { return port_ > 0; }
    const std::string& startError() const { return error_; }
    int port() const { return port_; }
    std::string baseUrl() const;
    std::string restUrl() const { return baseUrl() + "/services/rest/"; }
    std::string authUrl() const { return baseUrl() + "/services/auth/"; }
    // The variables that point corvane's programs at this stand-in (and
    // switch the agent's own limiter off when this one has none).
    std::map<std::string, std::string> environment() const;
    RtmSimAdmin admin() const { return RtmSimAdmin(port_); }
    ChildProcess& process() { return *child_; }

  private:
    TemporaryFolder folder_;
    std::optional<ChildProcess> child_;
    int port_ = 0;
    bool rateLimit_ = false;
    std::string error_;
};

} // namespace corvane::testing
