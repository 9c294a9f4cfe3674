// Console CPU per live session beside FFmpeg's own decoding of the same
// streams. A sender process streams a camera-like 1080p25 H.264 Program
// Stream (the simulator's clip) over loopback RTP into N video windows of
// the console (receiver, live feed, real-time player, SDL drawing into X11
// windows of a private Xvfb); the console process's CPU time over the run is
// compared with `ffmpeg -f null` decoding the stream that was sent, once per
// session, in the same run. Not a test: build with -DZR_BENCH=ON and run
//   build/release/bin/console_live_bench [--seconds 20] [--sessions 1,4]
//                                        [--width 1920] [--height 1080]
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGridLayout>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CVideoWnd.h"
#include "ZRPlayerLib.h"
#include "ZRSimMedia.h"
#include "ZRTestPorts.h"
#include "ZRTestTempDir.h"
#include "x11_helpers.h"

namespace {

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return Seconds(r.ru_utime) + Seconds(r.ru_stime);
}

// User + system time of another process from /proc (clock ticks).
double OtherProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

struct RunResult {
  double consoleCpu = 0;  // s
  double xServerCpu = 0;  // s
  double ffmpegCpu = 0;   // s, all sessions
  uint64_t fedBytes = 0, droppedBytes = 0, receivedBytes = 0;
  double streamSeconds = 0;
};

// The sender: waits for a byte on `go`, then streams the clip to every port
// for `seconds`, the first stream's payload also to `sentPath`.
[[noreturn]] void RunSender(std::shared_ptr<const ZRSimClip> clip, const std::vector<int>& ports,
                            int seconds, const std::string& sentPath, int go) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  char c;
  if (read(go, &c, 1) != 1) _exit(1);
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int size = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  {
    ZRSimStreamer streamer(fd);
    streamer.SetClip(clip);
    for (size_t i = 0; i < ports.size(); ++i) {
      ZRSimStreamRequest request;
      request.destination.sin_family = AF_INET;
      request.destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      request.destination.sin_port = htons(static_cast<uint16_t>(ports[i]));
      request.ssrc = 1000 + static_cast<uint32_t>(i);
      if (i == 0) request.sentPath = sentPath;
      streamer.Open(request);
    }
    sleep(static_cast<unsigned>(seconds));
  }
  close(fd);
  _exit(0);
}

// CPU seconds of `ffmpeg -f null` decoding `path` (its child's rusage).
double FfmpegDecodeCpu(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-f", "mpeg", "-i", path.c_str(), "-an",
           "-f", "null", "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage r{};
  wait4(pid, &status, 0, &r);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "ffmpeg failed on %s (status %d)\n", path.c_str(), status);
    return -1;
  }
  return Seconds(r.ru_utime) + Seconds(r.ru_stime);
}

RunResult Run(std::shared_ptr<const ZRSimClip> clip, int sessions, int seconds, int width,
              int height, pid_t xvfb) {
  RunResult result;
  zrtest::TempDir dir("zr_console_bench");
  std::vector<int> ports;
  for (int i = 0; i < sessions; ++i) ports.push_back(zrtest::FreeLoopbackPortBlock());
  const std::string sent = dir.File("sent.ps");

  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  const pid_t sender = fork();
  if (sender == 0) {
    close(pipeFds[1]);
    RunSender(clip, ports, seconds, sent, pipeFds[0]);
  }
  close(pipeFds[0]);

  // One window per session, tiled on a screen of the stream's size.
  QWidget top;
  auto* grid = new QGridLayout(&top);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);
  const int columns = sessions > 1 ? 2 : 1;
  std::vector<CVideoWnd*> windows;
  for (int i = 0; i < sessions; ++i) {
    auto* w = new CVideoWnd(&top);
    grid->addWidget(w, i / columns, i % columns);
    windows.push_back(w);
  }
  top.resize(width, height);
  top.show();
  ZRPlayerDefLibInit(reinterpret_cast<void*>(top.winId()));
  QApplication::processEvents();
  for (int i = 0; i < sessions; ++i) {
    windows[i]->StartReceiving(ports[i], dir.File("stream" + std::to_string(i) + ".ps"));
  }

  const double cpu0 = ProcessCpuSeconds();
  const double x0 = OtherProcessCpuSeconds(xvfb);
  if (write(pipeFds[1], "g", 1) != 1) std::perror("sender");
  QTimer::singleShot(seconds * 1000 + 300, [] { QApplication::quit(); });
  QApplication::exec();
  result.consoleCpu = ProcessCpuSeconds() - cpu0;
  result.xServerCpu = OtherProcessCpuSeconds(xvfb) - x0;
  for (CVideoWnd* w : windows) {
    if (const ZRLivePlayerFeed* feed = w->LiveFeed()) {
      result.fedBytes += feed->FedBytes();
      result.droppedBytes += feed->DroppedBytes();
    }
    result.receivedBytes += w->GetStats().receivedBytes;
    result.streamSeconds = std::max(result.streamSeconds, w->GetStats().elapsedMs / 1000.0);
    w->StopReceiving();
  }
  ZRPlayerDefLibRelease();
  close(pipeFds[1]);
  waitpid(sender, nullptr, 0);

  // The anchor: FFmpeg decodes what was sent, once per session.
  for (int i = 0; i < sessions; ++i) {
    const double cpu = FfmpegDecodeCpu(sent);
    if (cpu < 0) {
      result.ffmpegCpu = -1;
      break;
    }
    result.ffmpegCpu += cpu;
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, width = 1920, height = 1080;
  std::vector<int> sessionCounts = {1, 4};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (flag == "--width") {
      width = std::atoi(argv[i + 1]);
    } else if (flag == "--height") {
      height = std::atoi(argv[i + 1]);
    } else if (flag == "--sessions") {
      sessionCounts.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');)
        sessionCounts.push_back(std::atoi(n.c_str()));
    }
  }

  std::printf("encoding a %dx%d 25 fps clip (4 s loop, 4 Mbit/s)...\n", width, height);
  std::fflush(stdout);
  ZRSimClipOptions options;
  options.width = width;
  options.height = height;
  options.framesPerSecond = 25;
  options.loopSeconds = 4;
  options.bitRateKbps = 4000;
  auto clip = std::make_shared<ZRSimClip>();
  std::string error;
  if (!ZRSimMakeClip(options, clip.get(), &error)) {
    std::fprintf(stderr, "cannot encode the clip: %s\n", error.c_str());
    return 1;
  }

  std::string reason;
  const pid_t xvfb = ZRTestStartXvfb(width, height, &reason);
  if (xvfb <= 0) {
    std::fprintf(stderr, "no Xvfb: %s\n", reason.c_str());
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  unsetenv("ZR_VIDEO_BACKEND");
  QApplication app(argc, argv);

  std::printf("%-8s %10s %10s %10s %9s %10s %10s %s\n", "sessions", "console s", "ffmpeg s",
              "overhead", "X srv s", "stream s", "fed MiB", "dropped MiB");
  for (int sessions : sessionCounts) {
    const RunResult r = Run(clip, sessions, seconds, width, height, xvfb);
    const double overhead = r.ffmpegCpu > 0 ? (r.consoleCpu / r.ffmpegCpu - 1.0) * 100.0 : 0.0;
    std::printf("%-8d %10.2f %10.2f %9.1f%% %9.2f %10.1f %10.1f %.1f\n", sessions, r.consoleCpu,
                r.ffmpegCpu, overhead, r.xServerCpu, r.streamSeconds, r.fedBytes / 1048576.0,
                r.droppedBytes / 1048576.0);
    std::fflush(stdout);
  }
  ZRTestStopXvfb(xvfb);
  return 0;
}
