// rtm-sim: a stand-in for the Remember The Milk REST service on 127.0.0.1,
// for tests, benchmarks and the demo.

#include "SimFixture.h"
#include "SimServer.h"

#include "json/QVJSON.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#if !defined(CORVANE_RTM_API_KEY) || !defined(CORVANE_RTM_SHARED_SECRET)
#error "CORVANE_RTM_API_KEY and CORVANE_RTM_SHARED_SECRET must be defined by the build"
#endif

namespace {

using namespace corvane;
using namespace corvane::rtmsim;

// Printed verbatim to standard output on --help; unknown arguments and flags missing a value only
// point the user here.
const char* const usage =
    R"(rtm-sim - a stand-in for the Remember The Milk REST service, on 127.0.0.1

Usage: rtm-sim [--port N] [--fixture FILE] [--save FILE] [--no-rate-limit] [--quiet]

  --port N          listen on 127.0.0.1:N; 0 (the default) picks a free port. Once ready it
                    prints "listening on 127.0.0.1:<port>" on standard output.
  --fixture FILE    start with the account in FILE (JSON, see below). Without it: lists
                    "Inbox" and "Work", no tasks, no token (authorize through the panel).
  --save FILE       write the account to FILE after every change, in the fixture format;
                    pass the same FILE as --fixture to carry on where it left off.
  --no-rate-limit   serve every request; by default, as the real service, more than one
                    request per second on average (bursts of three) gets HTTP 503.
  --quiet           no line per request on standard error.
  --help            this text.

Point corvane at it (the agent and the settings panel read these):
  export CORVANE_RTM_REST_URL=http://127.0.0.1:<port>/services/rest/
  export CORVANE_RTM_AUTH_URL=http://127.0.0.1:<port>/services/auth/
  export CORVANE_RTM_RATE_LIMIT=off      # with --no-rate-limit, so the agent does not wait

What it serves:
  /services/rest/   rtm.auth.getFrob, rtm.auth.getToken, rtm.auth.checkToken,
                    rtm.timelines.create, rtm.settings.getList (the user's time zone),
                    rtm.lists.getList, rtm.tasks.getList,
                    rtm.tasks.add (Smart Add only with parse=1: "May 03" due dates, #tags;
                    otherwise the name as written), rtm.tasks.complete (a repeating series
                    makes its next occurrence), rtm.tasks.uncomplete, rtm.tasks.delete,
                    rtm.tasks.setName, setTags, addTags, removeTags, setPriority, moveTo,
                    rtm.tasks.setDueDate (ISO 8601 with has_due_time, or parse=1),
                    rtm.tasks.notes.add; signed with the program's key. Date-only dues are
                    midnight of the user's zone, in UTC.
  /services/auth/   the page where you approve a frob (open it in a browser, press OK).

Fixture (every key optional; --save writes the full form):
  {"tokens": [{"token": "demo-token", "perms": "delete"}],
   "now": "2024-05-01T12:00:00Z",
   "settings": {"timezone": "Europe/Berlin"},            (default: UTC)
   "lists": [{"id": "100", "name": "Inbox",
              "taskseries": [{"name": "Call Bob", "tags": ["home"],
                              "due": "2024-05-02T22:00:00Z", "has_due_time": "0",
                              "priority": "N", "completed": "",
                              "rrule": "FREQ=WEEKLY;INTERVAL=1",
                              "notes": [{"title": "", "text": "Ask about Friday"}]}]}]}

Admin interface for tests (JSON in and out, same port):
  GET  /admin/account            the whole account, in the fixture format
  GET  /admin/log                every request served; POST /admin/log/clear
  POST /admin/lists/add {name}   lists/rename {list_id, name}   lists/delete {list_id}
  POST /admin/tasks/add {list_id, name, tags?, due?, has_due_time?, priority?, rrule?,
                         every?, completed?}
       tasks/rename {taskseries_id, name}  tasks/retag {taskseries_id, tags}
       tasks/due {taskseries_id, due, has_due_time?}   tasks/priority {taskseries_id, priority}
       tasks/repeat {taskseries_id, rrule, every?}     tasks/note {taskseries_id, title?, text}
       tasks/complete, tasks/uncomplete,   tasks/delete {taskseries_id, task_id?}
       tasks/move {taskseries_id, list_id}  settings {timezone?, ...}
  POST /admin/tokens/add {token?, perms?}  tokens/revoke {token}
       frobs/approve {frob}                clock {now}  ("" for the real time)
  POST /admin/fault {kind, count?, method?, carry_out?, delay_ms?, hold_ms?}
       kind: slow (answer after delay_ms), hang (never answer; held until
       /admin/fault/release, /admin/fault/clear or hold_ms), 503, html (a captive
       portal's page), close (close the connection without an answer).
       count: the next N requests (default: until cleared); method: only that method;
       carry_out: true to carry the request out and then fault its answer.
  GET  /admin/fault              the knob, and how many requests are held now
  POST /admin/fault/clear        POST /admin/fault/release

Example:
  rtm-sim --port 0 --fixture account.json --no-rate-limit
  curl -s -X POST -d '{"kind":"503","count":2}' http://127.0.0.1:<port>/admin/fault
)";

// Result of parseArguments; port 0 asks bind for a free port, and an empty fixture path makes main
// start from defaultAccount() instead of a file.
struct Arguments {
    int port = 0;
    std::string fixture;
    SimOptions options;
};

// Parses the command line; exits on --help and on a mistake.
Arguments parseArguments(int argc, char** argv) {
    Arguments args;
    // Arguments are read left to right and a repeated flag overwrites the earlier one, so "--port
    // 1 --port 2" ends with port 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argv entry as this flag's value by advancing the loop counter through the
        // reference capture, so the loop then skips it; a flag that comes last exits with status
        // 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rtm-sim: %s needs a value (see --help)\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Arguments before --help are still checked as the loop meets them, so a bad one earlier
        // exits with status 2 before the usage text is printed.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (arg == "--port") {
            const std::string text = value();
            char* end = nullptr;
            const long port = std::strtol(text.c_str(), &end, 10);
            // The empty check is needed because strtol on "" leaves end at the terminator and
            // returns 0; "80x" stops at 'x' and is refused, while "-1" and "70000" fail the range.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "rtm-sim: --port takes a number from 0 to 65535\n");
                std::exit(2);
            }
            args.port = static_cast<int>(port);
        } else if (arg == "--fixture") {
            args.fixture = value();
        } else if (arg == "--save") {
            args.options.savePath = value();
        } else if (arg == "--no-rate-limit") {
            args.options.rateLimit = false;
        } else if (arg == "--quiet") {
            args.options.quiet = true;
        } else {
            std::fprintf(stderr, "rtm-sim: unknown argument %s (see --help)\n", arg.c_str());
            std::exit(2);
        }
    }
    return args;
}

// The account used without --fixture, and the base handed to SimFixture::load; the key and secret
// come from the build macros that the #error above requires.
SimAccount defaultAccount() {
    SimAccount account;
    account.apiKey = CORVANE_RTM_API_KEY;
    account.sharedSecret = CORVANE_RTM_SHARED_SECRET;
    account.lists.push_back(SimList{"1", "Inbox", "1", "0", "-1", "0", "0", {}});
    account.lists.push_back(SimList{"2", "Work", "0", "0", "0", "0", "0", {}});
    return account;
}

// Each way of failing, an unreadable file, text that is not JSON, or content SimFixture::load
// refuses, prints one line to standard error and yields nullopt, after which main exits with
// status 1.
std::optional<SimAccount> loadFixture(const std::string& path, SimClock& clock) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "rtm-sim: cannot read the fixture %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    std::stringstream text;
    // Reads the whole file into memory at once; binary mode keeps the bytes exactly as written.
    text << in.rdbuf();
    QVJsonError jsonError{};
    const auto document = QVJSON().objectWithString(text.str(), &jsonError);
    if (!document) {
        std::fprintf(stderr, "rtm-sim: the fixture %s is not JSON: %s\n", path.c_str(),
                     describeError(jsonError).c_str());
        return std::nullopt;
    }
    std::string error;
    // The clock is the same object main later gives the server, so whatever the load does to it
    // carries over; error is only filled when nullopt comes back.
    auto account = SimFixture::load(*document, clock, defaultAccount(), error);
    if (!account)
        std::fprintf(stderr, "rtm-sim: the fixture %s: %s\n", path.c_str(), error.c_str());
    return account;
}

} // namespace

int main(int argc, char** argv) {
    const Arguments args = parseArguments(argc, argv);
    SimClock clock;
    std::optional<SimAccount> account =
        args.fixture.empty() ? defaultAccount() : loadFixture(args.fixture, clock);
    if (!account)
        return 1;

    // A client that hangs up must not end the process; and the signals that
    // end it are taken by one thread, so that it stops cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    // Threads started after this point, such as the waiting thread below, inherit the blocked
    // mask, so SIGINT and SIGTERM reach no handler and are only taken through sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The account is moved into the server, which shares the clock by reference.
    SimServer server(std::move(*account), clock, args.options);
    // bind returns the port actually bound, which differs from args.port when that is 0; an empty
    // result means listening failed.
    const auto port = server.bind(args.port);
    if (!port) {
        std::fprintf(stderr, "rtm-sim: cannot listen on 127.0.0.1:%d\n", args.port);
        return 1;
    }
    // The detached thread blocks in sigwait until SIGINT or SIGTERM arrives, then asks the server
    // to stop; the signal number itself is not used.
    std::thread([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.stop();
    }).detach();
    // Printed only after bind succeeded, so a reader of this line can connect at once; the flush
    // matters because standard output into a pipe is fully buffered, and a parent waiting for the
    // line, as RtmSimProcess does, would otherwise block.
    std::printf("listening on 127.0.0.1:%d\n", *port);
    std::fflush(stdout);
    // Whatever makes run return, including the stop from the signal thread, main then exits with
    // status 0.
    server.run();
    return 0;
}
