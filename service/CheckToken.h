#pragma once

namespace corvane {

class RtmService;

// What the service said about the stored authorization token.
enum class TokenCheck {
    Valid,    // the service confirmed it
    Rejected, // the service answered and did not confirm it
    NoAnswer, // no usable answer: no connection, a time-out, or a page that is not JSON
};

// Asks the service whether the stored token is good (rtm.auth.checkToken).
// Logs nothing of its own.
class CheckToken {
  public:
    explicit CheckToken(RtmService& service) : service_(service) {}
    TokenCheck checkToken();
    // YES only when the service confirmed the token. A reply that is not JSON
    // (a captive portal's page, a proxy's error) confirms nothing.
    bool checkAuthToken();

  private:
    RtmService& service_;
};

} // namespace corvane
