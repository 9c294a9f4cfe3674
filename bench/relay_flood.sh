#!/usr/bin/env bash
# Relay flood benchmark of the signalling server, on loopback only.
#   bench/relay_flood.sh [QUERIES]   one registered device; QUERIES (200000)
#                                   DeviceInfo queries about it, first from a
#                                   stranger's ID, then from the upper platform's;
#                                   prints the answers (403, 503, 200), what
#                                   reached the device and the server's resident
#                                   memory before and after each flood.
# Builds the release program first. Not a test: run on demand.
set -euo pipefail
cd "$(dirname "$0")/.."
queries=${1:-200000}

cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target ZRGB28181Server >/dev/null

work=$(mktemp -d /tmp/zr_flood_XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/config.ini" <<INI
[本地服务器]
ID=34020000002000000001
域=34020000
地址=127.0.0.1
端口=$port
密码=12345678
[互联系统]
ID=34010000002000000001
地址=127.0.0.1
INI
build/release/bin/ZRGB28181Server --headless --config "$work/config.ini" \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.err" 2>/dev/null && break; sleep 0.05; done
python3 bench/relay_flood.py "$server_pid" "$port" "$queries"
sleep 2  # the report lines still queued in the server
echo "refusals logged by the server: $(grep -c $'\t拒绝请求\t' "$work/server.out" || true)," \
  "full relay table: $(grep -c $'\t转发已满\t' "$work/server.out" || true)" \
  "$(grep -o '([0-9]* log lines dropped' "$work/server.out" | awk '{s += substr($1, 2)} END {if (s) print "; log lines dropped " s}')"
