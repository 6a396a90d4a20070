// The agent: a faceless program on the Qt event loop that syncs on a timer
// and when the settings panel asks.

#include "AgentServices.h"
#include "database/GetFilePath.h"
#include "database/ProgramDatabase.h"
#include "corvaneHelperAppDelegate.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/Log.h"
#include "platform/QtFileEventPump.h"
#include "platform/QtScheduler.h"
#include "platform/QtTerminationWatcher.h"
#include "platform/calendar/CalCalendarStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>

#ifndef CORVANE_SYSTEM_PREFIX
#define CORVANE_SYSTEM_PREFIX "/usr/local"
#endif

namespace {

std::string userPrefix() {
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local";
}

bool openApplication(const std::string& path) {
    return QProcess::startDetached(QString::fromStdString(path), {});
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    QCoreApplication app(argc, argv);
    Log::open("corvaneHelper");

    ProgramDatabase database(GetFilePath::pathForFile());
    AgentServices services(database, ServiceEndpoints::fromEnvironment());
    CalCalendarStore store(CalCalendarStore::defaultRoot());
    AgentContext context{database, services.service(), store};

    DBusNotificationCenter notifications;
    QtScheduler scheduler;
    // The calendar changes that are due, for the cycle to take first.
    auto dueCalendarChanges = [&store] {
        store.readEvents();
        return store.changesDueAt() ? store.collectChanges() : TaskChanges{};
    };
    corvaneHelperAppDelegate delegate(
        context, {notifications, scheduler, InstallPrefixes{CORVANE_SYSTEM_PREFIX, userPrefix()},
                  openApplication, [] { QCoreApplication::quit(); },
                  [] { return QtTerminationWatcher::requested(); }, dueCalendarChanges});
    QtTerminationWatcher termination([] { QCoreApplication::quit(); });

    // What other programs changed while the agent was not running.
    delegate.calendarChanged(store.changesSinceLastRun());
    delegate.applicationDidFinishLaunching();
    if (notifications.isConnected() && !notifications.waitUntilSubscribed(std::chrono::seconds(5)))
        Log::line("the session bus has not confirmed the subscriptions yet; early notifications "
                  "may be lost");

    QtFileEventPump calendarEvents({store.notificationFd(), [&] { store.readEvents(); },
                                    [&] { return store.changesDueAt(); },
                                    [&] { delegate.calendarChanged(store.collectChanges()); }});

    Log::line("corvaneHelper " CORVANE_VERSION_STRING " started");
    const int status = QCoreApplication::exec();
    Log::line("corvaneHelper quit");
    return status;
}
