#!/usr/bin/env bash
# The demo behind `scripts/run.sh --demo`: the server with the given
# settings file plus simulated devices (4 cameras of 2 channels and one NVR
# of 4) that register with it, answer its queries and stream a test pattern.
# SIGINT or SIGTERM ends both: the devices unregister first, then the server
# stops; the exit status is 0 when both ended cleanly.
#   scripts/demo.sh SETTINGS_FILE [BIN_DIR]   (BIN_DIR: build/release/bin)
# ZR_DEMO_PORT_BASE sets the first device port (15060).
set -uo pipefail
config=${1:?usage: scripts/demo.sh SETTINGS_FILE [BIN_DIR]}
bin=${2:-$(dirname "$0")/../build/release/bin}

# The console is used once it exists and a display is there; otherwise the
# server runs headless and prints one line per event here.
server_mode=--headless
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
   "$bin/ZRGB28181Server" --help 2>/dev/null | grep -q -- '--console'; then
  server_mode=--console
fi

devices=(--server-config "$config" --cameras 4 --channels 2 --nvr
         --port-base "${ZR_DEMO_PORT_BASE:-15060}")
# In the console the first camera's first channel plays in the video window
# as soon as its camera has registered: live video without a click.
play=()
if [ "$server_mode" = --console ]; then
  first=$("$bin/ZRGB28181Sim" "${devices[@]}" --list-channels | head -n 1)
  [ -n "$first" ] && play=(--play "$first")
fi

"$bin/ZRGB28181Server" $server_mode --config "$config" "${play[@]}" &
server=$!
# The devices retransmit REGISTER until the server answers, so they need
# not wait for it to listen.
"$bin/ZRGB28181Sim" "${devices[@]}" </dev/null &
sim=$!

status=0
stop() {
  trap '' INT TERM
  kill -TERM "$sim" 2>/dev/null; wait "$sim" || status=1
  kill -TERM "$server" 2>/dev/null; wait "$server" || status=1
  exit $status
}
trap stop INT TERM
# Either program ending by itself ends the demo too.
wait -n "$server" "$sim"
stop
