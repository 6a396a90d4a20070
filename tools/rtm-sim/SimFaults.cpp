/*
 * Reads and reports fault plans and shares the active one among request threads. fromValue turns
 * an admin JSON object into a FaultPlan, and set installs it. take hands a copy to each matching
 * request and counts it down. hold parks a request on a condition variable until release or clear
 * bumps a generation counter or the limit passes. All shared state sits behind one mutex.
 */
#include "SimFaults.h"

namespace corvane::rtmsim {

namespace {

constexpr FaultKind allKinds[] = {FaultKind::Slow, FaultKind::Hang, FaultKind::Unavailable,
                                  FaultKind::Html, FaultKind::Close};

// An absent key yields nullopt with no error; a non-integer or a value below -1 sets the error, so
// -1 itself is accepted.
std::optional<std::int64_t> number(const Value& v, std::string_view key, std::string& error) {
    const Value* field = v.get(key);
    if (field == nullptr)
        return std::nullopt;
    std::int64_t n = 0;
    if (!field->toInteger(n) || n < -1) {
        error = std::string(key) + " must be a whole number";
        return std::nullopt;
    }
    return n;
}

} // namespace

const char* faultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::Slow:
        return "slow";
    case FaultKind::Hang:
        return "hang";
    case FaultKind::Unavailable:
        return "503";
    case FaultKind::Html:
        return "html";
    case FaultKind::Close:
        return "close";
    }
    return "?";
}

std::optional<FaultPlan> FaultPlan::fromValue(const Value& v, std::string& error) {
    FaultPlan plan;
    const std::string_view kind = v.get("kind") != nullptr ? v.get("kind")->stringOr("") : "";
    bool known = false;
    for (FaultKind k : allKinds) {
        if (kind == faultName(k)) {
            plan.kind = k;
            known = true;
        }
    }
    if (!known) {
        error = "kind must be one of slow, hang, 503, html, close";
        return std::nullopt;
    }
    if (auto n = number(v, "count", error))
        plan.remaining = *n == 0 ? -1 : static_cast<int>(*n);
    if (auto n = number(v, "delay_ms", error))
        plan.delay = std::chrono::milliseconds(*n);
    if (auto n = number(v, "hold_ms", error))
        plan.hold = std::chrono::milliseconds(*n);
    if (const Value* m = v.get("method"))
        plan.method = std::string(m->stringOr(""));
    if (const Value* c = v.get("carry_out"))
        plan.carryOut = c->boolean() != nullptr && *c->boolean();
    // A bad number in any field fails the whole plan, even though the fields after it were still
    // read.
    if (!error.empty())
        return std::nullopt;
    return plan;
}

Value FaultPlan::toValue() const {
    return Dict{{"kind", faultName(kind)},
                {"count", remaining},
                {"method", method},
                {"carry_out", carryOut},
                {"delay_ms", static_cast<std::int64_t>(delay.count())},
                {"hold_ms", static_cast<std::int64_t>(hold.count())}};
}

void SimFaults::set(FaultPlan plan) {
    std::lock_guard lock(mutex_);
    plan_ = std::move(plan);
    // The faulted count restarts with each new plan, so state reports requests hit by this plan
    // only.
    served_ = 0;
}

void SimFaults::clear() {
    std::lock_guard lock(mutex_);
    plan_.reset();
    // Bumping the generation wakes every holder, since each waits for the counter to differ from
    // the value it saw on entry.
    ++releases_;
    released_.notify_all();
}

void SimFaults::release() {
    std::lock_guard lock(mutex_);
    ++releases_;
    released_.notify_all();
}

std::optional<FaultPlan> SimFaults::take(const std::string& method) {
    std::lock_guard lock(mutex_);
    // A plan with a method leaves other methods alone and does not count them.
    if (!plan_ || (!plan_->method.empty() && plan_->method != method))
        return std::nullopt;
    FaultPlan taken = *plan_;
    ++served_;
    // Only positive counts run down: with count 2 the second take returns the plan and then drops
    // it; -1 never expires.
    if (plan_->remaining > 0 && --plan_->remaining == 0)
        plan_.reset();
    return taken;
}

void SimFaults::hold(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t generation = releases_;
    ++held_;
    // The predicate makes the wait ignore spurious wakeups; the request goes on after the limit
    // even without a release.
    released_.wait_for(lock, limit, [&] { return releases_ != generation; });
    --held_;
}

Value SimFaults::state() const {
    std::lock_guard lock(mutex_);
    return Dict{
        {"fault", plan_ ? plan_->toValue() : Value()}, {"held", held_}, {"faulted", served_}};
}

int SimFaults::heldNow() const {
    std::lock_guard lock(mutex_);
    return held_;
}

} // namespace corvane::rtmsim
