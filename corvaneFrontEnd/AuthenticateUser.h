#pragma once

// One authorization of corvane with the service: a frob, the page where the
// user approves it, and the token exchanged for it. It talks to the service
// only: each call may run on a worker thread (it has a transport of its own,
// and shares only the process's rate limiter); the token is stored by the
// caller, on the thread that owns the database.

#include "service/CurlTransport.h"
#include "service/RtmService.h"

#include <optional>
#include <string>

namespace corvane {

class AuthenticateUser {
  public:
    // What the getToken request came back with.
    struct Token {
        enum class Answer { Issued, NotApproved, NoAnswer };
        Answer answer = Answer::NoAnswer;
        std::string token; // when issued
    };

    explicit AuthenticateUser(ServiceEndpoints endpoints);
    AuthenticateUser(const AuthenticateUser&) = delete;
    AuthenticateUser& operator=(const AuthenticateUser&) = delete;

    std::optional<std::string> getFrob();
    // The authorization page's address for a fresh frob, kept in frob();
    // nullopt when the service gave no frob: there is no page to open then.
    std::optional<std::string> authUser();
    // Asks for the token of frob() (rtm.auth.getToken). Not approved yet is
    // the service's failure answer; no answer is no usable reply at all.
    Token getAuthTokenWithFrob();

    const std::string& frob() const { return frob_; }

  private:
    CurlTransport transport_;
    RtmService service_;
    std::string frob_;
};

} // namespace corvane
