#!/usr/bin/env bash
# Installs the dependencies, builds the program (normal build) and runs it
# with the arguments given, e.g. scripts/run.sh --version. Without
# arguments it runs the server on loopback with
# build/release/config.loopback.ini (written when it does not exist): with
# the operator console on a desktop, headless where there is no display;
# Ctrl-C ends it. With --demo the device simulator runs beside it
# (scripts/demo.sh): cameras and an NVR register and answer within seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >/dev/null
cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
demo=0
if [ "${1:-}" = "--demo" ]; then
  demo=1
  shift
  if [ $# -gt 0 ]; then
    echo "scripts/run.sh --demo takes no further arguments" >&2
    exit 2
  fi
fi
targets=ZRGB28181Server
[ $demo -eq 1 ] && targets="ZRGB28181Server ZRGB28181Sim"
cmake --build build/release -j "${JOBS:-$(nproc)}" --target $targets >/dev/null
if [ $# -eq 0 ]; then
  config=build/release/config.loopback.ini
  if [ ! -f "$config" ]; then
    # The server and its upper platform on this machine only; every other
    # setting takes its default and is written back at exit.
    cat > "$config" <<'INI'
[本地服务器]
地址=127.0.0.1
端口=5060
[互联系统]
地址=127.0.0.1
端口=5061
[媒体接收者]
地址=127.0.0.1
INI
  fi
  [ $demo -eq 1 ] && exec scripts/demo.sh "$config" build/release/bin
  # No --headless: the program opens its console when a display is there.
  set -- --config "$config"
fi
exec build/release/bin/ZRGB28181Server "$@"
