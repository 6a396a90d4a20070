/*
 * Starts dbus-monitor on the given bus with a match rule for org.corvane.Corvane signals, and
 * reads member names from its lines. The constructor blocks until the monitor prints its NameLost
 * line and throws after ten seconds without it. next then reads in 100 ms slices until enough
 * members are seen or the deadline passes.
 */
#include "BusMonitor.h"

#include <stdexcept>

namespace corvane::testing {

BusMonitor::BusMonitor(const std::string& busAddress)
    : monitor_({"/usr/bin/dbus-monitor", "--address", busAddress,
                "type='signal',interface='org.corvane.Corvane'"}) {
    // The monitor is listening once it has given up its own name.
    if (!monitor_.waitForLine("member=NameLost", std::chrono::seconds(10)))
        throw std::runtime_error("dbus-monitor did not start");
}

std::vector<std::string> BusMonitor::next(std::size_t wanted, std::chrono::milliseconds timeout) {
    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        auto line = monitor_.readLine(std::chrono::milliseconds(100));
        if (!line)
            continue;
        static constexpr std::string_view marker = "interface=org.corvane.Corvane; member=";
        const auto at = line->find(marker);
        if (at == std::string::npos)
            continue;
        std::string member = line->substr(at + marker.size());
        // The name ends at the first space, semicolon or newline, or else at the end of the line.
        member = member.substr(0, member.find_first_of(" ;\n"));
        if (member != "SubscriptionProbe")
            seen.push_back(member);
    }
    return seen;
}

} // namespace corvane::testing
