/*
 * Follows one sync cycle from the service's replies. cycleStarted clears the outcome and stamps
 * its start, each stepStarted opens a step, and observe charges every reply to the latest step,
 * either keeping its first failure or counting tasks sent and received. cycleEnded stamps the end,
 * adds the held deletions and writes the whole outcome to the state file at path_. Between cycles,
 * heldDeletionsChanged rewrites only the held deletions. Replies outside a cycle, or before its
 * first step, change nothing.
 */
#include "SyncRecorder.h"

#include "service/RtmReply.h"

#include <ctime>

namespace corvane {

namespace {

// A node that holds one element or several: the service folds single
// elements into objects.
std::size_t count(const QVJsonNode* node) {
    if (node == nullptr || node->isNull())
        return 0;
    return node->isArray() ? node->elements().size() : 1;
}

// Sums the task series over every list of a getList answer. For example, two lists, one with an
// array of three series and one with a single series object, give 3 + 1 = 4; an answer without
// rsp.tasks.list gives 0.
std::size_t taskSeries(const RtmReply& reply) {
    const QVJsonNode* lists = reply.at("rsp.tasks.list");
    if (lists == nullptr)
        return 0;
    std::size_t total = 0;
    auto add = [&](const QVJsonNode& list) { total += count(list.get("taskseries")); };
    if (lists->isArray()) {
        for (const QVJsonNode& list : lists->elements())
            add(list);
    } else if (lists->isDict()) {
        add(*lists);
    }
    return total;
}

bool isTaskChange(std::string_view method) {
    return method == "rtm.tasks.add" || method == "rtm.tasks.complete" ||
           method == "rtm.tasks.delete";
}

} // namespace

SyncRecorder::SyncRecorder(std::string path, Clock clock, HeldDeletions held)
    : path_(std::move(path)), clock_(std::move(clock)), held_(std::move(held)) {
    // Without a clock given, times are the system's seconds since the epoch.
    if (!clock_)
        clock_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

void SyncRecorder::cycleStarted() {
    outcome_ = SyncOutcome{};
    outcome_.started = clock_();
    inCycle_ = true;
}

void SyncRecorder::stepStarted(std::string_view name) {
    // Outside a cycle no step is opened, so observe has nothing to charge a reply to.
    if (inCycle_)
        outcome_.steps.push_back({std::string(name), {}});
}

std::string SyncRecorder::problem(const RtmReply& reply) {
    if (!reply.transferred())
        return "the service did not answer";
    if (!reply.decoded())
        return "the service's answer could not be read";
    if (auto error = reply.serviceError()) {
        // 98: "Login failed / Invalid auth token".
        if (error->code == "98")
            return "Remember The Milk refused the authorization";
        return "Remember The Milk refused: " + error->message;
    }
    return {};
}

void SyncRecorder::observe(std::string_view method, const RtmReply& reply) {
    if (!inCycle_ || outcome_.steps.empty())
        return;
    SyncOutcome::Step& step = outcome_.steps.back();
    const std::string error = problem(reply);
    if (!error.empty()) {
        // The first failure of a step says why; later ones follow from it.
        if (step.error.empty())
            step.error = error;
        return;
    }
    // Only replies without a problem are counted, so a refused add does not count as sent and a
    // failed getList adds nothing received.
    if (isTaskChange(method))
        ++outcome_.tasksSent;
    else if (method == "rtm.tasks.getList")
        outcome_.tasksReceived += static_cast<int>(taskSeries(reply));
}

void SyncRecorder::cycleEnded() {
    if (!inCycle_)
        return;
    inCycle_ = false;
    outcome_.ended = clock_();
    if (held_)
        outcome_.heldDeletions = held_();
    SyncState::write(path_, outcome_);
}

void SyncRecorder::heldDeletionsChanged() {
    // During a cycle the change is left to cycleEnded, which writes the held deletions with the
    // rest of the outcome.
    if (inCycle_ || !held_)
        return;
    outcome_.heldDeletions = held_();
    SyncState::writeHeldDeletions(path_, outcome_.heldDeletions);
}

} // namespace corvane
