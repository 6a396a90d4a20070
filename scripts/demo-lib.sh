# Shared by demo-session.sh and screenshot.sh (sourced, inside a private
# session bus): the service stand-in with the demo account, the database the
# panel leaves after the user authorized corvane, and a watch on the bus.
# Expects $root and $bin; demo_home makes $demo and the array pids (killed on
# exit).

# A temporary home for the run, with every XDG folder inside it, and the clean-up
# of what the run started. NAME names the folder; with "remove" it goes at exit
# too (the demo keeps it, since it shows where its logs are).
demo_home() {
  demo=$(mktemp -d "/tmp/corvane-$1.XXXXXX")
  demo_remove=${2:-}
  export HOME=$demo/home XDG_DATA_HOME=$demo/home/.local/share XDG_CONFIG_HOME=$demo/home/.config
  export XDG_STATE_HOME=$demo/home/.local/state XDG_RUNTIME_DIR=$demo/runtime
  mkdir -p "$XDG_DATA_HOME/corvane" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  pids=()
  trap demo_cleanup EXIT
}

demo_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ "$demo_remove" != remove ]] || rm -rf "$demo"
}

# rtm-sim on a free loopback port, with the demo account or the account in
# FILE; points the programs at it.
demo_start_service() {
  "$bin/rtm-sim" --port 0 --fixture "${1:-$root/scripts/demo-account.json}" --no-rate-limit --quiet \
    > "$demo/rtm-sim.out" 2> "$demo/rtm-sim.log" &
  pids+=($!)
  for _ in $(seq 300); do grep -q 'listening on' "$demo/rtm-sim.out" 2>/dev/null && break; sleep 0.1; done
  local port
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$demo/rtm-sim.out")
  [[ -n "$port" ]] || { echo "rtm-sim did not start:"; cat "$demo/rtm-sim.log"; exit 1; }
  export CORVANE_RTM_REST_URL=http://127.0.0.1:$port/services/rest/
  export CORVANE_RTM_AUTH_URL=http://127.0.0.1:$port/services/auth/
  export CORVANE_RTM_RATE_LIMIT=off
}

# The database after the authorization: the demo token, 30 minutes, no updates.
demo_write_database() {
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
}

# dbus-monitor writing corvane's signals to $demo/signals.txt.
demo_watch_bus() {
  dbus-monitor --session "type='signal',interface='org.corvane.Corvane'" > "$demo/signals.txt" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do grep -q NameLost "$demo/signals.txt" 2>/dev/null && break; sleep 0.1; done
}
