#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: when everything is present it changes nothing.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # digests (ZRBaseLib)
  libssl-dev
  # SIP stack, MANSCDP documents, text encodings
  libosip2-dev libtinyxml-dev
  # the server program's memory allocator
  libjemalloc-dev
  # SIP peer used by the signalling tests
  sip-tester
  # FFmpeg 5.1 headers (the libraries themselves are opened at run time)
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  # ffmpeg/ffprobe command-line tools: the muxer tests and the device
  # simulator's tests read their files back, the decoder benchmark runs
  # FFmpeg's own decoder beside ours
  ffmpeg
  # GStreamer's Program Stream muxer, x264 and test sources: they wrote the
  # independent Program Stream fixture of the splitter tests
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly
  # the video renderer's SDL2 back end draws into X11 windows (ZRPlayerVideoRenderLib);
  # its tests start their own Xvfb and read the pixels back with XGetImage
  libsdl2-dev libx11-dev xvfb
  # the operator console (Qt 6 Widgets); the platform plugins bring xcb for
  # X11 displays and offscreen for the console's tests
  qt6-base-dev qt6-qpa-plugins
  # a CJK font: the console's captions and log are Chinese (boxes without it)
  fonts-wqy-microhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
