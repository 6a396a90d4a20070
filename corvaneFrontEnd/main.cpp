// The settings panel: opens its window, one per user.

#include "PanelServices.h"
#include "PreferencesWindow.h"
#include "SingleInstance.h"
#include "corvaneFrontEndPref.h"
#include "database/GetFilePath.h"
#include "database/ProgramDatabase.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/Log.h"
#include "platform/LoginItems.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#ifndef CORVANE_SYSTEM_PREFIX
#define CORVANE_SYSTEM_PREFIX "/usr/local"
#endif

namespace {

// The agent beside the program in a build tree, or in the libexec folder of
// an installation in neither of the two locations.
std::string agentBesideProgram() {
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + "/corvaneHelper", dir + "/../libexec/corvane/corvaneHelper"})
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate).toStdString();
    return (dir + "/corvaneHelper").toStdString();
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    QApplication app(argc, argv);
    QApplication::setApplicationName("corvane");
    QApplication::setApplicationVersion(CORVANE_VERSION_STRING);
    QApplication::setDesktopFileName("corvane");
    Log::open("corvane");

    QCommandLineParser options;
    options.setApplicationDescription(
        "The settings panel of corvane: authorize it with Remember The Milk, choose the lists to "
        "sync and the interval, start and stop the background agent.");
    options.addHelpOption();
    options.addVersionOption();
    QCommandLineOption screenshot("screenshot", "", "file");
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    options.addOption(screenshot);
    options.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    SingleInstance instance(bus);
    std::unique_ptr<PreferencesWindow> window;
    if (!instance.claim([&] {
            if (window)
                window->raiseWindow();
        }))
        return 0;

    ProgramDatabase database(GetFilePath::pathForFile());
    DBusNotificationCenter notifications(bus);
    corvaneFrontEndPref controller(
        {.database = database,
         .notifications = notifications,
         .bus = bus,
         .locations =
             InstallLocations(CORVANE_SYSTEM_PREFIX, InstallLocations::defaultUserPrefix()),
         .autostartFolder = LoginItems::defaultFolder(),
         .fallbackAgentPath = agentBesideProgram(),
         .openApplication =
             [](const std::string& path) { return Workspace::openApplication(path); },
         .checkToken = [](const std::string& token) { return PanelServices::checkToken(token); },
         .programVersion = CORVANE_VERSION_STRING});
    window = std::make_unique<PreferencesWindow>(controller);
    controller.mainViewDidLoad();
    window->show();

    if (options.isSet(screenshot)) {
        // For the README's picture: wait for the token check and the agent.
        const QString file = options.value(screenshot);
        QTimer::singleShot(3000, &app, [&] {
            const bool saved = window->grab().save(file);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
