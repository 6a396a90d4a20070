#!/usr/bin/env bash
# Authorizes corvane the way a user does, on a virtual X display: the panel
# against the demo's rtm-sim with no authorization yet, "Authorize This
# Application" pressed, the page opened in a real browser (Debian's chromium,
# headless, driven through its DevTools protocol) and approved there, and the
# panel finishing by itself. Writes screenshots of the screen before and after
# and of the browser's page into OUTPUT_DIR (default docs/authorization).
#   scripts/authorization-walkthrough.sh [OUTPUT_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ "${1:-}" != "--inside" ]]; then
  out=$(realpath -m "${1:-$root/docs/authorization}")
  "$root/scripts/install-deps.sh" xvfb xauth chromium python3-websocket xdotool x11-apps imagemagick
  "$root/scripts/build.sh"
  mkdir -p "$out"
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inside "$out" \
    2> >(grep -v '^dbus-daemon\[' >&2)
fi
out=$2
bin=$build/bin
. "$root/scripts/demo-lib.sh"
demo_home walk remove

# The panel sits at the top left (no window manager): the rest is black.
shot() { xwd -root -silent | convert xwd:- -crop 540x500+0+0 +repage "$out/$1"; echo "  $out/$1"; }

demo_start_service
demo_watch_bus
export CORVANE_SYSTEM_PREFIX=$demo/nowhere

# The browser: headless chromium with its DevTools port.
chromium --headless=new --no-sandbox --disable-gpu --remote-debugging-port=9222 \
  --user-data-dir="$demo/chromium" about:blank > "$demo/chromium.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s http://127.0.0.1:9222/json/version > /dev/null && break; sleep 0.1; done
# Qt opens pages with xdg-open; this one hands them to the chromium above.
mkdir -p "$demo/shims"
cat > "$demo/shims/xdg-open" <<SH
#!/bin/sh
echo "\$1" >> "$demo/opened-pages"
SH
chmod +x "$demo/shims/xdg-open"
export PATH=$demo/shims:$PATH

# A first start: no database, no agent running yet.
"$bin/corvaneHelper" > /dev/null 2> "$demo/agent.log" &
pids+=($!)
CORVANE_LOG_STDERR=1 "$bin/corvane" > "$demo/panel.log" 2>&1 &
pids+=($!)
sleep 3
echo "== The panel asks for the authorization"
shot 1-panel-asks.png

# A click on "Authorize This Application": the dialog is the smaller of the
# panel's top-level windows (absolute geometry from xwininfo), its buttons at
# the bottom right, Cancel the last.
read -r dialog_x dialog_y dialog_width dialog_height < <(
  xwininfo -root -children | sed -n 's/.*"corvane".*  \([0-9]*\)x\([0-9]*\)+\([0-9-]*\)+\([0-9-]*\).*/\3 \4 \1 \2/p' |
    awk '$3 > 50 && $4 > 50' | sort -k4 -n | head -1)
xdotool mousemove $((dialog_x + dialog_width - 190)) $((dialog_y + dialog_height - 24)) \
  sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
for _ in $(seq 100); do [[ -s "$demo/opened-pages" ]] && break; sleep 0.1; done
page=$(head -1 "$demo/opened-pages" 2>/dev/null || true)
[[ -n "$page" ]] || { echo "the panel opened no page"; cat "$demo/panel.log"; exit 1; }
echo "== The page the panel opened: $page"
sleep 1
shot 2-panel-waits.png

echo "== Approving it in chromium"
/usr/bin/python3 - "$page" "$out" <<'PY'
import base64, json, sys, time, urllib.request
import websocket
page, out = sys.argv[1], sys.argv[2]
target = json.load(urllib.request.urlopen("http://127.0.0.1:9222/json/list"))[0]
ws = websocket.create_connection(target["webSocketDebuggerUrl"])
ids = iter(range(1, 1000))
def call(method, **params):
    n = next(ids)
    ws.send(json.dumps({"id": n, "method": method, "params": params}))
    while True:
        reply = json.loads(ws.recv())
        if reply.get("id") == n:
            return reply.get("result", {})
def screenshot(name):
    data = call("Page.captureScreenshot", format="png")["data"]
    open(f"{out}/{name}", "wb").write(base64.b64decode(data))
    print(f"  {out}/{name}")
call("Emulation.setDeviceMetricsOverride", width=900, height=500, deviceScaleFactor=1, mobile=False)
call("Page.navigate", url=page)
time.sleep(1.5)
screenshot("3-browser-page.png")
call("Runtime.evaluate", expression="document.querySelector('form button').click()")
time.sleep(1.5)
screenshot("4-browser-approved.png")
PY

echo "== The panel notices by itself, stores the authorization, the agent syncs"
for _ in $(seq 100); do grep -q 'user was authenticated' "$demo/panel.log" && break; sleep 0.1; done
grep -q 'user was authenticated' "$demo/panel.log" || { echo "not authorized"; cat "$demo/panel.log"; exit 1; }
# The lists arrive with the cycle the panel asked for once the token was stored.
for _ in $(seq 100); do grep -q list_name "$XDG_DATA_HOME/corvane/Corvane.plist" && break; sleep 0.1; done
sleep 1
shot 5-panel-authorized.png
