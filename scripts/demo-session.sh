#!/usr/bin/env bash
# Runs inside a private session bus (see demo.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$1/bin
. "$root/scripts/demo-lib.sh"
demo_home demo

# The service stand-in, on a free loopback port.
demo_start_service

demo_write_database
demo_watch_bus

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
        due = ""
        if t["due"]:
            # todoman gives a day as its local midnight: show it as a day
            at = datetime.datetime.fromtimestamp(t["due"])
            due = at.strftime("due %Y-%m-%d" if (at.hour, at.minute) == (0, 0) else "due %Y-%m-%d %H:%M")
        summary = t["summary"]
        print(f"     {done} {summary:<40} {due}")
'
echo
echo "== Where the files are"
echo "   database:  $db"
echo "   calendars: $calendars  ($(find "$calendars" -name '*.ics' | wc -l) task files)"
echo "   logs:      $demo/agent.log, $demo/rtm-sim.log"
