// The settings panel: opens its window, one per user.

#include "PanelServices.h"
#include "PreferencesWindow.h"
#include "SingleInstance.h"
#include "TerminalCommands.h"
#include "corvaneFrontEndPref.h"
#include "database/GetFilePath.h"
#include "database/ProgramDatabase.h"
#include "platform/CommandLine.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/Log.h"
#include "platform/LoginItems.h"
#include "platform/Workspace.h"
#include "service/CurlUpdateFetcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#ifndef CORVANE_SYSTEM_PREFIX
// The system-wide prefix used when the build does not set one; InstallLocations::forThisUser also
// receives the CORVANE_SYSTEM_PREFIX environment variable, which can replace it.
#define CORVANE_SYSTEM_PREFIX "/usr/local"
#endif

namespace {

// The agent beside the program in a build tree, or in the libexec folder of
// an installation in neither of the two locations.
std::string agentBesideProgram() {
    // The folder of the running executable, so the lookup does not depend on the working
    // directory.
    const QString dir = QCoreApplication::applicationDirPath();
    // The candidates are tried in order, and the first executable one wins; cleanPath folds the
    // "/../" of the libexec path into a plain path.
    for (const QString& candidate :
         {dir + "/corvaneHelper", dir + "/../libexec/corvane/corvaneHelper"})
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate).toStdString();
    // When neither candidate is executable, the path beside the program is still returned, so the
    // Environment always gets a non-empty fallback.
    return (dir + "/corvaneHelper").toStdString();
}

// The text CommandLine::answer prints for --help; the panel's own options are handled before it is
// consulted.
constexpr std::string_view usage =
    R"(Usage: corvane [--status | --sync | --authorize | --help | --version]

The settings panel of corvane: authorize corvane with Remember The Milk,
choose the lists to sync and how often, start and stop the background agent,
and have it start when you log in. Only one panel runs at a time; starting
it again brings the open one to the front.

  --status     say whether the agent runs and how its last sync went
  --sync       ask the running agent for a sync now, wait for it to end and
               say how it went (exit status 1 when it failed)
  --check-for-updates
               open the panel and look for a newer version of corvane
  --authorize  authorize corvane without a desktop: print the address of
               Remember The Milk's authorization page, wait until you have
               allowed access there, store the authorization

Environment:
  CORVANE_SYSTEM_PREFIX  replaces the system-wide prefix (an absolute path);
                         for tests and trial installations
  CORVANE_UPDATE_URL     the address of version.json; the panel reads the
                         release feed appcast.xml beside it
  CORVANE_LOG_STDERR=1   log to standard error as well as to syslog
)";

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    std::string screenshot;
    // --screenshot FILE at the end (not in the usage: for the README's
    // pictures) saves the window, with a dialog that is up over it, once the
    // start-up has settled, and quits.
    if (argc >= 3 && std::string_view(argv[argc - 2]) == "--screenshot") {
        // The two screenshot arguments are taken off the end before any other check: "corvane
        // --status --screenshot a.png" has argc 4, which becomes 2, so --status is still
        // recognised as the command.
        screenshot = argv[argc - 1];
        argc -= 2;
    }
    // The agent opens the panel so when the user chose "Update Now".
    bool checkForUpdates = false;
    // The option counts only as the sole argument. Setting argc to 1 makes the later checks treat
    // the run as a plain panel start.
    if (argc == 2 && std::string_view(argv[1]) == "--check-for-updates") {
        checkForUpdates = true;
        argc = 1;
    }
    // The command is empty when there are no arguments or more than one; only a single argument
    // can name a terminal command.
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command == "--status" || command == "--sync" || command == "--authorize") {
        // A QCoreApplication without widgets is enough for the terminal commands, which talk to
        // the agent over the session bus.
        QCoreApplication app(argc, argv);
        Log::open("corvane");
        const std::string stateFile = GetFilePath::pathForSyncState();
        if (command == "--status")
            return TerminalCommands::status(QDBusConnection::sessionBus(), stateFile, std::cout);
        if (command == "--sync")
            return TerminalCommands::sync(QDBusConnection::sessionBus(), stateFile, std::cout);
        // Only --authorize reaches this point. It needs the database to store the token and a
        // notification center.
        ProgramDatabase database(GetFilePath::pathForFile());
        DBusNotificationCenter notifications;
        return TerminalCommands::authorize(database, notifications, std::cout);
    }
    // CommandLine::answer returns an exit status when it handled the arguments itself (help,
    // version, or an unrecognised option). An empty result means the panel should start.
    if (auto status = CommandLine::answer(argc, argv, {"corvane", CORVANE_VERSION_STRING, usage},
                                          std::cout, std::cerr))
        return *status;

    // Widgets need a QApplication, unlike the terminal commands above.
    QApplication app(argc, argv);
    QApplication::setApplicationName("corvane");
    QApplication::setApplicationVersion(CORVANE_VERSION_STRING);
    QApplication::setDesktopFileName("corvane");
    Log::open("corvane");

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Claims this user's single-panel name on the session bus.
    SingleInstance instance(bus);
    std::unique_ptr<PreferencesWindow> window;
    // The callback runs when a later start asks this panel to come forward. Before the window
    // exists there is nothing to raise, hence the null check. claim returns false when another
    // panel already holds the name.
    if (!instance.claim([&] {
            if (window)
                window->raiseWindow();
        })) {
        // The open panel was raised; it checks when asked as the agent asks.
        if (checkForUpdates)
            DBusNotificationCenter(bus).post(notification::CheckForUpdates);
        return 0;
    }

    // The controller's Environment keeps references to the database and the notification center.
    // Declaring them first means they outlive the controller.
    ProgramDatabase database(GetFilePath::pathForFile());
    DBusNotificationCenter notifications(bus);
    UpdaterHost updater;
    updater.fetcher = std::make_shared<CurlUpdateFetcher>();
    // Only a non-empty variable replaces the updater's feed address.
    if (const char* manifest = std::getenv("CORVANE_UPDATE_URL"); manifest && *manifest)
        updater.feedUrl = SUUpdater::feedUrlBeside(manifest);
    // Fields left out here, such as the timeouts, the procRoot and the agent name, keep their
    // defaults from Environment.
    corvaneFrontEndPref controller(
        {.database = database,
         .notifications = notifications,
         .bus = bus,
         .prefixes = InstallLocations::forThisUser(
             CORVANE_SYSTEM_PREFIX, std::getenv("CORVANE_SYSTEM_PREFIX"), std::getenv("HOME")),
         .autostartFolder = LoginItems::defaultFolder(),
         .fallbackAgentPath = agentBesideProgram(),
         .openApplication =
             [](const std::string& path) { return Workspace::openApplication(path); },
         .checkToken = [](const std::string& token) { return PanelServices::checkToken(token); },
         .syncStateFile = GetFilePath::pathForSyncState(),
         .programVersion = CORVANE_VERSION_STRING,
         .openUrl =
             [](const std::string& url) {
                 // The desktop's default browser ($BROWSER where the desktop has none).
                 return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
             },
         .updater = updater,
         .relaunchPanel =
             [&instance](const std::string& prefix) {
                 // The new panel must find the name free, or it would only
                 // raise this one and end.
                 instance.release();
                 const std::string panel = prefix + "/bin/corvane";
                 // If the new panel cannot be started, this one keeps running.
                 if (!Workspace::openApplication(panel)) {
                     Log::line("could not start the updated panel " + panel +
                               "; this one stays open");
                     return;
                 }
                 // Leaves the event loop, so exec returns and main ends.
                 QApplication::quit();
             }});
    // The window binds to the controller, so the controller must exist first.
    window = std::make_unique<PreferencesWindow>(controller);
    // The controller's state is set up before the window first appears.
    controller.mainViewDidLoad();
    window->show();
    // A panel that was running already heard the agent's "CheckForUpdates".
    if (checkForUpdates)
        QTimer::singleShot(0, &controller, &corvaneFrontEndPref::checkForUpdatesNow);

    if (!screenshot.empty()) {
        const QString file = QString::fromStdString(screenshot);
        // Three seconds after the loop starts, giving the start-up time to settle.
        QTimer::singleShot(3000, &app, [&window, file] {
            QRect area = window->frameGeometry();
            bool dialogUp = false;
            // Any other visible top-level widget is treated as a dialog, and its frame is added to
            // the captured area.
            for (QWidget* other : QApplication::topLevelWidgets())
                if (other != window.get() && other->isVisible()) {
                    area = area.united(other->frameGeometry());
                    dialogUp = true;
                }
            // With a dialog up, a screen region is grabbed so the dialog appears too. Otherwise
            // only the window itself is rendered.
            const QPixmap picture = dialogUp
                                        ? window->screen()->grabWindow(0, area.x(), area.y(),
                                                                       area.width(), area.height())
                                        : window->grab();
            const bool saved = picture.save(file);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
            // The exit status is 0 when the picture was saved and 1 when it was not.
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
