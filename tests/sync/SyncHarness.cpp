/*
 * Builds an isolated world for one sync test and drives the agent through it. The constructor
 * starts rtm-sim with the fixture, writes the settings the agent reads into a database under a
 * temporary data home, and starts dbus-monitor on a private bus, filtered to corvane's signal
 * interface. startAgent() then runs the agent with environment(). sync() posts SyncNow with
 * dbus-send and waits for the monitor to print a SyncEnded line. syncEnded_ is the SyncEnded count
 * that syncEndedSeen() and sync() share.
 */
#include "SyncHarness.h"

#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace corvane::testing {

using namespace std::chrono_literals;

// Members initialize in declaration order, so home_ and bus_ exist before this body calls
// dataHome() or bus_.address(). The constructor throws if rtm-sim or the monitor does not come up.
SyncHarness::SyncHarness(Options options) : options_(std::move(options)) {
    RtmSimOptions simOptions;
    simOptions.fixture = options_.fixture;
    sim_ = std::make_unique<RtmSimProcess>(simOptions);
    if (!sim_->running())
        throw std::runtime_error("rtm-sim did not start: " + sim_->startError());
    std::filesystem::create_directories(dataHome() + "/corvane");
    database_ = std::make_unique<ProgramDatabase>(dataHome() + "/corvane/Corvane.plist");
    // What the settings panel leaves after the user authorized corvane.
    database_->update(
        [&](Value& root) {
            root.dict()->set("auth_token", options_.token);
            root.dict()->set("sync_interval", options_.syncInterval);
            root.dict()->set("update_automatically", "NO");
            return true;
        },
        WhenMissing::Create);
    monitor_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-monitor", "--address", bus_.address(),
                                 "type='signal',interface='org.corvane.Corvane'"});
    // A NameLost line is taken as a sign that the monitor is reading. Without this wait, an early
    // SyncEnded could go unseen.
    if (!monitor_->waitForLine("member=NameLost", 10s))
        throw std::runtime_error("dbus-monitor did not start");
}

// SIGKILL makes teardown immediate rather than waiting on a graceful shutdown.
SyncHarness::~SyncHarness() {
    if (agent_)
        stopAgent(SIGKILL);
}

std::map<std::string, std::string> SyncHarness::environment() const {
    std::map<std::string, std::string> env = sim_->environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_.address();
    env["HOME"] = home_.path();
    env["XDG_DATA_HOME"] = dataHome();
    env["XDG_CONFIG_HOME"] = home_.path() + "/config";
    env["XDG_STATE_HOME"] = home_.path() + "/state";
    env["CORVANE_LOG_STDERR"] = "1";
    // Applied last, so the test's entries override the defaults above, for example a different
    // HOME.
    for (const auto& [name, value] : options_.environment)
        env[name] = value;
    return env;
}

bool SyncHarness::startAgent(const std::string& program) {
    agent_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{program.empty() ? binDir() + "/corvaneHelper" : program},
        environment(), ChildProcess::Stderr::Merge);
    // Without a "started" line within 30s this returns false, but agent_ stays set, so agentLog()
    // still shows why.
    return agent_->waitForLine("started", 30s);
}

int SyncHarness::stopAgent(int signal) {
    if (!agent_)
        return -1;
    const int status = agent_->stop(signal);
    // After the reset, agentRunning() is false and the destructor kills nothing. Without an agent
    // this returns -1.
    agent_.reset();
    return status;
}

void SyncHarness::post(const std::string& member) const {
    // Through the environment: dbus-send --address never registers on the
    // bus, and Qt drops signals from unregistered senders.
    ChildProcess send({"/usr/bin/dbus-send", "--session", "--type=signal", "/org/corvane/Corvane",
                       "org.corvane.Corvane." + member},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
    send.wait(10s);
}

// A 0ms read drains only the lines already buffered, so a cycle that ended earlier is counted now
// and cannot satisfy a later sync().
int SyncHarness::syncEndedSeen() {
    while (auto line = monitor_->readLine(0ms))
        if (line->find("member=SyncEnded") != std::string::npos)
            ++syncEnded_;
    return syncEnded_;
}

bool SyncHarness::sync(std::chrono::milliseconds timeout) {
    // If two SyncEnded were seen before, only a third one returns true.
    const int before = syncEndedSeen();
    post("SyncNow");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reads in 100ms steps so that the deadline is checked. Lines that are not SyncEnded are
        // dropped.
        if (auto line = monitor_->readLine(100ms))
            if (line->find("member=SyncEnded") != std::string::npos && ++syncEnded_ > before)
                return true;
    }
    return false;
}

std::string SyncHarness::agentLog() {
    if (!agent_)
        return {};
    // Draining every pending line without waiting pulls it into output().
    while (agent_->readLine(0ms)) {
    }
    return agent_->output();
}

bool SyncHarness::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    if (!agent_)
        return false;
    // A match already in the collected output counts at once, without waiting.
    if (agent_->output().find(text) != std::string::npos)
        return true;
    return agent_->waitForLine(text, timeout);
}

} // namespace corvane::testing
