#pragma once

#include <string_view>

namespace corvane {

// What `corvaneHelper --help` prints.
inline constexpr std::string_view agentUsage =
    R"(Usage: corvaneHelper [--help | --version | --confirm-deletions]

The corvane agent: keeps your Remember The Milk tasks and the tasks of the
calendar store in step. It runs in the background, syncs every interval
minutes and whenever the "SyncNow" signal arrives on the session bus; the
settings panel (corvane) starts and stops it; run without arguments, it is
the agent.

When one sync would delete at RTM all the tasks of a list, or ten or more
and at least a quarter of it, the agent holds those deletions and logs a
line. --confirm-deletions lets them go (at the next sync, which it asks a
running agent for); tasks that come back in the calendar meanwhile are not
deleted.

Signals:
  SIGTERM, SIGINT  finish the step in progress and quit
  SIGHUP           finish the step in progress, have CorvaneRestarter start
                   the agent again in two seconds, and quit

Files:
  $XDG_DATA_HOME/corvane/Corvane.plist   the program database
  $XDG_DATA_HOME/corvane/calendars/      the calendar store (a vdir)
  (XDG_DATA_HOME is ~/.local/share unless set)

Environment:
  CORVANE_RTM_REST_URL, CORVANE_RTM_AUTH_URL
                        replace the service's REST and authorization endpoints
  CORVANE_LOG_STDERR=1  log to standard error as well as to syslog
  CORVANE_SYSTEM_PREFIX replaces the system-wide installation prefix (an
                        absolute path) when choosing which installation's
                        restarter to run; for tests and trial installations
)";

} // namespace corvane
