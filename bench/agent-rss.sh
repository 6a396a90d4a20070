#!/usr/bin/env bash
# The real agent process against rtm-sim with a generated account: memory
# and cycle times as a user's machine sees them.
#
#   bench/agent-rss.sh [BIN_DIR...]      (default: build/bin)
#   TASKS="1000 10000" bench/agent-rss.sh build-before/bin build/bin
#
# For each BIN_DIR (rtm-sim and corvaneHelper) and each account size of
# $TASKS (default 1000 10000 50000), in a temporary home on a private session
# bus with the rate limit off:
#   - first sync: SyncNow on a fresh database and an empty store;
#   - three idle cycles (nothing changed anywhere), each timed (PERF_IDLE=FILE
#     records a perf profile of the agent over them, PERF_EDIT=FILE over the
#     edits' cycle);
#   - the agent's RSS after them (steady, VmRSS) and its peak so far (VmHWM);
#   - $EDITS tasks (default 100) renamed in the calendar (files replaced by
#     rename, as vdir programs do), then one cycle, timed; the service must
#     hold all the new names afterwards, and the store exactly the account's
#     tasks. EDITS=1 against the default tells what one more edit costs apart
#     from the cycle's one write of the database.
# Cycle times run from "SyncStarted" to "SyncEnded" on the bus. Several BIN_DIRs
# in one run compare builds in the same sitting.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${CORVANE_BENCH_IN_BUS:-}" != 1 ]]; then
  export CORVANE_BENCH_IN_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

bins=("$@")
[[ ${#bins[@]} -gt 0 ]] || bins=("$root/build/bin")
tasks=${TASKS:-1000 10000 50000}
edits=${EDITS:-100}

fail() { echo "agent-rss: $*" >&2; exit 1; }

# demo_home, demo_start_service, demo_write_database, demo_watch_bus
. "$root/scripts/demo-lib.sh"

# listCount lists of series each, last modified long ago (as the in-process
# cycle benchmark's account), so that an idle cycle finds nothing new.
make_account() {
  python3 - "$1" > "$2" <<'PY'
import json, sys
series = int(sys.argv[1]); list_count = 10
lists = []; n = 0
for l in range(list_count):
    entries = []
    for _ in range(series // list_count):
        entries.append({"name": f"Task number {n}", "tags": ["home", f"tag{n % 7}"],
                        "due": "" if n % 4 == 0 else "2024-06-01T22:00:00Z",
                        "completed": "2024-05-01T09:00:00Z" if n % 3 == 0 else "",
                        "created": "2024-01-01T09:00:00Z", "modified": "2024-05-01T09:00:00Z"})
        n += 1
    lists.append({"id": str(l + 1), "name": f"List {l}", "taskseries": entries})
json.dump({"tokens": [{"token": "demo-token", "perms": "delete"}], "lists": lists}, sys.stdout)
PY
}

# Renames count open tasks of the store: " edited" after the name, tags kept.
edit_tasks() {
  python3 - "$1" "$2" <<'PY'
import os, sys, glob
store, count = sys.argv[1], int(sys.argv[2])
done = 0
for path in sorted(glob.glob(os.path.join(store, "*", "*.ics"))):
    text = open(path, encoding="utf-8").read()
    if "COMPLETED:" in text or "STATUS:COMPLETED" in text:
        continue
    lines = text.split("\r\n") if "\r\n" in text else text.split("\n")
    sep = "\r\n" if "\r\n" in text else "\n"
    for i, line in enumerate(lines):
        if line.startswith("SUMMARY:"):
            title = line[len("SUMMARY:"):]
            name, at, tags = title.partition(" @")
            lines[i] = "SUMMARY:" + name + " edited" + at + tags
            break
    else:
        continue
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(sep.join(lines))
    os.rename(tmp, path)
    done += 1
    if done == count:
        break
print(done)
PY
}

signals=
# Asks for a sync and waits for its "SyncEnded"; prints its seconds.
cycle() {
  local ended
  ended=$(($(grep -c 'member=SyncEnded' "$signals") + 1))
  dbus-send --session --type=signal /org/corvane/Corvane org.corvane.Corvane.SyncNow
  for _ in $(seq 12000); do
    [[ $(grep -c 'member=SyncEnded' "$signals") -ge $ended ]] && break
    sleep 0.05
  done
  [[ $(grep -c 'member=SyncEnded' "$signals") -ge $ended ]] || fail "no SyncEnded within 10 minutes"
  python3 - "$signals" "$ended" <<'PY'
import re, sys
times = {"SyncStarted": [], "SyncEnded": []}
for line in open(sys.argv[1]):
    m = re.search(r"time=([0-9.]+).*member=(SyncStarted|SyncEnded)", line)
    if m:
        times[m.group(2)].append(float(m.group(1)))
n = int(sys.argv[2])
print("%.3f" % (times["SyncEnded"][n - 1] - times["SyncStarted"][n - 1]))
PY
}

kib() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$2/status"; }
mb() { python3 -c "print('%.1f' % ($1 / 1024))"; }

run() {
  local bin=$1 n=$2
  (
    # A home of its own, removed at the end with what the run started.
    demo_home agent-rss "$([[ -n "${KEEP:-}" ]] || echo remove)"
    [[ -z "${KEEP:-}" ]] || echo "keeping $demo" >&2
    make_account "$n" "$demo/account.json"
    demo_start_service "$demo/account.json"
    demo_write_database
    demo_watch_bus
    signals=$demo/signals.txt
    CORVANE_LOG_STDERR=1 "$bin/corvaneHelper" > /dev/null 2> "$demo/agent.log" &
    agent=$!
    pids+=($agent)
    for _ in $(seq 200); do grep -q 'started' "$demo/agent.log" 2>/dev/null && break; sleep 0.1; done
    grep -q 'started' "$demo/agent.log" || fail "the agent did not start: $(cat "$demo/agent.log")"

    first=$(cycle)
    store=$XDG_DATA_HOME/corvane/calendars
    files=$(find "$store" -name '*.ics' | wc -l)
    [[ $files -eq $n ]] || fail "$bin: the first sync exported $files of $n tasks"
    idle=()
    # PERF_IDLE=FILE: a perf profile of the agent over the idle cycles alone.
    if [[ -n "${PERF_IDLE:-}" ]]; then
      perf record -q -F 2000 --call-graph dwarf,16384 -p "$agent" -o "$PERF_IDLE" 2> /dev/null &
      profiler=$!
      sleep 1
    fi
    for _ in 1 2 3; do idle+=("$(cycle)"); done
    if [[ -n "${PERF_IDLE:-}" ]]; then kill -INT "$profiler"; wait "$profiler" || true; fi
    sleep 1 # what the agent gives back after a cycle shows in VmRSS
    rss=$(kib VmRSS "$agent")
    hwm=$(kib VmHWM "$agent")
    # DETAIL=1: what the resident memory is made of (heap, mapped files, shared).
    [[ -z "${DETAIL:-}" ]] || grep -E '^Rss(Anon|File|Shmem)' "/proc/$agent/status" >&2

    edited=$(edit_tasks "$store" "$edits")
    [[ $edited -eq $edits ]] || fail "only $edited tasks to edit"
    sleep 2 # the watcher's settling time
    # PERF_EDIT=FILE: the same over the cycle that uploads the edits.
    if [[ -n "${PERF_EDIT:-}" ]]; then
      perf record -q -F 2000 --call-graph dwarf,16384 -p "$agent" -o "$PERF_EDIT" 2> /dev/null &
      profiler=$!
      sleep 1
    fi
    edit=$(cycle)
    if [[ -n "${PERF_EDIT:-}" ]]; then kill -INT "$profiler"; wait "$profiler" || true; fi
    kill -TERM "$agent"
    wait "$agent" 2>/dev/null || true
    files=$(find "$store" -name '*.ics' | wc -l)
    [[ $files -eq $n ]] || fail "$bin: after the edits the store holds $files tasks, not $n"
    # Asked after the run: rtm-sim's --save would rewrite the account at
    # every request and slow the service down, not the agent.
    curl -sf "${CORVANE_RTM_REST_URL%/services/rest/}/admin/account" > "$demo/saved.json" ||
      fail "no account from rtm-sim"
    at_service=$(python3 -c '
import json, sys
account = json.load(open(sys.argv[1]))
print(sum(1 for l in account["lists"] for s in l.get("taskseries", [])
          if s["name"].endswith(" edited")))' "$demo/saved.json")
    [[ $at_service -eq $edits ]] || fail "$bin: the service holds $at_service edited names, not $edits"
    printf '%-34s %6s  %8s  %6s %6s %6s  %7s %7s  %8s\n' "$bin" "$n" "$first" "${idle[@]}" \
      "$(mb "$rss")" "$(mb "$hwm")" "$edit"
  )
}

printf '%-34s %6s  %8s  %6s %6s %6s  %7s %7s  %8s\n' "binaries" "tasks" "first_s" "idle1" \
  "idle2" "idle3" "RSS_MB" "peak_MB" "edits_s"
for n in $tasks; do
  for b in "${bins[@]}"; do
    bin=$(cd "$b" && pwd)
    run "$bin" "$n"
  done
done
