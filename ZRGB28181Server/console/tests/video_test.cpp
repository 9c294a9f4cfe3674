// The video window on a private Xvfb: idle it is 0x202020; a live session
// of a simulated camera (colour bars) shows the bars within 3 s, read back
// from the X server, while the stream file grows; the replay of the stored
// stream shows them again, off the window thread, and ends with the stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "CVideoWnd.h"
#include "CZRGB28181ServerDlg.h"
#include "ZRSimulator.h"
#include "ZRTestPorts.h"
#include "ZRTestTempDir.h"
#include "console_test_util.h"
#include "x11_helpers.h"

using zrconsoletest::Operator;
using zrconsoletest::PumpUntil;
using W = CZRGB28181ServerDlg;

namespace {

pid_t g_xvfb = -1;
std::string g_skipReason;

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The simulator's bars at 75%, BT.601: white, yellow, cyan, green, magenta,
// red, blue, black.
const int kBarRgb[8][3] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                           {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
constexpr int kTolerance = 40;  // H.264 at a low rate, scaling and rounding

class VideoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skipReason.empty()) GTEST_SKIP() << g_skipReason;
    ASSERT_TRUE(ZRTestOpenX11());
    const int serverPort = zrtest::FreeLoopbackPortBlock();
    const int receiverPort = zrtest::FreeLoopbackPortBlock();
    const int devicePort = zrtest::FreeLoopbackPortBlock();
    ASSERT_TRUE(serverPort > 0 && receiverPort > 0 && devicePort > 0);
    ZRSettings settings;
    settings.local = {"34020000", "34020000002000000001", "127.0.0.1", serverPort, "12345678", 0,
                      0};
    settings.mediaReceiver.address = "127.0.0.1";
    settings.mediaReceiver.port = receiverPort;
    settings.mediaReceiver.streamFile = dir_.File("Download.ps");
    ASSERT_TRUE(SaveSettings(dir_.File("config.ini"), settings));
    ZRConsoleOptions options;
    options.configPath = dir_.File("config.ini");
    window_ = std::make_unique<W>(options);
    ASSERT_TRUE(window_->Startup());
    window_->resize(1100, 760);
    window_->show();
    sim_.serverPort = serverPort;
    sim_.password = "12345678";
    sim_.portBase = devicePort;
    sim_.cameras = 1;
    sim_.channels = 1;
    sim_.clip.width = 320;
    sim_.clip.height = 240;
    sim_.clip.loopSeconds = 2;
    sim_.quiet = true;
  }
  void TearDown() override {
    if (window_) window_->Shutdown();
    if (simulator_) simulator_->Stop(1000);
    simulator_.reset();
    window_.reset();
    ZRTestCloseX11();
  }

  // The pixel at (x, y) of the video window as R, G, B.
  void ReadPixel(int x, int y, int rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = -1;
    ZRTestReadPixel(static_cast<unsigned long>(window_->VideoWnd()->winId()), x, y, rgb);
  }
  bool Near(const int rgb[3], const int want[3], int tolerance) {
    for (int i = 0; i < 3; ++i)
      if (std::abs(rgb[i] - want[i]) > tolerance) return false;
    return true;
  }
  // Each bar, sampled in its middle half-way down (clear of the clock
  // above and the moving block below), near its colour.
  bool ShowsBars(std::string* why) {
    const int w = window_->VideoWnd()->width();
    const int h = window_->VideoWnd()->height();
    for (int bar = 0; bar < 8; ++bar) {
      int rgb[3];
      ReadPixel((2 * bar + 1) * w / 16, h / 2, rgb);
      if (!Near(rgb, kBarRgb[bar], kTolerance)) {
        *why = "bar " + std::to_string(bar) + " reads " + std::to_string(rgb[0]) + "," +
               std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
        return false;
      }
    }
    return true;
  }
  bool ShowsIdle(std::string* why) {
    const int idle[3] = {0x20, 0x20, 0x20};
    int rgb[3];
    ReadPixel(window_->VideoWnd()->width() / 2, window_->VideoWnd()->height() / 2, rgb);
    *why = std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
    return Near(rgb, idle, 0);
  }

  zrtest::TempDir dir_;
  ZRSimOptions sim_;
  std::unique_ptr<ZRSimulator> simulator_;
  std::unique_ptr<W> window_;
};

TEST_F(VideoWindow, LiveSessionShowsTheCameraPictureAndTheReplayShowsItAgain) {
  Operator op;
  std::string why;
  EXPECT_TRUE(PumpUntil([&] { return ShowsIdle(&why); }, 3000)) << "idle window reads " << why;

  simulator_ = std::make_unique<ZRSimulator>(sim_, nullptr);
  std::string error;
  ASSERT_TRUE(simulator_->Start(&error)) << error;
  const std::string channel = simulator_->Devices()[0].channels[0].id;
  ASSERT_TRUE(PumpUntil(
      [&] {
        return !window_->Tree()
                    ->findItems(QString::fromStdString(channel),
                                Qt::MatchExactly | Qt::MatchRecursive)
                    .isEmpty();
      },
      15000));
  ASSERT_TRUE(PumpUntil([&] { return simulator_->MediaReady(); }, 30000));
  window_->Tree()->setCurrentItem(window_->Tree()->findItems(
      QString::fromStdString(channel), Qt::MatchExactly | Qt::MatchRecursive)[0]);

  // "实时点播": the picture within 3 s of the request.
  window_->OnCommand(W::kRealTime);
  ASSERT_TRUE(window_->SessionOpen());
  EXPECT_TRUE(PumpUntil([&] { return ShowsBars(&why); }, 3000)) << why;
  // The receiver stores in blocks of 256 KiB: the file grows in steps.
  EXPECT_TRUE(PumpUntil([&] { return FileSize(window_->StreamFilePath()) > 0; }, 5000));
  const off_t stored = FileSize(window_->StreamFilePath());
  EXPECT_TRUE(PumpUntil([&] { return FileSize(window_->StreamFilePath()) > stored; }, 5000));
  ASSERT_NE(window_->VideoWnd()->LiveFeed(), nullptr);
  EXPECT_GT(window_->VideoWnd()->LiveFeed()->FedBytes(), 0u);
  EXPECT_EQ(window_->VideoWnd()->LiveFeed()->DroppedBytes(), 0u);
  // Some seconds of stream for the replay below.
  EXPECT_TRUE(PumpUntil([&] { return window_->VideoWnd()->GetStats().elapsedMs >= 3000; }, 10000));

  // Stopped, the window is idle again.
  window_->OnCommand(W::kStopVideo);
  EXPECT_TRUE(PumpUntil([&] { return ShowsIdle(&why); }, 3000)) << "after stop reads " << why;

  // The replay of the stored stream: the window thread goes on (events are
  // handled while it runs), the bars come back, the whole file goes in at
  // about the stream's pace, and stopping it leaves the window idle.
  const auto start = std::chrono::steady_clock::now();
  window_->OnCommand(W::kReplay);
  ASSERT_TRUE(window_->VideoWnd()->ReplayActive());
  EXPECT_TRUE(window_->Button(W::kPause)->isEnabled());
  EXPECT_TRUE(window_->Button(W::kStopVideo)->isEnabled());
  EXPECT_FALSE(window_->VideoWnd()->Replay().Finished());
  EXPECT_TRUE(PumpUntil([&] { return ShowsBars(&why); }, 3000)) << why;
  ASSERT_TRUE(PumpUntil([&] { return window_->VideoWnd()->Replay().Finished(); }, 20000));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(window_->VideoWnd()->Replay().FedBytes(),
            static_cast<uint64_t>(FileSize(window_->StreamFilePath())));
  // The stored stream covers 3 s or more; fed at its own pace the replay
  // cannot end much sooner than that less the lead.
  EXPECT_GT(seconds, 1.5) << "the replay ran ahead of the stream";
  // The last picture stays after the end.
  EXPECT_TRUE(ShowsBars(&why)) << why;
  window_->OnCommand(W::kStopVideo);
  EXPECT_FALSE(window_->VideoWnd()->ReplayActive());
  EXPECT_TRUE(PumpUntil([&] { return ShowsIdle(&why); }, 3000)) << "after the replay reads " << why;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The console on X11 windows of a private server; the players draw there.
  g_xvfb = ZRTestStartXvfb(1280, 800, &g_skipReason);
  if (g_xvfb > 0) {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  unsetenv("ZR_VIDEO_BACKEND");
  // SDL's software renderer: an accelerated one loads Mesa's GL driver and
  // unloads it again, and what the driver keeps can no longer be told apart
  // from our leaks once it is gone.
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  int code = 0;
  {
    QApplication app(argc, argv);
    code = RUN_ALL_TESTS();
  }
  ZRTestStopXvfb(g_xvfb);
  return code;
}
