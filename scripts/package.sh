#!/usr/bin/env bash
# Builds the Debian package of the program, its libraries, service and
# settings: build/package/zrgb28181_<version>_<arch>.deb.
#   scripts/package.sh [BUILD_DIR [OUT_DIR]]
# BUILD_DIR (build/release) is configured like the normal build of
# scripts/test.sh when it is not configured yet, and brought up to date.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
out=${2:-build/package}

if [ ! -f "$build/CMakeCache.txt" ]; then
  scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
if grep -q '^ZR_SANITIZE:STRING=.' "$build/CMakeCache.txt"; then
  echo "package.sh: $build is a sanitizer build; package a normal build" >&2
  exit 2
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$(realpath "$out")"
rm -rf "$out/_CPack_Packages"  # the staging tree
