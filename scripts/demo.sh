#!/usr/bin/env bash
# The main job, end to end on this machine alone: installs and builds what is
# missing, starts the service stand-in with a small demo account, starts the
# agent on a private session bus with a temporary HOME, asks it for a sync,
# and shows what came of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
# The private bus's daemon complains that it may not raise its file limit;
# that is harmless here.
dbus-run-session -- "$root/scripts/demo-session.sh" "$build" 2> >(grep -v '^dbus-daemon\[' >&2)
