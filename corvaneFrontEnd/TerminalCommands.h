#pragma once

#include <QDBusConnection>
#include <chrono>
#include <iosfwd>
#include <string>

namespace corvane {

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
};

} // namespace corvane
