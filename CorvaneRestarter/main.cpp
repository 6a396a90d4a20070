// The restarter: started by the agent's restart, it starts the agent again
// two seconds later and ends. No event loop, no Qt.

#include "CorvaneRestarterAppDelegate.h"
#include "platform/CommandLine.h"
#include "platform/Log.h"
#include "platform/Workspace.h"

#include <cstdlib>
#include <iostream>
#include <thread>

#ifndef CORVANE_SYSTEM_PREFIX
// Default system-wide prefix when the build defines none; it is also pasted into the usage text
// below.
#define CORVANE_SYSTEM_PREFIX "/usr/local"
#endif

namespace {

// The prefix macro is a string literal, so adjacent-literal concatenation splices it between the
// two raw strings at compile time.
constexpr std::string_view usage = R"(Usage: CorvaneRestarter [--help | --version]

Starts the corvane agent again: waits two seconds, then opens the agent of
the system-wide installation ()" CORVANE_SYSTEM_PREFIX R"() when it exists,
else the one in ~/.local, and ends. The agent runs it when it receives
SIGHUP; it takes no arguments. An installation exists where its
share/corvane/Info.plist is.

Exit status: 0 when the agent was opened; 1 when there was no installation
to open it from, or it would not start (one line in the log says which).

Environment:
  CORVANE_SYSTEM_PREFIX  replaces the system-wide prefix (an absolute path);
                         for tests and trial installations
  CORVANE_LOG_STDERR=1   log to standard error as well as to syslog
)";

} // namespace

int main(int argc, char** argv) {
    using namespace corvane;
    // When CommandLine::answer returns a status it has handled the arguments itself, and that
    // status ends the program before the log is opened.
    if (auto status = CommandLine::answer(
            argc, argv, {"CorvaneRestarter", CORVANE_VERSION_STRING, usage}, std::cout, std::cerr))
        return *status;
    Log::open("CorvaneRestarter");
    // The compiled-in prefix, its environment override and HOME decide the two candidate prefixes;
    // std::getenv yields null for an unset variable, and forThisUser receives that as is.
    CorvaneRestarterAppDelegate delegate(
        {InstallLocations::forThisUser(CORVANE_SYSTEM_PREFIX, std::getenv("CORVANE_SYSTEM_PREFIX"),
                                       std::getenv("HOME")),
         [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
         [](const std::string& path) { return Workspace::openApplication(path); }});
    return delegate.applicationDidFinishLaunching();
}
