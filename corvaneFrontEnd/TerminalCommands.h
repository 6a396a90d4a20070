#pragma once

#include <QDBusConnection>
#include <chrono>
#include <iosfwd>
#include <string>

namespace corvane {

class NotificationCenter;
class ProgramDatabase;

// What `corvane --status` and `corvane --sync` do on a terminal.
class TerminalCommands {
  public:
    // Whether the agent runs, and how its last sync went. Exit status 0.
    static int status(QDBusConnection bus, const std::string& stateFile, std::ostream& out);
    // Asks the running agent for a sync, waits for the cycle to end and
    // prints how it went. Exit status 0 when it went well, 1 otherwise (the
    // agent not running, no answer within timeout, a step that failed).
    // Needs a Qt application object.
    static int sync(QDBusConnection bus, const std::string& stateFile, std::ostream& out,
                    std::chrono::milliseconds timeout = std::chrono::minutes(5));

    struct Polling {
        std::chrono::milliseconds period{3000};
        std::chrono::milliseconds limit{std::chrono::minutes(15)};
    };
    // For a machine without a desktop: prints the authorization page's
    // address, waits until the user has approved it (asking the service every
    // few seconds), stores the token and asks the agent for a sync. Exit
    // status 0 once authorized; 1 when the service could not be reached or
    // the approval did not come within the limit (nothing is changed then).
    static int authorize(ProgramDatabase& database, NotificationCenter& notifications,
                         std::ostream& out, Polling polling);
    static int authorize(ProgramDatabase& database, NotificationCenter& notifications,
                         std::ostream& out) {
        return authorize(database, notifications, out, Polling{});
    }
};

} // namespace corvane
