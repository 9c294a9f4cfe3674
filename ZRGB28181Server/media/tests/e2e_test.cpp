// End to end: a Program Stream sent as RTP the way a device sends it ends up
// byte for byte in the stream file. First with the stream sent from the test,
// then with sipp playing the device: it answers the real-time INVITE and
// streams the file once the ACK is in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ZRMediaReceiver.h"
#include "ZRStreamStats.h"
#include "ZRTestPorts.h"
#include "ZRTestProcess.h"
#include "ZRTestTempDir.h"
#include "ps_rtp.h"

namespace {

namespace fs = std::filesystem;
using zrtest::Bytes;

// 60 packs of 40 ms whose SCR passes 2^32, so the RTP timestamps wrap.
constexpr int kPacks = 60;
constexpr uint64_t kFirstScr = 0xFFFFFFFFull - 20 * 3600;
constexpr uint32_t kSpanMs = (kPacks - 1) * 40;

// The next port is free as well, for the receiver's control socket.
uint16_t FreeUdpPort(bool /*withNext*/) {
  return static_cast<uint16_t>(zrtest::FreeLoopbackPortBlock());
}

Bytes ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class StreamEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    config_.bindAddress = "127.0.0.1";
    config_.streamFilePath = (dir_ / "Download.ps").string();
    ps_ = zrtest::MakeProgramStream(kPacks, kFirstScr);
    std::ofstream(dir_ / "device.ps", std::ios::binary)
        .write(reinterpret_cast<const char*>(ps_.data()), static_cast<std::streamsize>(ps_.size()));
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
      config_.port = FreeUdpPort(true);
      started = config_.port != 0 && receiver_.StartReceiving(config_) == 1;
    }
    ASSERT_TRUE(started);
  }
  void TearDown() override {
    receiver_.StopReceiving();
  }

  // Waits for the whole stream, then checks the counters and the file.
  void ExpectWholeStream(uint32_t ssrc) {
    ASSERT_TRUE(WaitFor([&] { return receiver_.GetStats().payloadBytes >= ps_.size(); }, 20))
        << "payload bytes " << receiver_.GetStats().payloadBytes << " of " << ps_.size();
    const ZRMediaReceiverStats s = receiver_.GetStats();
    const auto datagrams = zrtest::Packetize(ps_, 1388, ssrc);
    EXPECT_EQ(s.datagrams, datagrams.size());
    EXPECT_EQ(s.receivedBytes, ps_.size() + 12 * datagrams.size());
    EXPECT_EQ(s.payloadType, 96);
    EXPECT_EQ(s.firstSsrc, ssrc);
    EXPECT_EQ(s.elapsedMs, kSpanMs);
    EXPECT_EQ(ZRFormatTimeLine(s.elapsedMs, 0), "00:00:02/00:00:00");
    const uint64_t rate = static_cast<uint64_t>(s.receivedBytes * 1000.0 / (kSpanMs * 1024.0));
    EXPECT_EQ(ZRFormatStreamLine(s.receivedBytes, s.elapsedMs),
              "接收数据: " + std::to_string(s.receivedBytes / 1024) +
                  "KB   码率: " + std::to_string(rate) + "KBps\r\n");
    receiver_.StopReceiving();
    EXPECT_TRUE(ReadFile(config_.streamFilePath) == ps_) << "stream file differs from the stream";
  }

  zrtest::TempDir temp_{"zrmedia_e2e"};
  fs::path dir_;
  Bytes ps_;
  ZRMediaReceiverConfig config_;
  ZRMediaReceiver receiver_;
};

TEST_F(StreamEndToEnd, StreamSentByTheTest) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(config_.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int n = 0;
  for (const auto& d : zrtest::Packetize(ps_, 1388, 0x5EED)) {
    ASSERT_EQ(
        sendto(fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(d.bytes.size()));
    if (++n % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
  ExpectWholeStream(0x5EED);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(StreamEndToEnd, SippDeviceStreamsAfterTheInvite) {
  if (system("command -v sipp > /dev/null") != 0) {
    GTEST_SKIP() << "sipp is not installed";
  }
  const std::string sipp_dir = ZR_MEDIA_SIPP_DIR;
  const std::string device_port = std::to_string(FreeUdpPort(false));
  const std::string server_port = std::to_string(FreeUdpPort(false));
  zrtest::Process device(
      {"/usr/bin/sipp", "-sf", sipp_dir + "/device_stream.xml", "-i", "127.0.0.1", "-p", device_port,
             "-m", "1", "-nostdin", "-timeout", "30s", "-key", "sender", ZR_MEDIA_SENDER, "-key",
             "psfile", (dir_ / "device.ps").string()},
      (dir_ / "device.log").string(), "", dir_.string());
  ASSERT_TRUE(device.Started());
  // The stand-in for the server's INVITE offers the receiver's port and
  // says BYE after 1.5 s; sipp retransmits the INVITE until the device is up.
  zrtest::Process server({"/usr/bin/sipp",
                              "127.0.0.1:" + device_port,
                              "-sf",
                              sipp_dir + "/invite_stand_in.xml",
                              "-i",
                              "127.0.0.1",
                              "-p",
                              server_port,
                              "-m",
                              "1",
                              "-nostdin",
                              "-timeout",
                              "30s",
                              "-s",
                              "34020000001320000001",
                              "-key",
                              "rtp_port",
                              std::to_string(config_.port),
                              "-d",
                              "1500"},
                         (dir_ / "server.log").string(), "", dir_.string());
  ASSERT_TRUE(server.Started());
  const int serverExit = server.WaitOrKill(40000);
  const int deviceExit = device.WaitOrKill(40000);
  EXPECT_EQ(serverExit, 0) << Slurp(dir_ / "server.log");
  EXPECT_EQ(deviceExit, 0) << Slurp(dir_ / "device.log");
  EXPECT_EQ(Slurp(dir_ / "device.ps.err"), "");
  ExpectWholeStream(0x0BADCAFE);
  EXPECT_EQ(Slurp(dir_ / "device.ps.sent"),
            "sent " + std::to_string(zrtest::Packetize(ps_, 1388, 0).size()) + " datagrams, " +
                std::to_string(ps_.size()) + " payload bytes\n");
}

}  // namespace
