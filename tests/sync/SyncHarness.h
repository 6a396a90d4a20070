#pragma once

#include "database/ProgramDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tools/rtm-sim/testing/RtmSimProcess.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace corvane::testing {

// Everything an end-to-end sync test runs against, all its own: rtm-sim with
// a fixture, a private session bus with a monitor on it, a temporary HOME
// holding the program database (with the fixture's token), and the agent.
class SyncHarness {
  public:
    struct Options {
        std::string fixture;              // rtm-sim fixture JSON ("" = its default account)
        std::string token = "test-token"; // written as "auth_token"
        int syncInterval = 30;            // minutes
        std::map<std::string, std::string> environment{}; // added to the agent's
    };
    explicit SyncHarness(Options options);
    ~SyncHarness();

    // Starts the agent (program "" = the build tree's) and waits until it
    // listens. False when it did not.
    bool startAgent(const std::string& program = {});
    // SIGTERM (or another signal); returns the wait status.
    int stopAgent(int signal = 15);
    bool agentRunning() const { return agent_ != nullptr; }
    // The started agent's process: its output stays readable after it ended,
    // and holds what programs it started wrote there too.
    ChildProcess& agentProcess() { return *agent_; }
    // Posts "SyncNow" and waits for the cycle's "SyncEnded".
    bool sync(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Posts a notification by name on the private bus.
    void post(const std::string& member) const;
    // Lines the agent logged so far (its standard error and output).
    std::string agentLog();
    // Waits until the agent logged a line containing text.
    bool waitForLog(const std::string& text, std::chrono::milliseconds timeout);

    ProgramDatabase& database() { return *database_; }
    Value databaseRoot() { return *database_->read(); }
    RtmSimProcess& sim() { return *sim_; }
    RtmSimAdmin admin() const { return sim_->admin(); }

    const std::string& home() const { return home_.path(); }
    std::string dataHome() const { return home_.path() + "/data"; }
    std::string calendarsRoot() const { return dataHome() + "/corvane/calendars"; }
    // How the agent's last cycle went (its state file).
    std::string syncStatePath() const { return home_.path() + "/state/corvane/last-sync.plist"; }
    const std::string& busAddress() const { return bus_.address(); }
    // The environment the agent runs in (bus, HOME, XDG folders, service URLs).
    std::map<std::string, std::string> environment() const;

  private:
    int syncEndedSeen();

    Options options_;
    TemporaryFolder home_;
    PrivateSessionBus bus_;
    std::unique_ptr<RtmSimProcess> sim_;
    std::unique_ptr<ProgramDatabase> database_;
    std::unique_ptr<ChildProcess> monitor_;
    std::unique_ptr<ChildProcess> agent_;
    int syncEnded_ = 0;
};

} // namespace corvane::testing
