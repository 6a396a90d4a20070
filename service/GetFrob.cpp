/*
 * Requests a frob from the service and returns the string at rsp.frob.
 */
#include "GetFrob.h"

#include "RtmService.h"
#include "platform/Log.h"

namespace corvane {

std::optional<std::string> GetFrob::getFrob() {
    const RtmReply reply = service_.send(ServiceRequest::getFrob());
    if (!reply.transferred()) {
        Log::line("Error getting frob from RTM...");
        return std::nullopt;
    }
    // A reply without that string gives nullopt, unlogged.
    return reply.stringAt("rsp.frob");
}

} // namespace corvane
