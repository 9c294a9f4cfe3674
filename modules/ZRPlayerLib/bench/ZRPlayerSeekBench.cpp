// Seek latency of the file player in a large ZRG file (not a test; run on
// demand):
//   ZRPlayerLib_seek_bench [--mib 1024] [--targets 20] [--width 704 --height 576]
//                          [--gop 25] [--kbps 4000]
//
// One set of camera-like H.264 GOPs (704x576, a key frame a second, 4
// Mbit/s) is repeated into a ZRG file of --mib MiB by our muxer and, the same
// bytes, into an MP4 by the FFmpeg tool (`-c copy`, so both hold the same
// GOPs), in a temporary folder. For each target, spread over the file and
// falling in the middle of a GOP, it times:
//  - ours: from ZRPlayerSetPosition on the paused file player to the
//    in-memory renderer's presentation of the target picture (the manager
//    presents every 40 ms), and to the picture reaching the screen queue;
//  - the anchor: `ffmpeg -ss T -i file.mp4 -frames:v 1 -f null -`, wall
//    clock from the process's start to its exit (opening the file included).
// Targets alternate between the two so both see the same load. It prints
// p50 and max of each and the ratios.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ZRPlayerBenchFiles.h"
#include "ZRPlayerLib.h"
#include "ZRPlayerTestSupport.h"
#include "ZRTestTempDir.h"
#include "ZRVideoMemoryDisplay.h"

extern char** environ;

namespace {

// When each picture time was first queued for the screen and presented.
class Shown : public ZRPlayerCallback {
 public:
  void DrawOnImage(void*, ZRPlayerMedia::DecodedVideoFrame* f, const CRect&, void*) override {
    const double now = zrbench::NowMs();
    std::lock_guard<std::mutex> g(m);
    if (!presented.count(f->time)) presented[f->time] = now;
  }
  void OnVideoFrame(ZRPlayerMedia::DecodedVideoFrame* f, void*) override {
    const double now = zrbench::NowMs();
    std::lock_guard<std::mutex> g(m);
    if (!queued.count(f->time)) queued[f->time] = now;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m);
    presented.clear();
    queued.clear();
  }
  std::mutex m;
  std::map<int64_t, double> presented, queued;
};

// Runs a program (its output to /dev/null) to its exit; its wall time in
// ms, negative when it failed.
double RunTimed(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const double t0 = zrbench::NowMs();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double ms = zrbench::NowMs() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int mib = 1024, targets = 20, width = 704, height = 576, gop = 25, kbps = 4000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--mib")) mib = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--targets")) targets = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--gop")) gop = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--kbps")) kbps = std::atoi(argv[i + 1]);
  }
  zrtest::UseMemoryBackEnds();
  ZRFFMpegInit();
  zrtest::TempDir dir("zr_seek_bench");
  if (dir.path().empty()) return 1;
  const std::string zrg = dir.File("big.zrg"), es = dir.File("big.h264"), mp4 = dir.File("big.mp4");

  // Four GOPs encoded, repeated to the size.
  const zrbench::Encoded e = zrbench::EncodeNoise(4 * gop, width, height, gop, kbps * 1000);
  if (e.frames.size() != static_cast<size_t>(4 * gop) || e.types[0] != ZRMedia::FRAME_I) {
    std::fprintf(stderr, "the encoder made %zu pictures\n", e.frames.size());
    return 1;
  }
  const double w0 = zrbench::NowMs();
  const int64_t pictures =
      zrbench::WriteFiles(e, width, height, static_cast<int64_t>(mib) << 20, zrg, es);
  if (pictures == 0) {
    std::fprintf(stderr, "writing %s failed\n", zrg.c_str());
    return 1;
  }
  if (RunTimed({"ffmpeg", "-nostdin", "-v", "error", "-y", "-r", "25", "-f", "h264", "-i", es, "-c",
                "copy", mp4}) < 0) {
    std::fprintf(stderr, "the ffmpeg tool could not write %s\n", mp4.c_str());
    return 1;
  }
  std::remove(es.c_str());
  std::printf(
      "files: %lld pictures (%dx%d, GOP %d, %d kbit/s, %.1f min), ZRG %.0f MiB, made in %.1f s\n",
      static_cast<long long>(pictures), width, height, gop, kbps,
      static_cast<double>(pictures) * 0.04 / 60, static_cast<double>(mib),
      (zrbench::NowMs() - w0) / 1e3);

  ZRVideoCanvas window{0, 0, width, height};
  ZRPlayerDefLibInit(window.Handle());
  const double o0 = zrbench::NowMs();
  void* p = ZRPlayerCreateByFileName(ZR_PLAYER_TYPE_FILE, zrg.c_str(), window.Handle());
  if (!p) {
    std::fprintf(stderr, "the file player could not open %s\n", zrg.c_str());
    ZRPlayerDefLibRelease();
    return 1;
  }
  const double openMs = zrbench::NowMs() - o0;
  Shown shown;
  ZRPlayerSetCallback(p, &shown, nullptr);
  ZRPlayerSetStatus(p, ZR_PLAYER_STATUS_PAUSE, 1);
  ZRPlayerStart(p);
  ZRSleep(500);

  std::vector<double> toPresent, toQueue, anchor;
  int missed = 0;
  for (int k = 0; k < targets; ++k) {
    // Spread over the file, alternately forward and back across it, each
    // in the middle of a GOP (the worst half: gop / 2 pictures to decode
    // after the key frame).
    const int64_t j = k % 2 ? targets - 1 - k / 2 : k / 2;
    const int64_t slot = pictures * (j + 1) / (targets + 1);
    const int64_t picture = slot / gop * gop + gop / 2 + k % (gop / 2);
    const int64_t target = picture * 40;
    shown.Clear();
    const double t0 = zrbench::NowMs();
    ZRPlayerSetPosition(p, target, 1);
    double present = -1, queue = -1;
    while (zrbench::NowMs() - t0 < 10000) {
      {
        std::lock_guard<std::mutex> g(shown.m);
        auto q = shown.queued.find(target);
        if (q != shown.queued.end()) queue = q->second - t0;
        auto it = shown.presented.find(target);
        if (it != shown.presented.end()) {
          present = it->second - t0;
          break;
        }
      }
      ZRSleep(1);
    }
    if (present < 0) {
      ++missed;
    } else {
      toPresent.push_back(present);
      toQueue.push_back(queue);
    }
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>(target) / 1e3);
    const double ff = RunTimed({"ffmpeg", "-nostdin", "-v", "error", "-ss", at, "-i", mp4,
                                "-frames:v", "1", "-f", "null", "-"});
    if (ff >= 0) anchor.push_back(ff);
    std::printf(
        "target %9.3f s: player %7.1f ms to presented (%7.1f to the screen queue), "
        "ffmpeg %7.1f ms\n",
        static_cast<double>(target) / 1e3, present, queue, ff);
  }
  ZRPlayerDestroy(p);
  ZRPlayerDefLibRelease();
  // What the anchor pays before any seeking: starting the tool.
  std::vector<double> startup;
  for (int k = 0; k < 5; ++k) {
    startup.push_back(RunTimed({"ffmpeg", "-nostdin", "-v", "error", "-version"}));
  }

  const double p50 = zrbench::Percentile(toPresent, 0.5), pmax = zrbench::Percentile(toPresent, 1);
  const double a50 = zrbench::Percentile(anchor, 0.5), amax = zrbench::Percentile(anchor, 1);
  std::printf("file player opened in %.1f ms; %d target(s) never shown\n", openMs, missed);
  std::printf("player  SetPosition -> presented    p50 %7.1f ms  max %7.1f ms\n", p50, pmax);
  std::printf("player  SetPosition -> screen queue p50 %7.1f ms  max %7.1f ms\n",
              zrbench::Percentile(toQueue, 0.5), zrbench::Percentile(toQueue, 1));
  std::printf("anchor  ffmpeg -ss T -i mp4 (process) p50 %7.1f ms  max %7.1f ms\n", a50, amax);
  std::printf("        (of which starting the tool, `ffmpeg -version`, p50 %.1f ms)\n",
              zrbench::Percentile(startup, 0.5));
  if (a50 > 0 && amax > 0) {
    std::printf("ratio player/anchor: p50 %.2f  max %.2f\n", p50 / a50, pmax / amax);
  }
  return missed == 0 && !anchor.empty() ? 0 : 1;
}
