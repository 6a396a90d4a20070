/*
 * Tracks whether the agent runs from two sources: ownership of the bus name, pushed by the service
 * watcher, and the ids of processes with the agent's name, pulled by a timer. Each source emits
 * changed() only when its state differs, and nameAppeared() fires only when the name goes from
 * unowned to owned. The constructor seeds both states before the timer starts.
 */
#include "AgentWatch.h"

#include <QDBusConnectionInterface>

namespace corvane {

AgentWatch::AgentWatch(QDBusConnection bus, RunningApplications processes, std::string name,
                       std::chrono::milliseconds pollPeriod, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), applications_(std::move(processes)),
      name_(std::move(name)), watcher_(busName, bus_,
                                       QDBusServiceWatcher::WatchForRegistration |
                                           QDBusServiceWatcher::WatchForUnregistration) {
    connect(&watcher_, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { setNameOwned(true); });
    connect(&watcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // The name goes when the agent's connection closes; its process may
        // still be ending, so look again.
        processes_ = applications_.named(name_);
        // Processes are read before this emits, so the one changed() already carries them.
        setNameOwned(false);
        refresh();
    });
    // With no connected bus the name stays unowned, and only processes decide running().
    if (bus_.isConnected() && bus_.interface() != nullptr)
        nameOwned_ = bus_.interface()->isServiceRegistered(busName);
    processes_ = applications_.named(name_);
    connect(&poll_, &QTimer::timeout, this, &AgentWatch::refresh);
    poll_.start(pollPeriod);
}

void AgentWatch::refresh() {
    std::vector<pid_t> now = applications_.named(name_);
    // Whole vectors are compared, so new ids with the same count still emit.
    if (now == processes_)
        return;
    processes_ = std::move(now);
    emit changed();
}

void AgentWatch::setNameOwned(bool owned) {
    if (owned == nameOwned_)
        return;
    nameOwned_ = owned;
    if (owned)
        emit nameAppeared();
    emit changed();
}

} // namespace corvane
