/*
 * Sorts the service's answer about the stored token into three outcomes; checkAuthToken treats
 * NoAnswer like Rejected.
 */
#include "CheckToken.h"

#include "RtmService.h"

namespace corvane {

TokenCheck CheckToken::checkToken() {
    const RtmReply reply = service_.send(ServiceRequest::checkToken(service_.authToken()));
    if (!reply.transferred() || !reply.decoded())
        return TokenCheck::NoAnswer;
    // A decoded reply that is not ok counts as Rejected.
    return reply.isOk() ? TokenCheck::Valid : TokenCheck::Rejected;
}

bool CheckToken::checkAuthToken() {
    return checkToken() == TokenCheck::Valid;
}

} // namespace corvane
