#pragma once

#include "SimAccount.h"
#include "SimClock.h"
#include "SimTaskListWriter.h"
#include "platform/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane::rtmsim {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// What the REST endpoint answers to one request.
struct RestOutcome {
    Value reply;
    std::string method;
    std::string summary;  // "ok", or "fail <code>"
    bool changed = false; // the account changed (it is then saved)
    // The reply already written, when the method keeps it (reply is then
    // the tree it was written from, or null).
    std::shared_ptr<const std::string> text;
};

// The service's methods over an account: checks the key, the signature, the
// token and its permissions, the timeline and the ids, then answers in the
// service's shapes with its error codes. Not thread-safe; the server holds a
// lock around it.
class SimRestApi {
  public:
    SimRestApi(SimAccount& account, SimClock& clock) : account_(account), clock_(clock) {}

    RestOutcome handle(const QueryParams& params);

    // Checks api_key and api_sig of any signed request (the REST endpoint's
    // and the authorization page's); 0 when both are right, else the code.
    int checkSignature(const QueryParams& params) const;
    static std::string expectedSignature(const std::string& secret, const QueryParams& params);

    static std::string messageFor(int code);

  private:
    struct Call;
    RestOutcome dispatch(Call& call);
    RestOutcome getFrob(Call& call);
    RestOutcome getToken(Call& call);
    RestOutcome checkToken(Call& call);
    RestOutcome createTimeline(Call& call);
    RestOutcome getLists(Call& call);
    RestOutcome getTasks(Call& call);
    RestOutcome addTask(Call& call);
    RestOutcome completeTask(Call& call);
    RestOutcome deleteTask(Call& call);

    // Each returns 0, or the error code the call fails with.
    int authorize(Call& call, Perms perms);
    int checkTimeline(const Call& call) const;
    int findTask(const Call& call, SimList*& list, SimSeries*& series, SimTask*& task);
    RestOutcome fail(const Call& call, int code) const;

    SimAccount& account_;
    SimClock& clock_;
    SimTaskListWriter taskList_;
};

} // namespace corvane::rtmsim
