#!/usr/bin/env bash
# Runs inside a private session bus (see demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$1/bin
demo=$(mktemp -d /tmp/corvane-demo.XXXXXX)
export HOME=$demo/home XDG_DATA_HOME=$demo/home/.local/share XDG_CONFIG_HOME=$demo/home/.config
mkdir -p "$XDG_DATA_HOME/corvane" "$XDG_CONFIG_HOME"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

# The service stand-in, on a free loopback port.
"$bin/rtm-sim" --port 0 --fixture "$root/scripts/demo-account.json" --no-rate-limit --quiet \
  > "$demo/rtm-sim.out" 2> "$demo/rtm-sim.log" &
pids+=($!)
for _ in $(seq 100); do grep -q 'listening on' "$demo/rtm-sim.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$demo/rtm-sim.out")
[[ -n "$port" ]] || { echo "rtm-sim did not start:"; cat "$demo/rtm-sim.log"; exit 1; }
export CORVANE_RTM_REST_URL=http://127.0.0.1:$port/services/rest/
export CORVANE_RTM_AUTH_URL=http://127.0.0.1:$port/services/auth/
export CORVANE_RTM_RATE_LIMIT=off

# What the settings panel leaves after the user has authorized corvane.
db=$XDG_DATA_HOME/corvane/Corvane.plist
cat > "$db" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>auth_token</key>
	<string>demo-token</string>
	<key>sync_interval</key>
	<integer>30</integer>
	<key>update_automatically</key>
	<string>NO</string>
</dict>
</plist>
PLIST
chmod 600 "$db"

dbus-monitor --session "type='signal',interface='org.corvane.Corvane'" > "$demo/signals.txt" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q NameLost "$demo/signals.txt" 2>/dev/null && break; sleep 0.1; done

CORVANE_LOG_STDERR=1 "$bin/corvaneHelper" > /dev/null 2> "$demo/agent.log" &
agent=$!
pids+=($agent)
for _ in $(seq 100); do grep -q 'started' "$demo/agent.log" 2>/dev/null && break; sleep 0.1; done

echo "== Asking the agent for a sync (D-Bus signal SyncNow)"
start=$(date +%s.%N)
dbus-send --session --type=signal /org/corvane/Corvane org.corvane.Corvane.SyncNow
for _ in $(seq 600); do grep -q 'member=SyncEnded' "$demo/signals.txt" && break; sleep 0.1; done
end=$(date +%s.%N)
echo
echo "== Notifications on the bus"
sed -n 's/.*interface=org.corvane.Corvane; member=\([A-Za-z]*\).*/   \1/p' "$demo/signals.txt" |
  grep -v SubscriptionProbe
python3 -c "print('   (the sync took %.2f s)' % ($end - $start))"
echo
echo "== What the agent logged"
sed 's/^/   /' "$demo/agent.log"
kill -TERM "$agent"
wait "$agent" 2>/dev/null || true

echo
echo "== The calendars, as the calendar application todoman sees them"
calendars=$XDG_DATA_HOME/corvane/calendars
cat > "$demo/todoman.py" <<CONF
path = "$calendars/*"
date_format = "%Y-%m-%d"
time_format = "%H:%M"
default_due = 0
CONF
TODOMAN_CONFIG=$demo/todoman.py todoman --porcelain list --status ANY | python3 -c '
import json, sys, datetime
tasks = json.load(sys.stdin)
by_list = {}
for t in tasks:
    by_list.setdefault(t["list"], []).append(t)
for name in sorted(by_list):
    print(f"   {name}")
    for t in sorted(by_list[name], key=lambda t: t["summary"]):
        done = "[x]" if t["completed"] else "[ ]"
        due = datetime.datetime.fromtimestamp(t["due"]).strftime("due %Y-%m-%d %H:%M") if t["due"] else ""
        summary = t["summary"]
        print(f"     {done} {summary:<40} {due}")
'
echo
echo "== Where the files are"
echo "   database:  $db"
echo "   calendars: $calendars  ($(find "$calendars" -name '*.ics' | wc -l) task files)"
echo "   logs:      $demo/agent.log, $demo/rtm-sim.log"
