# Shared by demo-session.sh and screenshot.sh (sourced, inside a private
# session bus): the service stand-in with the demo account, the database the
# panel leaves after the user authorized corvane, and a watch on the bus.
# Expects $root, $bin, $demo and the array pids (killed on exit).

# rtm-sim on a free loopback port; points the programs at it.
demo_start_service() {
  "$bin/rtm-sim" --port 0 --fixture "$root/scripts/demo-account.json" --no-rate-limit --quiet \
    > "$demo/rtm-sim.out" 2> "$demo/rtm-sim.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q 'listening on' "$demo/rtm-sim.out" 2>/dev/null && break; sleep 0.1; done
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
