#pragma once

#include "corvaneFrontEnd/corvaneFrontEndPref.h"
#include "database/ProgramDatabase.h"
#include "platform/DBusNotificationCenter.h"
#include "tests/support/ChildProcess.h"

#include <QDBusConnection>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::testing {

// Processes the event loop until done() or the time is up; returns done().
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Processes the event loop for a while.
void spin(std::chrono::milliseconds duration);

// What the panel runs against in a test: a private session bus, a temporary
// HOME holding the database, two install prefixes and the autostart folder,
// and a token check that answers what the test says.
class PanelFixture {
  public:
    PanelFixture();
    ~PanelFixture();

    std::string dataHome() const { return home_.path() + "/data"; }
    std::string databasePath() const { return dataHome() + "/corvane/Corvane.plist"; }
    std::string systemPrefix() const { return home_.path() + "/usr"; }
    std::string userPrefix() const { return home_.path() + "/home/.local"; }
    std::string autostartFolder() const { return home_.path() + "/config/autostart"; }
    std::string syncStatePath() const { return home_.path() + "/state/corvane/last-sync.plist"; }
    const std::string& home() const { return home_.path(); }
    const std::string& busAddress() const { return bus_.address(); }

    // Writes PREFIX/share/corvane/Info.plist with this version.
    static void install(const std::string& prefix, const std::string& version);
    // Writes the database (its folder too).
    void writeDatabase(const Value& root);
    // The database as on disk now; a null value when there is none.
    Value storedDatabase() const;

    corvaneFrontEndPref::Environment environment();
    // The controller after its start-up, the token check answered.
    std::unique_ptr<corvaneFrontEndPref> start();
    // Posts a notification from another process on the bus, as the agent does.
    void post(const std::string& member) const;

    TokenCheck tokenAnswer = TokenCheck::Valid;
    std::vector<std::string> tokensChecked;
    std::vector<std::string> opened;     // programs the panel opened
    std::vector<std::string> openedUrls; // pages it opened in the "browser"
    std::chrono::milliseconds approvalPollPeriod{3000};
    // Where the authorization's requests go: nothing answers here unless a
    // test points them at rtm-sim.
    ServiceEndpoints service{"http://127.0.0.1:9/services/rest/",
                             "http://127.0.0.1:9/services/auth/"};
    bool openSucceeds = true;
    std::string procRoot = "/proc";
    // A name of this test's own: other programs on this machine may run a
    // real corvaneHelper.
    std::string agentName;
    std::chrono::milliseconds agentStartTimeout{10000};
    std::chrono::milliseconds agentStopTimeout{10000};
    std::chrono::milliseconds processPollPeriod{200};

    ProgramDatabase& database() { return *database_; }
    QDBusConnection& connection() { return connection_; }

  private:
    TemporaryFolder home_;
    PrivateSessionBus bus_;
    QDBusConnection connection_;
    std::unique_ptr<ProgramDatabase> database_;
    std::unique_ptr<DBusNotificationCenter> notifications_;
};

} // namespace corvane::testing
