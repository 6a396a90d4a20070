#pragma once

#include "platform/RunningApplications.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

namespace corvane {

// Whether the agent runs: it owns org.corvane.Agent on the session bus once
// it answers notifications, and its process is named corvaneHelper. The name
// is watched as it comes and goes; the processes are looked at again every
// few seconds, for an agent that cannot reach the bus.
class AgentWatch : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* busName = "org.corvane.Agent";
    static constexpr const char* processName = "corvaneHelper";

    AgentWatch(QDBusConnection bus, RunningApplications processes, std::string name = processName,
               std::chrono::milliseconds pollPeriod = std::chrono::seconds(2),
               QObject* parent = nullptr);

    bool nameOwned() const { return nameOwned_; }
    // The agent's processes, lowest id first, as last looked at.
    const std::vector<pid_t>& processes() const { return processes_; }
    bool running() const { return nameOwned_ || !processes_.empty(); }
    // Looks at the processes now (and at the name, when the bus is not
    // watched); emits changed() when anything differs.
    void refresh();

  signals:
    void changed();
    void nameAppeared();

  private:
    void setNameOwned(bool owned);

    QDBusConnection bus_;
    RunningApplications applications_;
    std::string name_;
    QDBusServiceWatcher watcher_;
    QTimer poll_;
    bool nameOwned_ = false;
    std::vector<pid_t> processes_;
};

} // namespace corvane
