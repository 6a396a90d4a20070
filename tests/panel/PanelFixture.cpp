/*
 * Builds what the panel runs against in a test: a named connection to a private session bus, a
 * temporary home holding the program database, and an Environment whose callbacks record what the
 * panel opens, checks or browses into public fields that tests read afterwards. waitUntil and spin
 * drive Qt's event loop in short slices, so queued signals and bus replies are delivered while a
 * test waits. The database and notification center are owned by the fixture and handed out by
 * reference, so the fixture must outlive every controller built from environment() or start(). The
 * destructor releases them before the bus connection is closed.
 */
#include "PanelFixture.h"

#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace corvane::testing {

// Checks done() before anything else, so a condition that already holds returns true at once. The
// deadline is checked only after done() has failed, so a condition that turns true in the last
// round still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Bounds each round to 20 ms of event processing, so the deadline is looked at again soon.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from busy-spinning while worker threads or other
        // processes make progress.
        QThread::msleep(5);
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    // The condition never holds, so this always runs for the whole duration; the false result is
    // discarded.
    waitUntil([] { return false; }, duration);
}

namespace {
// Qt keys connections by name and hands back an existing connection when a name is reused, so each
// fixture's connection gets a fresh name from this counter.
int connections = 0;
}

// The initializer uses bus_.address(), which relies on bus_ being declared before connection_.
PanelFixture::PanelFixture()
    : connection_(QDBusConnection::connectToBus(QString::fromStdString(bus_.address()),
                                                QString("panel-test-%1").arg(++connections))) {
    // The process id in the name keeps two test processes running at once from picking the same
    // agent name.
    agentName = "corvaneHelper-test" + std::to_string(::getpid());
    database_ = std::make_unique<ProgramDatabase>(databasePath());
    notifications_ = std::make_unique<DBusNotificationCenter>(connection_);
}

// The name is taken first because the assignment below replaces connection_ with an unnamed one.
PanelFixture::~PanelFixture() {
    const QString name = connection_.name();
    // The notification center was built on connection_, so it is released while that connection is
    // still open.
    notifications_.reset();
    // Drops this object's reference; Qt closes a named connection only once no QDBusConnection
    // refers to it any more.
    connection_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

// Writes a minimal plist holding only CFBundleVersion. It is static and touches no fixture state.
void PanelFixture::install(const std::string& prefix, const std::string& version) {
    std::filesystem::create_directories(prefix + "/share/corvane");
    std::filesystem::create_directories(prefix + "/libexec/corvane");
    std::ofstream(prefix + "/share/corvane/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleVersion</key><string>"
        << version << "</string></dict></plist>\n";
}

void PanelFixture::writeDatabase(const Value& root) {
    std::filesystem::create_directories(dataHome() + "/corvane");
    std::ofstream(databasePath()) << PropertyList::serialize(root).text;
}

// A missing or unreadable file gives a default Value; otherwise the text is handed whole to
// PropertyList::parse.
Value PanelFixture::storedDatabase() const {
    std::ifstream in(databasePath());
    if (!in)
        return Value();
    std::ostringstream text;
    text << in.rdbuf();
    return PropertyList::parse(text.str()).value;
}

// Hands out references to the fixture's database and notification center, and lambdas that capture
// this, so the controller must not outlive the fixture.
corvaneFrontEndPref::Environment PanelFixture::environment() {
    return {.database = *database_,
            .notifications = *notifications_,
            .bus = connection_,
            .prefixes = {systemPrefix(), userPrefix()},
            .autostartFolder = autostartFolder(),
            .procRoot = procRoot,
            .agentName = agentName,
            .fallbackAgentPath = home_.path() + "/build/bin/" + agentName,
            .openApplication =
                [this](const std::string& path) {
                    // Records the path and answers whatever openSucceeds holds at call time, so a
                    // test can make opening fail.
                    opened.push_back(path);
                    return openSucceeds;
                },
            .checkToken =
                [this](const std::string& token) {
                    // Runs on the worker thread; the test reads it after the answer.
                    tokensChecked.push_back(token);
                    // tokenAnswer is read when the check runs, not when the environment is built.
                    return tokenAnswer;
                },
            .syncStateFile = syncStatePath(),
            .programVersion = "9.9.9",
            .agentStartTimeout = agentStartTimeout,
            .agentStopTimeout = agentStopTimeout,
            .processPollPeriod = processPollPeriod,
            .openUrl =
                [this](const std::string& url) {
                    openedUrls.push_back(url);
                    return true;
                },
            .newAuthorization =
                [endpoints = service] { return std::make_unique<AuthenticateUser>(endpoints); },
            .approvalPollPeriod = approvalPollPeriod};
}

// Loads the view, then waits (5 s by default) for the token check to leave Checking. The waitUntil
// result is ignored, so after a timeout the controller comes back still checking.
std::unique_ptr<corvaneFrontEndPref> PanelFixture::start() {
    auto controller = std::make_unique<corvaneFrontEndPref>(environment());
    controller->mainViewDidLoad();
    waitUntil([&] {
        return controller->authorization() != corvaneFrontEndPref::Authorization::Checking;
    });
    return controller;
}

void PanelFixture::post(const std::string& member) const {
    // Through the environment: dbus-send --address never registers on the
    // bus, and Qt drops signals from unregistered senders.
    ChildProcess send({"/usr/bin/dbus-send", "--session", "--type=signal", "/org/corvane/Corvane",
                       "org.corvane.Corvane." + member},
                      {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}});
    // Waits up to 10 s for dbus-send to finish; the exit status is not looked at.
    send.wait(std::chrono::seconds(10));
}

} // namespace corvane::testing
