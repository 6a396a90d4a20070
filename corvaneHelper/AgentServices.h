#pragma once

#include "service/CurlTransport.h"
#include "service/RateLimiter.h"
#include "service/RtmService.h"

namespace corvane {

class ProgramDatabase;

// The agent's way to the service: libcurl, the process's rate limiter, and
// the token read afresh from the program database for every request.
class AgentServices {
  public:
    AgentServices(ProgramDatabase& database, ServiceEndpoints endpoints,
                  CurlTransportOptions options = {});
    AgentServices(const AgentServices&) = delete;
    AgentServices& operator=(const AgentServices&) = delete;

    RtmService& service() { return service_; }

    // The token as the database holds it now; "" when there is none.
    static std::string storedToken(ProgramDatabase& database);

  private:
    CurlTransport transport_;
    RtmService service_;
};

} // namespace corvane
