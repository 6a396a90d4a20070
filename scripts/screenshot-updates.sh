#!/usr/bin/env bash
# Pictures of the panel's software update, as the user sees them on a virtual
# X display (Xvfb): the release notes of a newer version with Install / Not Now,
# and "You're up to date". A release made with release.sh from a small tree,
# signed with a throw-away key, is served on 127.0.0.1 to an installation in a
# temporary prefix.
#   scripts/screenshot-updates.sh [FOLDER] [SCALE]   (default docs/updates, 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ "${1:-}" != "--inside" ]]; then
  out=$(realpath -m "${1:-$root/docs/updates}")
  scale=${2:-1}
  "$root/scripts/install-deps.sh" xvfb xauth
  "$root/scripts/build.sh"
  mkdir -p "$out"
  exec dbus-run-session -- "$0" --inside "$out" "$scale" 2> >(grep -v '^dbus-daemon\[' >&2)
fi
out=$2
scale=$3
bin=$build/bin
. "$root/scripts/demo-lib.sh"
demo_home updates remove

# The token check answers from the service stand-in, so no other alert shows.
demo_start_service
demo_write_database

# The feed's server first: the release names its address.
mkdir -p "$demo/feed"
python3 -u -m http.server --bind 127.0.0.1 --directory "$demo/feed" 0 > "$demo/http.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'port' "$demo/http.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$demo/http.out" | head -1)
[[ -n "$port" ]] || { echo "the feed's server did not start:"; cat "$demo/http.out"; exit 1; }
base=http://127.0.0.1:$port/

"$root/scripts/release.sh" --new-key "$demo/key.pem" > /dev/null
public=$(openssl pkey -in "$demo/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
info_plist() { # VERSION
  cat <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleVersion</key>
	<string>$1</string>
	<key>SUFeedURL</key>
	<string>${base}appcast.xml</string>
	<key>SUPublicEDKey</key>
	<string>$public</string>
</dict>
</plist>
PLIST
}
release() { # VERSION: the feed offers it
  rm -rf "$demo/tree" && mkdir -p "$demo/tree/bin" "$demo/tree/share/corvane"
  cp "$bin/corvane" "$demo/tree/bin/corvane"
  info_plist "$1" > "$demo/tree/share/corvane/Info.plist"
  cat > "$demo/notes.html" <<'NOTES'
<h3>What is new</h3>
<ul>
<li>Tasks with a repeat rule keep it in the calendar.</li>
<li>Due dates keep their time of day across a change to summer time.</li>
<li>The settings panel updates corvane by itself.</li>
</ul>
NOTES
  "$root/scripts/release.sh" --key "$demo/key.pem" --tree "$demo/tree" --out "$demo/feed" \
    --base-url "$base" --notes "$demo/notes.html" > /dev/null
}

# The installation that checks: version 0.1.0 in a temporary system prefix.
export CORVANE_SYSTEM_PREFIX=$demo/usr
mkdir -p "$CORVANE_SYSTEM_PREFIX/share/corvane"
info_plist 0.1.0 > "$CORVANE_SYSTEM_PREFIX/share/corvane/Info.plist"

shot() { # FILE
  QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1200x24" \
    "$bin/corvane" --check-for-updates --screenshot "$1"
}
release 0.2.0
shot "$out/release-notes.png"
release 0.1.0
shot "$out/up-to-date.png"
echo "the pictures: $out/release-notes.png $out/up-to-date.png"
