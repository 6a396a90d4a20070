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
    RestOutcome getSettings(Call& call);
    RestOutcome addTask(Call& call);
    RestOutcome addNote(Call& call);

    // The task a write method names, and what the method did to it.
    struct TaskAt {
        SeriesRef ref;
        std::size_t index = 0;          // of the task in its series
        std::vector<std::size_t> shown; // the series' tasks in the reply; the task alone if empty
        bool changed = true;            // false: it already was as asked
        std::string remark;             // added to the log's "ok"
    };
    using Change = int (SimRestApi::*)(Call&, TaskAt&);
    // A write method on one task: checks perms, timeline and the task's ids
    // (under `listParam`), then makes the change (which returns 0 or an error
    // code) and answers with the changed series.
    RestOutcome changeTask(Call& call, Perms perms, const char* listParam, Change change);
    int doComplete(Call& call, TaskAt& at);
    int doUncomplete(Call& call, TaskAt& at);
    int doDelete(Call& call, TaskAt& at);
    int doSetName(Call& call, TaskAt& at);
    int doSetTags(Call& call, TaskAt& at);
    int doAddTags(Call& call, TaskAt& at);
    int doRemoveTags(Call& call, TaskAt& at);
    int doSetDueDate(Call& call, TaskAt& at);
    int doSetPriority(Call& call, TaskAt& at);
    int doMoveTo(Call& call, TaskAt& at);

    // Each returns 0, or the error code the call fails with.
    int authorize(Call& call, Perms perms);
    int checkTimeline(const Call& call) const;
    int findTask(const Call& call, const char* listParam, TaskAt& at);
    RestOutcome fail(const Call& call, int code) const;

    SimAccount& account_;
    SimClock& clock_;
    SimTaskListWriter taskList_;
};

} // namespace corvane::rtmsim
