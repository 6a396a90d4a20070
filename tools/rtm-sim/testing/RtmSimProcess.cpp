/*
 * Starts rtm-sim as a child process on a free port, with flags built from RtmSimOptions, and
 * learns the port from the first line it prints. If that line does not come, port_ stays 0 and
 * error_ keeps the child's output. environment then hands out the variables that point corvane's
 * programs at it.
 */
#include "RtmSimProcess.h"

#include <fstream>

namespace corvane::testing {

RtmSimProcess::RtmSimProcess(RtmSimOptions options) : rateLimit_(options.rateLimit) {
    std::vector<std::string> argv{binDir() + "/rtm-sim", "--port", "0"};
    if (!options.fixture.empty()) {
        const std::string path = folder_.path() + "/fixture.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the child reads it.
        std::ofstream(path) << options.fixture;
        argv.insert(argv.end(), {"--fixture", path});
    }
    if (!options.savePath.empty())
        argv.insert(argv.end(), {"--save", options.savePath});
    if (!options.rateLimit)
        argv.emplace_back("--no-rate-limit");
    if (options.quiet)
        argv.emplace_back("--quiet");
    // Quiet, it writes only start-up errors, which startError() then shows; a
    // request log merged into a pipe nobody reads would stall it.
    child_.emplace(argv, std::map<std::string, std::string>{},
                   options.quiet ? ChildProcess::Stderr::Merge : ChildProcess::Stderr::Inherit);
    // Waits at most ten seconds for the child's first line.
    const auto line = child_->readLine(std::chrono::seconds(10));
    const std::string prefix = "listening on 127.0.0.1:";
    if (line && line->rfind(prefix, 0) == 0)
        port_ = std::stoi(line->substr(prefix.size()));
    else
        error_ = "rtm-sim did not start (" + argv.front() + "): " + child_->output();
}

std::string RtmSimProcess::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::map<std::string, std::string> RtmSimProcess::environment() const {
    std::map<std::string, std::string> env{{"CORVANE_RTM_REST_URL", restUrl()},
                                           {"CORVANE_RTM_AUTH_URL", authUrl()}};
    if (!rateLimit_)
        env["CORVANE_RTM_RATE_LIMIT"] = "off";
    return env;
}

} // namespace corvane::testing
