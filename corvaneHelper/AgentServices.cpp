#include "AgentServices.h"

#include "database/ProgramDatabase.h"

namespace corvane {

std::string AgentServices::storedToken(ProgramDatabase& database) {
    std::shared_ptr<const Value> root = database.read();
    const Value* token = root->get("auth_token");
    return token != nullptr ? std::string(token->stringOr("")) : std::string();
}

AgentServices::AgentServices(ProgramDatabase& database, ServiceEndpoints endpoints,
                             CurlTransportOptions options)
    : transport_(std::move(options)),
      service_(transport_, RateLimiter::processWide(), std::move(endpoints),
               RtmService::builtInCredentials(), [&database] { return storedToken(database); }) {}

} // namespace corvane
