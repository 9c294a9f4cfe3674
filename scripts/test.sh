#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test:
#   1. the normal build (g++), with the benchmark programs built, and the
#      Debian package made from it and checked;
#   2. the ASan+UBSan build (clang), with the libFuzzer harnesses built and
#      each run briefly on its seed corpus.
# Options: --tsan   also run the threaded suites in a TSan build
#          --quick  only the normal build
set -euo pipefail
cd "$(dirname "$0")/.."

tsan=0; quick=0
for a in "$@"; do
  case "$a" in
    --tsan) tsan=1 ;;
    --quick) quick=1 ;;
    *) echo "unknown option $a" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== normal build (g++)"
cmake -S . -B build/release -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BENCH=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" -LE package
echo "== Debian package (from the normal build)"
ctest --test-dir build/release --output-on-failure -L package

if [ $quick -eq 0 ]; then
  echo "== ASan+UBSan build (clang), with fuzzers"
  cmake -S . -B build/asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=address,undefined -DZR_FUZZ=ON
  cmake --build build/asan -j "$jobs"
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
fi

if [ $tsan -eq 1 ]; then
  echo "== TSan build (clang)"
  cmake -S . -B build/tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=thread
  cmake --build build/tsan -j "$jobs"
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -LE fuzz
fi
