/*
 * Runs the restarter once: after the pause it picks the installation to relaunch from, opens that
 * installation's agent through the injected opener, and turns each outcome into an exit status.
 */
#include "CorvaneRestarterAppDelegate.h"

#include "platform/Log.h"

namespace corvane {

CorvaneRestarterAppDelegate::CorvaneRestarterAppDelegate(Seams seams) : seams_(std::move(seams)) {}

int CorvaneRestarterAppDelegate::applicationDidFinishLaunching() {
    // Waits through the injected sleeper; pause converts implicitly from seconds to milliseconds,
    // so 2 becomes 2000.
    seams_.sleep(pause);
    // Chosen after the pause: an installation may come or go meanwhile.
    const std::optional<std::string> prefix = InstallLocations::winningPrefix(seams_.prefixes);
    if (!prefix) {
        Log::line("no corvane installation to restart the agent from: neither " +
                  InstallLocations::infoPlistPath(seams_.prefixes.system) + " nor " +
                  InstallLocations::infoPlistPath(seams_.prefixes.user) + " exists");
        return 1;
    }
    const std::string agent = InstallLocations::agentPath(*prefix);
    Log::line("opening the agent at " + agent);
    if (!seams_.openApplication(agent)) {
        Log::line("the agent at " + agent + " did not start; it stays stopped until started again");
        return 1;
    }
    return 0;
}

} // namespace corvane
