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

    explicit SyncRecorder(std::string path, Clock clock = {});

    void cycleStarted();
    void stepStarted(std::string_view name);
    // Every reply of the service; outside a cycle (the panel's calls) it is
    // not counted.
    void observe(std::string_view method, const RtmReply& reply);
    void cycleEnded();

    const SyncOutcome& outcome() const { return outcome_; }
    // What a reply says went wrong, in plain words; empty when nothing did.
    static std::string problem(const RtmReply& reply);

  private:
    std::string path_;
    Clock clock_;
    SyncOutcome outcome_;
    bool inCycle_ = false;
};

} // namespace corvane
