/*
 * Wires the agent to the service: a libcurl transport, the process-wide rate limiter, the built-in
 * credentials, and a token reread from the database at every call.
 */
#include "AgentServices.h"

#include "database/DatabaseWalk.h"
#include "database/ProgramDatabase.h"

namespace corvane {

std::string AgentServices::storedToken(ProgramDatabase& database) {
    return std::string(field(*database.read(), key::authToken));
}

// transport_ is declared before service_, so it is built first; the captured database must outlive
// this object.
AgentServices::AgentServices(ProgramDatabase& database, ServiceEndpoints endpoints,
                             CurlTransportOptions options)
    : transport_(std::move(options)),
      service_(transport_, RateLimiter::processWide(), std::move(endpoints),
               RtmService::builtInCredentials(), [&database] { return storedToken(database); }) {}

} // namespace corvane
