// The agent: a faceless program on the Qt event loop that syncs on a timer
// and when the settings panel asks.

#include "AgentServices.h"
#include "AgentUsage.h"
#include "DailyUpdateCheck.h"
#include "DeletionGuard.h"
#include "SyncRecorder.h"
#include "corvaneHelperAppDelegate.h"
#include "database/GetFilePath.h"
#include "database/ProgramDatabase.h"
#include "platform/CommandLine.h"
#include "platform/DBusBusName.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/DBusUserAlert.h"
#include "platform/HeapRelease.h"
#include "platform/InstallLocations.h"
#include "platform/Log.h"
#include "platform/QtFileEventPump.h"
#include "platform/QtScheduler.h"
#include "platform/QtTerminationWatcher.h"
#include "platform/Workspace.h"
#include "platform/calendar/CalCalendarStore.h"

#include <QCoreApplication>
#include <cstdlib>
#include <iostream>

#ifndef CORVANE_SYSTEM_PREFIX
#define CORVANE_SYSTEM_PREFIX "/usr/local"
#endif
#ifndef CORVANE_UPDATE_MANIFEST_URL
#define CORVANE_UPDATE_MANIFEST_URL ""
#endif

namespace {

int leaveToTheOtherAgent(const corvane::DBusBusName& name) {
    corvane::Log::line("another corvaneHelper runs for this user (it owns " + name.name() +
                       "); this one quits");
    return 0;
}

// corvaneHelper --confirm-deletions: lets the deletions the agent holds go,
// and asks a running agent to send them now.
int confirmDeletions(int argc, char** argv) {
    using namespace corvane;
    QCoreApplication app(argc, argv);
    ProgramDatabase database(GetFilePath::pathForFile());
    const int confirmed = DeletionGuard::confirmAll(database);
    // The panel's line about them goes now, whether or not an agent runs.
    SyncState::writeHeldDeletions(GetFilePath::pathForSyncState(),
                                  DeletionGuard::waiting(*database.read()));
    std::cout << confirmed << " held deletion" << (confirmed == 1 ? "" : "s") << " confirmed"
              << (confirmed > 0 ? "; they are sent to RTM at the next sync" : "") << "\n";
    if (confirmed > 0) {
        DBusNotificationCenter notifications;
        if (notifications.isConnected())
            notifications.post(notification::SyncNow);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc == 2 && std::string_view(argv[1]) == "--confirm-deletions")
        return confirmDeletions(argc, argv);
    if (auto status =
            CommandLine::answer(argc, argv, {"corvaneHelper", CORVANE_VERSION_STRING, agentUsage},
                                std::cout, std::cerr))
        return *status;
    HeapRelease::keepBigBlocksApart();
    QCoreApplication app(argc, argv);
    Log::open("corvaneHelper");
    // Two agents would each upload the other's calendar files as new tasks.
    // Checked first so that a second agent touches nothing; the claim below
    // settles two that start at the same moment.
    DBusBusName agentName(DBusBusName::agent);
    if (agentName.isTaken())
        return leaveToTheOtherAgent(agentName);

    ProgramDatabase database(GetFilePath::pathForFile());
    AgentServices services(database, ServiceEndpoints::fromEnvironment());
    CalCalendarStore store(CalCalendarStore::defaultRoot());
    AgentContext context{database, services.service(), store};

    SyncRecorder recorder(GetFilePath::pathForSyncState(), {},
                          [&database] { return DeletionGuard::waiting(*database.read()); });
    services.service().setObserver(
        [&](std::string_view method, const RtmReply& reply) { recorder.observe(method, reply); });

    DBusNotificationCenter notifications;
    QtScheduler scheduler;
    const InstallPrefixes prefixes = InstallLocations::forThisUser(
        CORVANE_SYSTEM_PREFIX, std::getenv("CORVANE_SYSTEM_PREFIX"), std::getenv("HOME"));
    // The manifest is small and fetched on the agent's loop: a short limit.
    CurlTransportOptions manifestOptions;
    manifestOptions.totalTimeout = std::chrono::seconds(30);
    manifestOptions.maxBodyBytes = 64 * 1024;
    CurlTransport manifestTransport(manifestOptions);
    DBusUserAlert updateAlert("corvane");
    DailyUpdateCheck updateCheck(
        {database,
         manifestTransport,
         DailyUpdateCheck::manifestUrl(CORVANE_UPDATE_MANIFEST_URL,
                                       std::getenv("CORVANE_UPDATE_URL")),
         prefixes,
         updateAlert,
         notifications,
         [](const std::string& path, const std::vector<std::string>& arguments) {
             return Workspace::openApplication(path, arguments);
         },
         {}});
    // The calendar changes that are due, for the cycle to take first.
    auto dueCalendarChanges = [&store] {
        store.readEvents();
        return store.changesDueAt() ? store.collectChanges() : TaskChanges{};
    };
    corvaneHelperAppDelegate delegate(
        context,
        {notifications, scheduler, prefixes,
         [](const std::string& path) { return Workspace::openApplication(path); },
         [] { QCoreApplication::quit(); }, [] { return QtTerminationWatcher::requested(); },
         dueCalendarChanges, &recorder, [&] { updateCheck.updateProgram(); }});
    QtTerminationWatcher termination([] { QCoreApplication::quit(); },
                                     [&delegate] { delegate.restart(); });

    delegate.applicationDidFinishLaunching();
    if (notifications.isConnected() && !notifications.waitUntilSubscribed(std::chrono::seconds(5)))
        Log::line("the session bus has not confirmed the subscriptions yet; early notifications "
                  "may be lost");
    // The name says "ready to answer notifications", so it is taken only now.
    if (agentName.claim() == DBusBusName::Claim::Taken)
        return leaveToTheOtherAgent(agentName);

    // What other programs changed while the agent was not running.
    delegate.calendarChanged(store.changesSinceLastRun());
    QtFileEventPump calendarEvents({store.notificationFd(), [&] { store.readEvents(); },
                                    [&] { return store.changesDueAt(); },
                                    [&] { delegate.calendarChanged(store.collectChanges()); }});

    Log::line("corvaneHelper " CORVANE_VERSION_STRING " started");
    const int status = QCoreApplication::exec();
    Log::line("corvaneHelper quit");
    return status;
}
