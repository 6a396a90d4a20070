/*
 * Runs the terminal commands without a panel window. status and sync look for the agent by its
 * name on the session bus and report from the sync-state file. sync drives a local Qt event loop
 * until one of three things ends it: a SyncEnded notification, the agent leaving the bus, or a
 * timer. authorize polls the service for a token on the calling thread and, once one is issued,
 * stores it in the program database.
 */
#include "TerminalCommands.h"

#include "AgentWatch.h"
#include "AuthenticateUser.h"
#include "database/DatabaseKeys.h"
#include "database/ProgramDatabase.h"
#include "database/SyncState.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <ctime>
#include <ostream>
#include <thread>

namespace corvane {

namespace {

// Any missing piece counts as not running: no connection, no bus interface, or the agent's name
// not registered.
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
    // Only the first outcome counts. Later signals still quit the loop, but they cannot overwrite
    // result.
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
    // Subscribes before posting SyncNow, so a fast agent's SyncStarted is not missed; the wait for
    // the subscription is bounded at 5 s.
    notifications.waitUntilSubscribed(std::chrono::seconds(5));
    notifications.post(notification::SyncNow);
    out << "syncing..." << std::endl;
    // A callback may already have set result while the subscription was awaited; the loop runs
    // only when nothing has ended the wait yet.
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
    // Listed so that the switch covers every enumerator; both cases go on to read the state file.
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
    // Exit 1 when the recorded outcome names an error, even though the cycle itself ended.
    return outcome->firstError().empty() ? 0 : 1;
}

int TerminalCommands::authorize(ProgramDatabase& database, NotificationCenter& notifications,
                                std::ostream& out, Polling polling) {
    AuthenticateUser user(ServiceEndpoints::fromEnvironment());
    const std::optional<std::string> page = user.authUser();
    if (!page) {
        out << "Remember The Milk could not be reached: corvane got no authorization page. Check "
               "the internet connection and try again.\n";
        return 1;
    }
    out << "Open this page in a browser and allow corvane access to your Remember The Milk "
           "account:\n\n  "
        << *page << "\n\nWaiting for your approval (Ctrl+C gives up)..." << std::endl;
    // Example: the default Polling asks every 3000 ms and stops after 15 minutes, which is about
    // 300 requests at most.
    const auto deadline = std::chrono::steady_clock::now() + polling.limit;
    bool toldNoAnswer = false;
    for (;;) {
        const AuthenticateUser::Token token = user.getAuthTokenWithFrob();
        if (token.answer == AuthenticateUser::Token::Answer::Issued) {
            const bool stored = database.update(
                [&](Value& root) {
                    // The token and the removal of the old lists are made in one update call.
                    root.dict()->set(std::string(key::authToken), token.token);
                    // The agent downloads them again with the new authorization.
                    root.dict()->erase(key::lists);
                    return true;
                },
                WhenMissing::Create);
            if (!stored) {
                out << "corvane could not store its authorization in " << database.path()
                    << "; the system log says why.\n";
                return 1;
            }
            Log::line("user was authenticated");
            notifications.post(notification::SyncNow);
            out << "corvane is authorized. A running agent syncs now.\n";
            return 0;
        }
        // NoAnswer is reported once. Any other answer that is not Issued keeps the polling going
        // silently until the deadline.
        if (token.answer == AuthenticateUser::Token::Answer::NoAnswer && !toldNoAnswer) {
            out << "Remember The Milk did not answer; asking again..." << std::endl;
            toldNoAnswer = true;
        }
        // Stops before a sleep would pass the deadline. The minutes in the message are truncated,
        // so a 90 s limit prints 1.
        if (std::chrono::steady_clock::now() + polling.period > deadline) {
            out << "No approval within "
                << std::chrono::duration_cast<std::chrono::minutes>(polling.limit).count()
                << " minutes; nothing was changed. Run corvane --authorize again.\n";
            return 1;
        }
        std::this_thread::sleep_for(polling.period);
    }
}

} // namespace corvane
