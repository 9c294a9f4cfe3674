#!/usr/bin/env bash
# Load of GB/T 28181 devices against the signalling server, on loopback only:
# DEVICES (10000) simulated cameras with catalogs of 8 channels register
# through the digest challenge, answer the server's Catalog, DeviceInfo and
# DeviceStatus queries (catalogs in parts of 4) and send keepalives every
# ZR_SIM_KEEPALIVE (30) seconds for ZR_SIM_SOAK (90) seconds once every
# catalog is in. Prints the simulator's figures: registration time (first
# REGISTER to the 200 after the challenge), catalog completion (the 200 of
# the registration to the 200 of the last catalog part), keepalive answer
# times; the time until all were registered and all catalogs answered; the
# CPU time of the server and the simulator (they share the machine's cores)
# and the load average.
#   bench/sim_load.sh [DEVICES]
# ZR_SIM_WINDOW (200) bounds the first registrations in progress, as
# bench/register_bench.sh bounds sipp's calls. Builds the release programs
# first. Not a test: run on demand.
set -euo pipefail
cd "$(dirname "$0")/.."
devices=${1:-10000}
window=${ZR_SIM_WINDOW:-200}
keepalive=${ZR_SIM_KEEPALIVE:-30}
soak=${ZR_SIM_SOAK:-90}

cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target ZRGB28181Server ZRGB28181Sim >/dev/null

work=$(mktemp -d /tmp/zr_sim_load_XXXXXX)
server_pid=""
sim_pid=""
cleanup() {
  for p in $sim_pid $server_pid; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Device ports from 20000 up stay below the ephemeral range (32768).
server_port=19060
port_base=20000
cat > "$work/config.ini" <<INI
[本地服务器]
ID=34020000002000000001
域=34020000
地址=127.0.0.1
端口=$server_port
密码=12345678
[互联系统]
地址=127.0.0.1
[媒体接收者]
地址=127.0.0.1
码流文件=
INI

cpu_seconds() {  # utime + stime of a process, in seconds
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) / hz }' "/proc/$1/stat"
}

build/release/bin/ZRGB28181Server --headless --config "$work/config.ini" \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
sleep 0.5
start=$(date +%s.%N)
elapsed() { awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
build/release/bin/ZRGB28181Sim --server-config "$work/config.ini" --cameras "$devices" \
  --channels 8 --no-media --quiet --stats-every 1 --register-window "$window" \
  --keepalive "$keepalive" --port-base "$port_base" --stats "$work/final.txt" \
  < /dev/null > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!

registered_at=""
catalogs_at=""
while :; do
  sleep 1
  kill -0 "$sim_pid" 2>/dev/null || { echo "simulator ended early:"; cat "$work/sim.err"; exit 1; }
  line=$(tail -n 1 "$work/sim.out")
  now=$(elapsed)
  if [ -z "$registered_at" ] && [[ "$line" == *"registered=$devices "* ]]; then
    registered_at=$now
  fi
  if [ -n "$registered_at" ] && [[ "$line" == *"catalogs=$devices "* ]]; then
    catalogs_at=$now
    break
  fi
  if [ "${now%.*}" -gt 600 ]; then echo "timed out:"; echo "$line"; exit 1; fi
done
echo "all $devices registered after ${registered_at}s (±1 s; $(awk -v n="$devices" -v t="$registered_at" 'BEGIN { printf "%.0f", n / t }') a second), all catalogs answered after ${catalogs_at}s"
sleep "$soak"
server_cpu=$(cpu_seconds "$server_pid")
sim_cpu=$(cpu_seconds "$sim_pid")
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "simulator: $(tail -n 1 "$work/sim.out" | cut -f4)"
kill -INT "$sim_pid"
wait "$sim_pid" || true
sim_pid=""
echo "after Ctrl-C (every device unregisters): $(cut -d';' -f1 "$work/final.txt")"
echo "CPU time: server ${server_cpu}s, simulator ${sim_cpu}s; load average $load ($(nproc) cores)"
