#pragma once

#include "database/SyncState.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

class RtmReply;

// Keeps how the current sync cycle goes, step by step, from the service's
// replies, and writes it to the sync state file when the cycle ends.
class SyncRecorder {
  public:
    using Clock = std::function<std::int64_t()>; // seconds since the epoch
    // The deletions held now (DeletionGuard::waiting of the database).
    using HeldDeletions = std::function<std::vector<SyncOutcome::HeldDeletions>()>;

    explicit SyncRecorder(std::string path, Clock clock = {}, HeldDeletions held = {});

    void cycleStarted();
    void stepStarted(std::string_view name);
    // Every reply of the service; outside a cycle (the panel's calls) it is
    // not counted.
    void observe(std::string_view method, const RtmReply& reply);
    void cycleEnded();
    // Held deletions were confirmed or taken back between cycles: the state
    // file says so at once (a cycle in progress records them at its end).
    void heldDeletionsChanged();

    const SyncOutcome& outcome() const { return outcome_; }
    // What a reply says went wrong, in plain words; empty when nothing did.
    static std::string problem(const RtmReply& reply);

  private:
    std::string path_;
    Clock clock_;
    HeldDeletions held_;
    SyncOutcome outcome_;
    bool inCycle_ = false;
};

} // namespace corvane
