#!/usr/bin/env bash
# Takes the README's picture of the settings panel: the demo account in the
# service stand-in, the agent after its first sync, and the panel on a virtual
# X display (Xvfb), which saves its own window as a PNG.
#   scripts/screenshot.sh [OUTPUT.png] [SCALE] [held]   (default docs/panel.png, 1)
# With "held", the Work calendar is emptied before a second sync, so the
# panel shows the deletions the agent holds for the user.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ "${1:-}" != "--inside" ]]; then
  out=$(realpath -m "${1:-$root/docs/panel.png}")
  scale=${2:-1}
  held=${3:-}
  if [[ -n "$held" && "$held" != held ]]; then
    echo "usage: $0 [OUTPUT.png] [SCALE] [held]" >&2
    exit 2
  fi
  "$root/scripts/install-deps.sh" xvfb xauth
  "$root/scripts/build.sh"
  mkdir -p "$(dirname "$out")"
  exec dbus-run-session -- "$0" --inside "$out" "$scale" "$held" 2> >(grep -v '^dbus-daemon\[' >&2)
fi
out=$2
scale=$3
held=$4
bin=$build/bin
. "$root/scripts/demo-lib.sh"
demo_home shot remove

# The service stand-in, on a free loopback port.
demo_start_service
# No installation in either location: the panel opens the agent beside it.
export CORVANE_SYSTEM_PREFIX=$demo/nowhere

demo_write_database
demo_watch_bus
"$bin/corvaneHelper" > /dev/null 2> "$demo/agent.log" &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.corvane.Agent 2>/dev/null | grep -q true && break
  sleep 0.1
done
dbus-send --session --type=signal /org/corvane/Corvane org.corvane.Corvane.SyncNow
for _ in $(seq 300); do grep -q 'member=SyncEnded' "$demo/signals.txt" && break; sleep 0.1; done
if [[ -n "$held" ]]; then
  work=$(python3 - "$db" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    db = plistlib.load(f)
print(next(e["list_uid"] for e in db["lists"].values() if e.get("list_name") == "Work"))
PY
)
  rm -f "$XDG_DATA_HOME/corvane/calendars/$work"/*.ics
  sleep 1 # the agent's watcher takes the removals in
  dbus-send --session --type=signal /org/corvane/Corvane org.corvane.Corvane.SyncNow
  for _ in $(seq 300); do
    [[ $(grep -c 'member=SyncEnded' "$demo/signals.txt") -ge 2 ]] && break
    sleep 0.1
  done
fi
# One list not synchronised, so the picture shows both states of the box.
python3 - "$db" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    db = plistlib.load(f)
for entry in db.get("lists", {}).values():
    if entry.get("list_name") == "Groceries":
        entry["sync_list"] = "NO"
with open(sys.argv[1], "wb") as f:
    plistlib.dump(db, f)
PY

QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1200x24" \
  "$bin/corvane" --screenshot "$out"
echo "the panel: $out"
