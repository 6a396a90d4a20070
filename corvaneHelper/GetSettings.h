#pragma once

#include "AgentContext.h"

namespace corvane {

// Fetches the account's settings and keeps its time zone in the database
// ("account_time_zone"): the zone in which a due without a time of day is a
// date. Without it the date is read 12 hours after the service's instant.
class GetSettings {
  public:
    explicit GetSettings(AgentContext& context) : context_(context) {}
    void getTimeZone();

  private:
    AgentContext& context_;
};

} // namespace corvane
