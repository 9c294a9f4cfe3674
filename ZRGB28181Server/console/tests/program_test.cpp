// The program chooses the console when it can show a window and --headless
// is not given: with Qt's offscreen platform it runs the console, --play
// opens the channel's live session in the video window as soon as the
// device is known (the stream file grows), and SIGTERM shuts it down in
// order (exit 0, settings saved). Without any display it stays headless.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZRSettings.h"
#include "ZRSimulator.h"
#include "ZRTestPorts.h"
#include "ZRTestProcess.h"
#include "ZRTestTempDir.h"

namespace {

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool Eventually(const std::function<bool()>& ok, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ok();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConsoleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    serverPort_ = zrtest::FreeLoopbackPortBlock();
    receiverPort_ = zrtest::FreeLoopbackPortBlock();
    devicePort_ = zrtest::FreeLoopbackPortBlock();
    ASSERT_TRUE(serverPort_ > 0 && receiverPort_ > 0 && devicePort_ > 0);
    ZRSettings settings;
    settings.local = {"34020000", "34020000002000000001", "127.0.0.1", serverPort_, "12345678", 0,
                      0};
    settings.mediaReceiver.address = "127.0.0.1";
    settings.mediaReceiver.port = receiverPort_;
    settings.mediaReceiver.streamFile = "live.ps";
    config_ = dir_.File("config.ini");
    ASSERT_TRUE(SaveSettings(config_, settings));
    options_.serverPort = serverPort_;
    options_.password = "12345678";
    options_.portBase = devicePort_;
    options_.cameras = 1;
    options_.channels = 1;
    options_.clip.width = 176;
    options_.clip.height = 144;
    options_.clip.loopSeconds = 2;
    options_.quiet = true;
  }
  void StartDevices() {
    sim_ = std::make_unique<ZRSimulator>(options_, nullptr);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
  }
  void TearDown() override {
    if (sim_) sim_->Stop(1000);
  }

  zrtest::TempDir dir_;
  int serverPort_ = 0, receiverPort_ = 0, devicePort_ = 0;
  std::string config_;
  ZRSimOptions options_;
  std::unique_ptr<ZRSimulator> sim_;
};

TEST_F(ConsoleProgram, ConsolePlaysTheChannelGivenWithPlayAndStopsOnSigterm) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string channel =
      ZRSimPlanDevices(options_).front().channels.front().id;  // the camera's channel
  zrtest::Process server({ZR_SERVER_PROGRAM, "--config", config_, "--play", channel},
                         dir_.File("out.txt"));
  ASSERT_TRUE(server.Started());
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  const std::string stream = dir_.File("live.ps");
  EXPECT_TRUE(Eventually([&] { return FileSize(stream) > 10000; }, 30000))
      << ReadText(dir_.File("out.txt"));
  // The console does not print the events the headless mode prints.
  EXPECT_EQ(ReadText(dir_.File("out.txt")).find("\t注册\t"), std::string::npos);
  const auto savedBefore = FileSize(config_);
  unlink(config_.c_str());
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.WaitOrKill(15000), 0);
  EXPECT_GT(FileSize(config_), 0) << "settings not saved (" << savedBefore << " bytes before)";
}

TEST_F(ConsoleProgram, WithoutADisplayTheProgramRunsHeadless) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  zrtest::Process server({ZR_SERVER_PROGRAM, "--config", config_}, dir_.File("out.txt"));
  ASSERT_TRUE(server.Started());
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  EXPECT_TRUE(Eventually(
      [&] { return ReadText(dir_.File("out.txt")).find("\t注册\t") != std::string::npos; }, 15000))
      << ReadText(dir_.File("out.txt"));
  kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.WaitOrKill(15000), 0);
}

}  // namespace
