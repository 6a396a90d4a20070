#pragma once

#include <optional>
#include <string>

namespace corvane {

class RtmService;

// A fresh timeline for one upload (rtm.timelines.create).
class GetTimeline {
  public:
    explicit GetTimeline(RtmService& service) : service_(service) {}
    // The new timeline; nullopt when the service gave none. A transport
    // failure logs "Error getting timeline from RTM...".
    std::optional<std::string> getTL(const std::string& authToken);

  private:
    RtmService& service_;
};

} // namespace corvane
