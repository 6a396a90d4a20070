#include "TerminalCommands.h"

#include "AgentWatch.h"
#include "database/SyncState.h"
#include "platform/DBusNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <ostream>

namespace corvane {

namespace {

bool agentOnBus(QDBusConnection& bus) {
    return bus.isConnected() && bus.interface() != nullptr &&
           bus.interface()->isServiceRegistered(AgentWatch::busName);
}

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

} // namespace

int TerminalCommands::status(QDBusConnection bus, const std::string& stateFile, std::ostream& out) {
    out << (agentOnBus(bus) ? "corvane is running" : "corvane is not running") << "\n";
    if (const auto outcome = SyncState::read(stateFile))
        out << SyncState::report(*outcome, now());
    else
        out << "corvane has not synced yet\n";
    return 0;
}

int TerminalCommands::sync(QDBusConnection bus, const std::string& stateFile, std::ostream& out,
                           std::chrono::milliseconds timeout) {
    if (!agentOnBus(bus)) {
        out << "corvane is not running: start it in the settings panel (corvane)\n";
        return 1;
    }
    enum class Result { Waiting, Ended, AgentQuit, TimedOut } result = Result::Waiting;
    QEventLoop loop;
    auto finish = [&](Result r) {
        if (result == Result::Waiting)
            result = r;
        loop.quit();
    };
    // The cycle to wait for is the one that starts after the request: one
    // already under way ends first and is not ours.
    bool started = false;
    DBusNotificationCenter notifications(bus);
    notifications.subscribe(notification::SyncStarted, [&] { started = true; });
    notifications.subscribe(notification::SyncEnded, [&] {
        if (started)
            finish(Result::Ended);
    });
    QDBusServiceWatcher watcher(AgentWatch::busName, bus,
                                QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered,
                     [&] { finish(Result::AgentQuit); });
    QTimer::singleShot(timeout, &loop, [&] { finish(Result::TimedOut); });
    notifications.waitUntilSubscribed(std::chrono::seconds(5));
    notifications.post(notification::SyncNow);
    out << "syncing..." << std::endl;
    if (result == Result::Waiting)
        loop.exec();

    switch (result) {
    case Result::AgentQuit:
        out << "corvane quit before the sync ended\n";
        return 1;
    case Result::TimedOut:
        out << "the sync did not end within "
            << std::chrono::duration_cast<std::chrono::seconds>(timeout).count() << " s\n";
        return 1;
    case Result::Waiting:
    case Result::Ended:
        break;
    }
    const auto outcome = SyncState::read(stateFile);
    if (!outcome) {
        out << "the sync ended, but corvane did not record how it went\n";
        return 1;
    }
    out << SyncState::report(*outcome, now());
    return outcome->firstError().empty() ? 0 : 1;
}

} // namespace corvane
