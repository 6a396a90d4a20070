#include "PanelServices.h"

#include "service/CurlTransport.h"
#include "service/RtmService.h"

namespace corvane {

TokenCheck PanelServices::checkToken(const std::string& token, std::chrono::milliseconds timeout) {
    CurlTransportOptions options;
    options.connectTimeout = timeout;
    options.totalTimeout = timeout;
    CurlTransport transport(options);
    RtmService service(transport, RateLimiter::processWide(), ServiceEndpoints::fromEnvironment(),
                       RtmService::builtInCredentials(), [token] { return token; });
    // The panel has no console to tell of a failed transfer; the answer says it.
    service.setConsole([](std::string_view) {});
    return CheckToken(service).checkToken();
}

} // namespace corvane
