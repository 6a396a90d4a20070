#pragma once

#include <optional>
#include <string>

namespace corvane {

class RtmService;

// A frob to be approved on the authorization page (rtm.auth.getFrob).
class GetFrob {
  public:
    explicit GetFrob(RtmService& service) : service_(service) {}
    // The frob; nullopt when the service gave none. A transport failure logs
    // "Error getting frob from RTM...".
    std::optional<std::string> getFrob();

  private:
    RtmService& service_;
};

} // namespace corvane
