// Presenting a 1920x1080 YUV 4:2:0 stream at 25 pictures a second into one
// window through the SDL2 back end, beside ffplay showing the same pictures
// from a raw file, on a private Xvfb server in the same run.
//
// For each side: CPU time per picture of the presenting process and of the X
// server; our side also counts the uploads and any other whole-picture copy
// the back end made. Runs alternate (ours, ffplay, ours, ...) and medians are
// compared. Options: --runs N (3), --seconds S (8), --keep (leave the raw
// file). Needs Xvfb and ffplay.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZRPlayerVideoRender.h"
#include "ZRVideoDisplay.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 25;
constexpr int kDistinctPictures = 25;  // one second, looped

double CpuSecondsOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

pid_t StartXvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The server goes with us, even when we end abnormally.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return -1;
  display = ":" + number;
  return pid;
}

// Moving colour bars with a gradient, picture i of the loop.
void MakePicture(ZRImage& im, int i) {
  im.Create(kWidth, kHeight, ZRImage::CS_YUV420);
  static const int ys[8] = {235, 210, 170, 145, 106, 81, 41, 16};
  static const int us[8] = {128, 16, 166, 54, 202, 90, 240, 128};
  static const int vs[8] = {128, 146, 16, 34, 222, 240, 110, 128};
  const int shift = i * kWidth / kDistinctPictures;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = im.planes[0] + y * im.pitches[0];
    for (int x = 0; x < kWidth; ++x)
      row[x] = static_cast<uint8_t>(ys[((x + shift) % kWidth) * 8 / kWidth]);
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    uint8_t* u = im.planes[1] + y * im.pitches[1];
    uint8_t* v = im.planes[2] + y * im.pitches[2];
    for (int x = 0; x < kWidth / 2; ++x) {
      const int bar = ((2 * x + shift) % kWidth) * 8 / kWidth;
      u[x] = static_cast<uint8_t>(us[bar]);
      v[x] = static_cast<uint8_t>(vs[bar]);
    }
  }
}

struct Result {
  double cpuPerPictureMs = 0;
  double xCpuPerPictureMs = 0;
  int pictures = 0;
  double uploadsPerPicture = 0;
  double extraCopiesPerPicture = 0;
  int notBegun = 0;
  int dropped = 0;
  int restores = 0;
};

Result RunOurs(pid_t xvfb, std::vector<ZRPlayerMedia::DecodedVideoFrame>& pool, int seconds) {
  Result r;
  Display* x = XOpenDisplay(nullptr);
  ::Window win = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
  XMapWindow(x, win);
  XSync(x, False);
  void* handle = reinterpret_cast<void*>(static_cast<uintptr_t>(win));
  if (!ZRPlayerVideoRenderDX92DInitWall(0, handle)) {
    std::fprintf(stderr, "wall failed\n");
    return r;
  }
  void* renderer = ZRPlayerVideoRenderCreate(0, nullptr, handle);
  // Pictures go round as a decoder's would: each hand-over gives back the
  // renderer's spare picture, which holds one of the pictures again once the
  // renderer has shown it.
  std::vector<ZRPlayerMedia::DecodedVideoFrame*> queue;
  for (auto& f : pool) queue.push_back(&f);
  size_t nextPicture = 0;
  auto handOver = [&] {
    ZRPlayerMedia::DecodedVideoFrame* f = queue[nextPicture++ % queue.size()];
    while (!f->image.IsValid()) f = queue[nextPicture++ % queue.size()];
    ZRPlayerVideoRenderSetFrame(renderer, f);
  };
  // Warm-up: the first picture creates the window's renderer and textures.
  handOver();
  if (ZRPlayerVideoRenderBeginRender(renderer)) ZRPlayerVideoRenderEndRender(renderer);

  long long up0, extra0, pres0;
  ZRVideoDisplaySDLCounters(&up0, &extra0, &pres0);
  const double cpu0 = SelfCpuSeconds(), x0 = CpuSecondsOf(xvfb);
  const int total = seconds * kFps;
  auto next = std::chrono::steady_clock::now();
  for (int i = 1; i <= total; ++i) {
    next += std::chrono::milliseconds(1000 / kFps);
    std::this_thread::sleep_until(next);
    handOver();
    if (ZRPlayerVideoRenderBeginRender(renderer)) {
      ZRPlayerVideoRenderEndRender(renderer);
    } else {
      ++r.notBegun;
    }
    // As the player manager does: a lost device is restored between passes.
    r.restores += ZRPlayerVideoRenderDX92DCheckRestore();
  }
  XSync(x, False);
  const double cpu1 = SelfCpuSeconds(), x1 = CpuSecondsOf(xvfb);
  long long up1, extra1, pres1;
  ZRVideoDisplaySDLCounters(&up1, &extra1, &pres1);
  r.pictures = static_cast<int>(pres1 - pres0);
  if (r.pictures > 0) {
    r.cpuPerPictureMs = (cpu1 - cpu0) * 1000 / r.pictures;
    r.xCpuPerPictureMs = (x1 - x0) * 1000 / r.pictures;
    r.uploadsPerPicture = static_cast<double>(up1 - up0) / r.pictures;
    r.extraCopiesPerPicture = static_cast<double>(extra1 - extra0) / r.pictures;
  }
  ZRPlayerVideoRenderDestroy(renderer);
  ZRPlayerVideoRenderDX92DReleaseWall();
  XDestroyWindow(x, win);
  XCloseDisplay(x);
  return r;
}

Result RunFfplay(pid_t xvfb, const std::string& file, int seconds) {
  Result r;
  const int loops = std::max(1, seconds * kFps / kDistinctPictures);
  const double x0 = CpuSecondsOf(xvfb);
  const std::string log = file + ".log";
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devnull, 1);
    dup2(out, 2);
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string loop = std::to_string(loops);
    execlp("ffplay", "ffplay", "-hide_banner", "-stats", "-noframedrop", "-f", "rawvideo",
           "-pixel_format", "yuv420p", "-video_size", size.c_str(), "-framerate", "25", "-loop",
           loop.c_str(), "-autoexit", "-an", "-left", "0", "-top", "0", "-x", "1920", "-y", "1080",
           "-noborder", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  const double x1 = CpuSecondsOf(xvfb);
  r.pictures = loops * kDistinctPictures;
  const double cpu =
      ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.cpuPerPictureMs = cpu * 1000 / r.pictures;
  r.xCpuPerPictureMs = (x1 - x0) * 1000 / r.pictures;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) r.pictures = 0;
  // ffplay's status line counts the pictures it dropped ("fd=").
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.rfind("fd=");
  if (at != std::string::npos) r.dropped = std::atoi(text.c_str() + at + 3);
  std::remove(log.c_str());
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3, seconds = 8;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--keep")) keep = true;
  }
  std::string display;
  const pid_t xvfb = StartXvfb(display);
  if (xvfb <= 0) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("ZR_VIDEO_BACKEND");

  // The same pictures for both sides: in memory for us, in a raw file for
  // ffplay.
  std::vector<ZRPlayerMedia::DecodedVideoFrame> pool(kDistinctPictures);
  const std::string file = "/tmp/zr_render_bench_" + std::to_string(getpid()) + ".yuv";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < kDistinctPictures; ++i) {
      MakePicture(pool[i].image, i);
      const ZRImage& im = pool[i].image;
      for (int p = 0; p < 3; ++p) {
        const int rows = p ? kHeight / 2 : kHeight, bytes = p ? kWidth / 2 : kWidth;
        for (int y = 0; y < rows; ++y) {
          out.write(reinterpret_cast<const char*>(im.planes[p] + y * im.pitches[p]), bytes);
        }
      }
    }
  }

  // Which SDL renderer a window gets here (both sides ask SDL the same way).
  {
    SDL_Init(SDL_INIT_VIDEO);
    SDL_Window* w = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    SDL_Renderer* r = w ? SDL_CreateRenderer(w, -1, SDL_RENDERER_ACCELERATED) : nullptr;
    SDL_RendererInfo info{};
    if (r && SDL_GetRendererInfo(r, &info) == 0) std::printf("SDL renderer: %s\n", info.name);
    if (r) SDL_DestroyRenderer(r);
    if (w) SDL_DestroyWindow(w);
    SDL_Quit();
  }

  std::vector<double> ours, oursX, theirs, theirsX, uploads, extras;
  for (int run = 0; run < runs; ++run) {
    const Result a = RunOurs(xvfb, pool, seconds);
    const Result b = RunFfplay(xvfb, file, seconds);
    std::printf(
        "run %d: ours %.3f ms/picture (+ X server %.3f), %d pictures, %.2f uploads and %.2f other "
        "copies a picture, %d restores | ffplay %.3f ms/picture (+ X server %.3f), %d pictures, %d "
        "dropped\n",
        run + 1, a.cpuPerPictureMs, a.xCpuPerPictureMs, a.pictures, a.uploadsPerPicture,
        a.extraCopiesPerPicture, a.restores, b.cpuPerPictureMs, b.xCpuPerPictureMs, b.pictures,
        b.dropped);
    ours.push_back(a.cpuPerPictureMs);
    oursX.push_back(a.xCpuPerPictureMs);
    uploads.push_back(a.uploadsPerPicture);
    extras.push_back(a.extraCopiesPerPicture);
    theirs.push_back(b.cpuPerPictureMs);
    theirsX.push_back(b.xCpuPerPictureMs);
  }
  const double o = Median(ours), t = Median(theirs);
  std::printf("median CPU per picture: ours %.3f ms, ffplay %.3f ms, ratio ours/ffplay %.2f\n", o,
              t, t > 0 ? o / t : 0.0);
  std::printf("median X server CPU per picture: ours %.3f ms, ffplay %.3f ms\n", Median(oursX),
              Median(theirsX));
  std::printf("pixel copies a picture besides the one upload: %.2f (uploads a picture %.2f)\n",
              Median(extras), Median(uploads));
  if (!keep) std::remove(file.c_str());
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return 0;
}
