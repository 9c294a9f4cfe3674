// Process CPU per picture in backward play against forward play of the same
// pictures (not a test; run on demand):
//   ZRPlayerLib_backward_bench [--gops 10] [--gop 25] [--runs 3] [--speed 4]
//                              [--width 704 --height 576] [--kbps 4000]
//
// A ZRG file of --gops camera-like GOPs (704x576, a key frame a second,
// 4 Mbit/s) is played by the file player (in-memory renderers) forward from
// the first picture to the end, then backward from the last picture to the
// start, at the same speed (fast x4: a picture every 10 ms, so the display
// timer's and manager's own cost per picture is the same both ways). For
// each pass it takes the process's CPU time (all threads) from the request
// to the file end and divides it by the pictures that reached the screen.
// Backward play decodes each GOP from its key frame and shows it from its
// end, so it pays a GOP's decode per GOP as forward play does, plus the
// picture store's copies. Forward is the anchor; it prints the ratio.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "ZRPlayerBenchFiles.h"
#include "ZRPlayerLib.h"
#include "ZRPlayerTestSupport.h"
#include "ZRTestTempDir.h"
#include "ZRVideoMemoryDisplay.h"

namespace {

class Counter : public ZRPlayerCallback {
 public:
  void OnVideoFrame(ZRPlayerMedia::DecodedVideoFrame*, void*) override { shown.fetch_add(1); }
  void OnFileEnd(void*) override { ends.fetch_add(1); }
  std::atomic<int> shown{0};
  std::atomic<int> ends{0};
};

int64_t Position(void* p) {
  int64_t t = -1;
  ZRPlayerGetPosition(p, t, 0);
  return t;
}

bool WaitFor(const std::function<bool()>& done, double ms) {
  const double t0 = zrbench::NowMs();
  while (!done()) {
    if (zrbench::NowMs() - t0 > ms) return false;
    ZRSleep(1);
  }
  return true;
}

struct Pass {
  double cpuMs = 0, wallMs = 0;
  int pictures = 0;
};

// Seeks to `from` (paused), then plays with `status` to the file end.
Pass Play(void* p, Counter& c, int64_t from, int status, int speed) {
  Pass r;
  ZRPlayerSetStatus(p, ZR_PLAYER_STATUS_PAUSE, 1);
  ZRPlayerSetPosition(p, from, 1);
  if (!WaitFor([&] { return Position(p) == from; }, 10000)) return r;
  ZRSleep(200);
  const int ends = c.ends.load(), shown0 = c.shown.load();
  const double cpu0 = zrbench::ProcessCpuMs(), wall0 = zrbench::NowMs();
  ZRPlayerSetStatus(p, status, speed);
  if (!WaitFor([&] { return c.ends.load() > ends; }, 120000)) return r;
  r.cpuMs = zrbench::ProcessCpuMs() - cpu0;
  r.wallMs = zrbench::NowMs() - wall0;
  r.pictures = c.shown.load() - shown0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int gops = 10, gop = 25, runs = 3, speed = 4, width = 704, height = 576, kbps = 4000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--gops")) gops = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--gop")) gop = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--speed")) speed = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--kbps")) kbps = std::atoi(argv[i + 1]);
  }
  zrtest::UseMemoryBackEnds();
  ZRFFMpegInit();
  zrtest::TempDir dir("zr_backward_bench");
  if (dir.path().empty()) return 1;
  const std::string zrg = dir.File("back.zrg");
  const zrbench::Encoded e = zrbench::EncodeNoise(gops * gop, width, height, gop, kbps * 1000);
  if (e.frames.size() != static_cast<size_t>(gops * gop) ||
      zrbench::WriteFiles(e, width, height, 1, zrg, "") != gops * gop) {
    std::fprintf(stderr, "could not make the file (%zu pictures encoded)\n", e.frames.size());
    return 1;
  }
  const int64_t last = static_cast<int64_t>(gops * gop - 1) * 40;

  ZRVideoCanvas window{0, 0, width, height};
  ZRPlayerDefLibInit(window.Handle());
  void* p = ZRPlayerCreateByFileName(ZR_PLAYER_TYPE_FILE, zrg.c_str(), window.Handle());
  if (!p) {
    ZRPlayerDefLibRelease();
    return 1;
  }
  Counter c;
  ZRPlayerSetCallback(p, &c, nullptr);
  ZRPlayerSetStatus(p, ZR_PLAYER_STATUS_PAUSE, 1);
  ZRPlayerStart(p);

  Pass fwd, back;
  bool ok = true;
  for (int r = 0; r < runs && ok; ++r) {
    const Pass f = Play(p, c, 0, ZR_PLAYER_STATUS_FAST, speed);
    const Pass b = Play(p, c, last, ZR_PLAYER_STATUS_BACK_FAST, speed);
    ok = f.pictures > 0 && b.pictures > 0;
    std::printf(
        "run %d: forward %d pictures %.0f ms CPU (%.0f ms wall), backward %d pictures "
        "%.0f ms CPU (%.0f ms wall)\n",
        r + 1, f.pictures, f.cpuMs, f.wallMs, b.pictures, b.cpuMs, b.wallMs);
    fwd.cpuMs += f.cpuMs, fwd.wallMs += f.wallMs, fwd.pictures += f.pictures;
    back.cpuMs += b.cpuMs, back.wallMs += b.wallMs, back.pictures += b.pictures;
  }
  ZRPlayerDestroy(p);
  ZRPlayerDefLibRelease();
  if (!ok) {
    std::fprintf(stderr, "a pass did not reach the file end\n");
    return 1;
  }
  const double f = fwd.cpuMs / fwd.pictures, b = back.cpuMs / back.pictures;
  std::printf("%d GOPs of %d (%dx%d, %d kbit/s), fast x%d, %d run(s)\n", gops, gop, width, height,
              kbps, speed, runs);
  std::printf("forward  (anchor) %6.2f ms CPU per picture (%d pictures)\n", f, fwd.pictures);
  std::printf("backward          %6.2f ms CPU per picture (%d pictures)\n", b, back.pictures);
  std::printf("ratio backward/forward %.2f\n", b / f);
  return 0;
}
