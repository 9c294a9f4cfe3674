#!/usr/bin/env bash
# Registration benchmark of the signalling server, on loopback only.
#   bench/register_bench.sh [DEVICES]     sipp registers DEVICES (10000) distinct
#                                        devices through the digest challenge as
#                                        fast as the server answers; prints
#                                        registrations per second and failures.
#   bench/register_bench.sh --anchor [DEVICES]
#                                        the same registrations (20000 devices,
#                                        ZR_BENCH_CALLS 2000 in progress) first
#                                        against Kamailio (bench/kamailio/,
#                                        auth + registrar, contacts in memory,
#                                        2 workers; installed with apt-get when
#                                        missing), then against the server;
#                                        prints both CPU times per registration
#                                        and their ratio, with the load average.
#   bench/register_bench.sh --soak [N]   N (10000) registered devices each send a
#                                        keepalive every 60 s for 5 minutes;
#                                        prints the p50/p99 answer times.
# Both print the CPU time the server and sipp used (they share the machine's
# cores). ZR_BENCH_PERF=FILE records the server with `perf record -g` into FILE
# (ZR_BENCH_PERF_OPTS replaces -g); ZR_BENCH_CALLS (200) bounds the
# registrations in progress.
# Builds the release program first. Not a test: run on demand.
set -euo pipefail
cd "$(dirname "$0")/.."

soak=0
anchor=0
if [ "${1:-}" = "--soak" ]; then soak=1; shift; fi
if [ "${1:-}" = "--anchor" ]; then anchor=1; shift; fi
if [ $anchor -eq 1 ]; then
  devices=${1:-20000}
  calls=${ZR_BENCH_CALLS:-2000}
else
  devices=${1:-10000}
  calls=${ZR_BENCH_CALLS:-200}
fi

cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target ZRGB28181Server >/dev/null

work=$(mktemp -d /tmp/zr_bench_XXXXXX)
server_pid=""
anchor_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$anchor_pid" ]; then kill "$anchor_pid" 2>/dev/null || true; wait "$anchor_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
port=$(free_port)
cat > "$work/config.ini" <<INI
[本地服务器]
ID=34020000002000000001
域=34020000
地址=127.0.0.1
端口=$port
密码=12345678
[互联系统]
地址=127.0.0.1
INI
{
  echo SEQUENTIAL
  for ((i = 1; i <= devices; i++)); do
    printf '3402000000132%07d;34020000002000000001;34020000;12345678;\n' "$i"
  done
} > "$work/devices.csv"

root=$PWD
# One registration run of sipp against 127.0.0.1:$1; its statistics go to
# $work/$2.*. Prints "<ok> <failed> <elapsed s> <sipp user s> <sipp system s>".
run_sipp() {
  local port=$1 name=$2 status=0
  mkdir -p "$work/$name"
  cp "$root/bench/sipp/register.xml" "$root/bench/sipp/device_answers.xml" "$work/$name/"
  local start end
  start=$(date +%s.%N)
  (cd "$work/$name" && /usr/bin/time -f "%U %S" -o sipp.time \
    sipp -sf register.xml -inf "$work/devices.csv" "127.0.0.1:$port" -i 127.0.0.1 \
      -mi 127.0.0.1 -p "$(free_port)" -mp "$(free_port)" -cp "$(free_port)" -nostdin \
      -m "$devices" -buff_size 4194304 -au 34020000001320000001 -ap 12345678 \
      -trace_stat -stf stat.csv -fd 1 -r 100000 -l "$calls" -timeout 900s \
      -oocsf device_answers.xml >/dev/null 2>&1) || status=$?
  end=$(date +%s.%N)
  python3 - "$work/$name/stat.csv" "$start" "$end" "$work/$name/sipp.time" <<'PY'
import sys
rows = [l.rstrip("\n").split(";") for l in open(sys.argv[1])]
col = {n: i for i, n in enumerate(rows[0])}
last = rows[-1]
times = open(sys.argv[4]).read().split()[-2:]
print(last[col["SuccessfulCall(C)"]], last[col["FailedCall(C)"]],
      f"{float(sys.argv[3]) - float(sys.argv[2]):.2f}", *times)
PY
}
# User + system CPU seconds of processes (clock ticks in /proc), with their threads.
cpu_of() {
  local hz total=0 p
  hz=$(getconf CLK_TCK)
  for p in "$@"; do
    total=$(awk -v t="$total" -v hz="$hz" '{printf "%.2f", t + ($14 + $15) / hz}' "/proc/$p/stat")
  done
  echo "$total"
}

if [ $anchor -eq 1 ]; then
  command -v kamailio >/dev/null || {
    echo "installing kamailio (the anchor of this benchmark)" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends kamailio >/dev/null
  }
  kport=$(free_port)
  kamailio -f "$root/bench/kamailio/registrar.cfg" -DD -E -l "udp:127.0.0.1:$kport" \
    -m 256 -M 16 > "$work/kamailio.out" 2>&1 &
  anchor_pid=$!
  sleep 2
  read -r k_ok k_failed k_elapsed k_su k_ss < <(run_sipp "$kport" kamailio)
  # Kamailio's main process and every process it forked (workers, timers).
  kpids="$anchor_pid $(pgrep -P "$anchor_pid" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  k_cpu=$(cpu_of $kpids)
  k_load=$(cut -d' ' -f1-3 /proc/loadavg)
  kill "$anchor_pid"; wait "$anchor_pid" 2>/dev/null || true; anchor_pid=""
fi

build/release/bin/ZRGB28181Server --headless --config "$work/config.ini" \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q listening "$work/server.err" 2>/dev/null && break; sleep 0.05; done
# Attached once the server listens, so that every thread it started is recorded.
perf_pid=""
if [ -n "${ZR_BENCH_PERF:-}" ]; then
  perf record ${ZR_BENCH_PERF_OPTS:--g} -o "$ZR_BENCH_PERF" -p "$server_pid" >/dev/null 2>&1 &
  perf_pid=$!
  sleep 1
fi

if [ $anchor -eq 1 ]; then
  read -r s_ok s_failed s_elapsed s_su s_ss < <(run_sipp "$port" server)
  s_cpu=$(cpu_of "$server_pid")
  s_load=$(cut -d' ' -f1-3 /proc/loadavg)
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi
  python3 - "$devices" "$calls" "$k_ok $k_failed $k_elapsed $k_su $k_ss $k_cpu" "$k_load" \
    "$s_ok $s_failed $s_elapsed $s_su $s_ss $s_cpu" "$s_load" <<'PY'
import sys
devices, calls = sys.argv[1:3]
def show(name, fields, load):
    ok, failed, elapsed, su, ss, cpu = fields.split()
    n = max(int(ok), 1)
    per = float(cpu) / n * 1e6
    print(f"{name:9s} {ok} registered, {failed} failed, {elapsed} s, {int(ok) / float(elapsed):.0f}/s, "
          f"CPU {float(cpu):.2f} s = {per:.0f} us per registration "
          f"(sipp {(float(su) + float(ss)) / n * 1e6:.0f} us); load average {load}")
    return per
print(f"{devices} devices, {calls} in progress")
k = show("kamailio", sys.argv[3], sys.argv[4])
s = show("server", sys.argv[5], sys.argv[6])
print(f"server / kamailio CPU per registration: {s / k:.2f}")
PY
  exit 0
fi

sipp_args=(-inf "$work/devices.csv" "127.0.0.1:$port" -i 127.0.0.1 -mi 127.0.0.1
  -p "$(free_port)" -mp "$(free_port)" -cp "$(free_port)" -nostdin -m "$devices"
  -buff_size 4194304
  -au 34020000001320000001 -ap 12345678
  -trace_stat -stf "$work/stat.csv" -fd 1 -trace_rtt -rtt_freq 100
  -trace_screen -screen_file "$work/screen.log")

if [ $soak -eq 0 ]; then
  scenario=register
  # A high rate with a bound on calls in progress: sipp starts the next device
  # as soon as the server has answered one.
  sipp_args+=(-r 100000 -l "$calls" -timeout 900s)
else
  scenario=keepalive_soak
  # Register 200 devices a second, then each keeps its 60 s keepalive pace.
  sipp_args+=(-r 200 -l "$devices" -timeout 900s)
fi
cp "$root/bench/sipp/$scenario.xml" "$root/bench/sipp/device_answers.xml" "$work/"
# The server queries every device it registers; the devices answer 200.
sipp_args+=(-oocsf device_answers.xml)
start=$(date +%s.%N)
status=0
(cd "$work" && /usr/bin/time -f "%U %S" -o "$work/sipp.time" \
  sipp -sf "$scenario.xml" "${sipp_args[@]}" >/dev/null 2>&1) || status=$?
end=$(date +%s.%N)
# User and system CPU seconds of the server so far (clock ticks in /proc).
server_cpu=$(awk -v hz="$(getconf CLK_TCK)" '{printf "%.2f %.2f", $14 / hz, $15 / hz}' \
  "/proc/$server_pid/stat")
sipp_cpu=$(tail -1 "$work/sipp.time")
if [ -n "$perf_pid" ]; then kill -INT "$perf_pid"; wait "$perf_pid" || true; fi

# The last line of the statistics file holds the totals.
header=$(head -1 "$work/stat.csv")
last=$(tail -1 "$work/stat.csv")
column() {
  local name=$1 i=1
  IFS=';' read -ra names <<< "$header"
  IFS=';' read -ra values <<< "$last"
  for n in "${names[@]}"; do
    if [ "$n" = "$name" ]; then echo "${values[$((i - 1))]}"; return; fi
    i=$((i + 1))
  done
}
ok=$(column "SuccessfulCall(C)")
failed=$(column "FailedCall(C)")
registered=$(grep -c $'\t注册\t' "$work/server.out" || true)
if [ $soak -eq 0 ]; then
  python3 - "$start" "$end" "$devices" "$ok" "$failed" "$registered" "$status" \
    "$server_cpu" "$sipp_cpu" <<'PY'
import sys
start, end, devices, ok, failed, registered, status, server_cpu, sipp_cpu = sys.argv[1:]
elapsed = float(end) - float(start)
print(f"devices {devices}: {ok} registered, {failed} failed calls, sipp exit {status}")
print(f"server reported {registered} registrations")
print(f"elapsed {elapsed:.2f} s (sipp start to end): {int(ok) / elapsed:.0f} registrations/s")
su, ss = map(float, server_cpu.split())
pu, ps = map(float, sipp_cpu.split())
n = max(int(ok), 1)
print(f"server CPU {su:.2f} s user + {ss:.2f} s system = {(su + ss) / n * 1e6:.0f} us per registration")
print(f"sipp CPU {pu:.2f} s user + {ps:.2f} s system = {(pu + ps) / n * 1e6:.0f} us per registration")
PY
  python3 - "$work" <<'PY'
import glob, sys
# sipp's time from the first REGISTER to the 200 (both round trips).
times = sorted(float(p[1]) for path in glob.glob(sys.argv[1] + "/*_rtt.csv")
               for p in (line.strip().split(";") for line in open(path))
               if len(p) >= 3 and p[2] == "register")
if times:
    print(f"registration time: p50 {times[len(times) // 2]:.1f} ms, "
          f"p99 {times[min(len(times) - 1, len(times) * 99 // 100)]:.1f} ms ({len(times)} sampled)")
PY
else
  python3 - "$work" "$ok" "$failed" "$status" "$server_cpu" "$sipp_cpu" <<'PY'
import glob, sys
work, ok, failed, status, server_cpu, sipp_cpu = sys.argv[1:]
times = []
for path in glob.glob(work + "/*_rtt.csv"):
    for line in open(path):
        parts = line.strip().split(";")
        if len(parts) >= 3 and parts[2] == "keepalive":
            times.append(float(parts[1]))
times.sort()
def pct(p):
    return times[min(len(times) - 1, int(p / 100 * len(times)))] if times else float("nan")
print(f"calls: {ok} passed, {failed} failed, sipp exit {status}")
print(f"keepalive answers: {len(times)}; p50 {pct(50):.3f} ms, p99 {pct(99):.3f} ms, "
      f"max {times[-1] if times else float('nan'):.3f} ms")
print(f"server CPU (user system) {server_cpu} s, sipp CPU {sipp_cpu} s")
PY
fi
