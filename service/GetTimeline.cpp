/*
 * Creates a timeline with the given token and returns the string at rsp.timeline.
 */
#include "GetTimeline.h"

#include "RtmService.h"
#include "platform/Log.h"

namespace corvane {

std::optional<std::string> GetTimeline::getTL(const std::string& authToken) {
    const RtmReply reply = service_.send(ServiceRequest::createTimeline(authToken));
    if (!reply.transferred()) {
        Log::line("Error getting timeline from RTM...");
        return std::nullopt;
    }
    // A reply without that string gives nullopt with nothing logged.
    return reply.stringAt("rsp.timeline");
}

} // namespace corvane
