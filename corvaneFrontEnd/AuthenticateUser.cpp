#include "AuthenticateUser.h"

#include "service/GetFrob.h"

namespace corvane {

namespace {

CurlTransportOptions panelOptions() {
    // The user waits for each of these: fail within seconds, not minutes.
    CurlTransportOptions options;
    options.connectTimeout = std::chrono::seconds(10);
    options.totalTimeout = std::chrono::seconds(20);
    return options;
}

} // namespace

AuthenticateUser::AuthenticateUser(ServiceEndpoints endpoints)
    : transport_(panelOptions()),
      service_(transport_, RateLimiter::processWide(), std::move(endpoints),
               RtmService::builtInCredentials(), [] { return std::string(); }) {
    // The panel has no console to tell of a failed transfer; its answer says it.
    service_.setConsole([](std::string_view) {});
}

std::optional<std::string> AuthenticateUser::getFrob() {
    std::optional<std::string> frob = GetFrob(service_).getFrob();
    if (frob && frob->empty())
        return std::nullopt;
    return frob;
}

std::optional<std::string> AuthenticateUser::authUser() {
    const std::optional<std::string> frob = getFrob();
    if (!frob)
        return std::nullopt;
    frob_ = *frob;
    return service_.url(ServiceRequest::authPage(frob_));
}

AuthenticateUser::Token AuthenticateUser::getAuthTokenWithFrob() {
    const RtmReply reply = service_.send(ServiceRequest::getToken(frob_));
    if (!reply.transferred() || !reply.decoded())
        return {Token::Answer::NoAnswer, {}};
    const std::optional<std::string> token = reply.stringAt("rsp.auth.token");
    if (!reply.isOk() || !token || token->empty())
        return {Token::Answer::NotApproved, {}};
    return {Token::Answer::Issued, *token};
}

} // namespace corvane
