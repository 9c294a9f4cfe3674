// The headless program with --play: a camera (sipp) registers, or shows up
// in a device's catalog, the server invites it to send to the media
// receiver of the settings, the receiver prints its stream and time lines,
// and SIGTERM or SIGINT ends the session with BYE. Failed sessions are
// printed with their status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "ZRHeadless.h"
#include "ZRSettings.h"
#include "ZRTestProcess.h"
#include "ZRTestTempDir.h"
#include "ps_rtp.h"
#include "session_test_support.h"

namespace {

class HeadlessPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    port_ = FreeUdpPort();
    ZRSettings settings;
    settings.local.address = "127.0.0.1";
    settings.local.port = port_;
    settings.local.password = "12345678";
    settings.upper.address = "127.0.0.1";
    settings.mediaReceiver.address = "127.0.0.1";
    settings.mediaReceiver.port = FreeEvenPortPair();
    receiverPort_ = settings.mediaReceiver.port;
    serverId_ = settings.local.id;
    config_ = dir_ + "/config.ini";
    ASSERT_TRUE(SaveSettings(config_, settings));
  }
  void TearDown() override { server_.reset(); }

  // Two free consecutive UDP ports (RTP and RTCP), the first one even.
  static int FreeEvenPortPair() {
    for (int i = 0; i < 50; ++i) {
      int p = FreeUdpPort() & ~1;
      int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in x{};
      x.sin_family = AF_INET;
      x.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      x.sin_port = htons(static_cast<uint16_t>(p));
      bool ok = bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
      x.sin_port = htons(static_cast<uint16_t>(p + 1));
      ok = ok && bind(b, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
      close(a);
      close(b);
      if (ok) return p;
    }
    return 0;
  }

  void StartServer(const std::string& channel) {
    out_ = dir_ + "/out.txt";
    err_ = dir_ + "/err.txt";
    server_ = std::make_unique<zrtest::Process>(
        std::vector<std::string>{ZR_SERVER_PROGRAM, "--headless", "--config", config_, "--play",
                                 channel},
        out_, err_);
    server_->WaitForText("listening", 5000);
  }
  int StopServer(int signal = SIGTERM) {
    server_->Signal(signal);
    return server_->Wait(30000);
  }
  // The camera registers (one sipp). Without contactPort it registers from
  // devicePort_, and a second sipp on the same port then plays its part in
  // the session: sipp cannot take an INVITE into the call of its REGISTER.
  // With contactPort it registers from a port of its own and its Contact
  // names contactPort, where a sipp already plays the device.
  bool RegisterDevice(int contactPort = 0) {
    std::vector<std::string> args;
    if (contactPort) {
      args = {"-sf",
              std::string(ZR_SIPP_DIR) + "/manscdp_device_register.xml",
              "-key",
              "device",
              kCamera,
              "-key",
              "server",
              serverId_,
              "-key",
              "contact_port",
              std::to_string(contactPort),
              "-p",
              std::to_string(FreeUdpPort())};
    } else {
      devicePort_ = FreeUdpPort();
      std::string csv = dir_ + "/devices.csv";
      std::ofstream(csv) << "SEQUENTIAL\n"
                         << kCamera << ";" << serverId_ << ";34020000;12345678;\n";
      // Its first sipp also answers the queries that follow the registration.
      args = {"-sf",    std::string(ZR_SIPP_DIR) + "/session_device_register.xml",
              "-oocsf", std::string(ZR_SIPP_DIR) + "/session_device_queries.xml",
              "-inf",   csv,
              "-p",     std::to_string(devicePort_)};
    }
    args.insert(args.end(),
                {"127.0.0.1:" + std::to_string(port_), "-i", "127.0.0.1", "-mi", "127.0.0.1", "-mp",
                 std::to_string(FreeUdpPort()), "-m", "1", "-nostdin", "-timeout", "20s",
                 "-timeout_error", "-au", kCamera, "-ap", "12345678"});
    Sipp sipp(args);
    return sipp.Wait(30000) == 0;
  }
  std::unique_ptr<Sipp> StartDevice(const std::string& scenario,
                                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-sf",
                                     scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-mi",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(devicePort_),
                                     "-mp",
                                     std::to_string(FreeUdpPort()),
                                     "-s",
                                     kCamera,
                                     "-m",
                                     "1",
                                     "-nostdin",
                                     "-timeout",
                                     "60s",
                                     "-timeout_error",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/device.log"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Sipp>(args);
  }
  // Waits until the program's output matches; false after timeoutMs.
  bool WaitForOutput(const std::string& pattern, int timeoutMs = 20000) {
    std::regex re(pattern);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      if (std::regex_search(ReadFile(out_), re)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string dir_, config_, out_, err_, serverId_;
  int port_ = 0;
  int receiverPort_ = 0;
  int devicePort_ = 0;
  zrtest::TempDir temp_{"zr_play"};
  std::unique_ptr<zrtest::Process> server_;
};

}  // namespace

TEST_F(HeadlessPlay, RegisteredCameraIsPlayedToTheReceiverAndHungUpAtExit) {
  ASSERT_NE(receiverPort_, 0);
  // About four seconds of stream.
  std::string ps = dir_ + "/device.ps";
  zrtest::Bytes stream = zrtest::MakeProgramStream(100, 90000);
  std::ofstream(ps, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  StartServer(kCamera);
  ASSERT_TRUE(RegisterDevice());
  // The INVITE is repeated until the camera's sipp is there to answer it.
  auto device = StartDevice(std::string(ZR_MEDIA_SIPP_DIR) + "/device_stream.xml",
                            {"-key", "sender", ZR_MEDIA_SENDER, "-key", "psfile", ps});
  ASSERT_TRUE(WaitForOutput("\\t注册\\t34020000001320000001\\t")) << ReadFile(out_);
  ASSERT_TRUE(
      WaitForOutput("\\t实时点播\\t34020000001320000001\\tINVITE sent, media to 127.0.0.1:" +
                    std::to_string(receiverPort_) + "\\n"))
      << ReadFile(out_) << ReadFile(err_);
  ASSERT_TRUE(WaitForOutput("\\t实时点播\\t34020000001320000001\\taccepted by the device\\n"))
      << ReadFile(out_);
  // Stream lines once a second, with data counted once the stream flows.
  ASSERT_TRUE(
      WaitForOutput("\\t接收\\t34020000001320000001\\t接收数据: [1-9][0-9]*KB   码率: "
                    "[0-9]+KBps [0-9]{2}:[0-9]{2}:[0-9]{2}/00:00:00\\n"))
      << ReadFile(out_) << ReadFile(ps + ".err") << ReadFile(dir_ + "/device.log");

  EXPECT_EQ(StopServer(), 0) << ReadFile(err_);
  EXPECT_EQ(device->Wait(20000), 0) << ReadFile(dir_ + "/device.log");
  std::string out = ReadFile(out_);
  EXPECT_TRUE(
      std::regex_search(out, std::regex("\\t停止视频\\t34020000001320000001\\tBYE sent\\n")))
      << out;
  // The receiver stored what came, beside the settings.
  EXPECT_GT(ReadFile(dir_ + "/Download.ps").size(), 0u);
  // The offer went to the receiver of the settings.
  std::string log = ReadFile(dir_ + "/device.log");
  EXPECT_NE(log.find("m=video " + std::to_string(receiverPort_) + " RTP/AVP 96 98 97"),
            std::string::npos);
}

// The server's own INVITE, answered by a camera that then streams a Program
// Stream as RTP: once the server has stopped, the stream file named by the
// settings (relative to their folder) holds exactly the payload sent.
TEST_F(HeadlessPlay, StreamFileOfTheSettingsHoldsThePayloadSentByteForByte) {
  ASSERT_NE(receiverPort_, 0);
  ZRSettings settings;
  ASSERT_TRUE(LoadSettings(config_, &settings));
  settings.mediaReceiver.streamFile = "streams/camera.ps";
  ASSERT_TRUE(SaveSettings(config_, settings));
  ASSERT_EQ(mkdir((dir_ + "/streams").c_str(), 0755), 0);
  // Two and a half seconds of stream whose timestamps wrap past 2^32.
  const zrtest::Bytes stream = zrtest::MakeProgramStream(64, 0xFFFFFFFFull - 90000);
  const std::string ps = dir_ + "/device.ps";
  std::ofstream(ps, std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.data()),
             static_cast<std::streamsize>(stream.size()));
  const size_t datagrams = zrtest::Packetize(stream, 1388, 0).size();
  const uint64_t received = stream.size() + 12 * datagrams;

  StartServer(kCamera);
  ASSERT_TRUE(RegisterDevice());
  auto device = StartDevice(std::string(ZR_MEDIA_SIPP_DIR) + "/device_stream.xml",
                            {"-key", "sender", ZR_MEDIA_SENDER, "-key", "psfile", ps});
  ASSERT_TRUE(WaitForOutput("\\t实时点播\\t34020000001320000001\\taccepted by the device\\n"))
      << ReadFile(out_) << ReadFile(err_);
  // The whole stream has come once a stream line counts all of it.
  ASSERT_TRUE(WaitForOutput(
      "\\t接收\\t34020000001320000001\\t接收数据: " + std::to_string(received / 1024) + "KB "))
      << ReadFile(out_) << ReadFile(ps + ".err");
  EXPECT_EQ(ReadFile(ps + ".sent"), "sent " + std::to_string(datagrams) + " datagrams, " +
                                        std::to_string(stream.size()) + " payload bytes\n");

  EXPECT_EQ(StopServer(), 0) << ReadFile(err_);
  EXPECT_EQ(device->Wait(20000), 0) << ReadFile(dir_ + "/device.log");
  const std::string stored = ReadFile(dir_ + "/streams/camera.ps");
  EXPECT_EQ(stored.size(), stream.size());
  EXPECT_TRUE(stored == std::string(stream.begin(), stream.end()))
      << "the stream file differs from the payload sent";
  // Nothing went to the default file, and nothing was reported lost.
  EXPECT_EQ(access((dir_ + "/Download.ps").c_str(), F_OK), -1);
  EXPECT_EQ(ReadFile(out_).find("not stored"), std::string::npos) << ReadFile(out_);
}

TEST_F(HeadlessPlay, RefusedInviteIsPrinted) {
  StartServer(kCamera);
  ASSERT_TRUE(RegisterDevice());
  auto device = StartDevice(std::string(ZR_SIPP_DIR) + "/session_device_busy.xml");
  EXPECT_TRUE(WaitForOutput("\\t点播失败\\t34020000001320000001\\trefused with 486\\n"))
      << ReadFile(out_);
  EXPECT_EQ(device->Wait(20000), 0) << ReadFile(dir_ + "/device.log");
  EXPECT_EQ(StopServer(), 0);
  // Nothing left to hang up.
  EXPECT_EQ(ReadFile(out_).find("BYE sent"), std::string::npos);
}

// The device of the catalog: one that answers only what it is asked, and one
// that also sends its DeviceInfo on its own, numbered like the server's
// Catalog query and ahead of the catalog (the catalog must still be taken).
class HeadlessCatalogPlay : public HeadlessPlay,
                            public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Devices, HeadlessCatalogPlay,
                         ::testing::Values("session_catalog_device.xml",
                                           "session_catalog_device_unasked.xml"));

TEST_P(HeadlessCatalogPlay, CatalogChannelIsInvitedAtItsDeviceAndHungUpOnSigint) {
  // The channel is no agent of its own: it shows up in the catalog that the
  // program asks the device for once it registered.
  const std::string channel = "34020000001310000001";
  const std::string device = kCamera;
  StartServer(channel);
  devicePort_ = FreeUdpPort();
  auto deviceSipp = StartDevice(std::string(ZR_SIPP_DIR) + "/" + GetParam(),
                                {"-m", "4", "-key", "device", device, "-key", "server", serverId_,
                                 "-key", "channel", channel, "127.0.0.1:" + std::to_string(port_)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // sipp binds
  ASSERT_TRUE(RegisterDevice(devicePort_));
  const std::string deviceLog = dir_ + "/device.log";
  ASSERT_TRUE(
      WaitForOutput("\\t设备目录\\t" + device + "\\t.*<DeviceID>" + channel + "</DeviceID>"))
      << ReadFile(out_) << ReadFile(deviceLog);
  ASSERT_TRUE(WaitForOutput("\\t实时点播\\t" + channel + "\\tINVITE sent, media to 127.0.0.1:" +
                            std::to_string(receiverPort_) + "\\n"))
      << ReadFile(out_) << ReadFile(err_);
  ASSERT_TRUE(WaitForOutput("\\t实时点播\\t" + channel + "\\taccepted by the device\\n"))
      << ReadFile(out_) << ReadFile(dir_ + "/device.log");
  // The receiver reports once a second while the session lasts.
  ASSERT_TRUE(WaitForOutput("\\t接收\\t" + channel + "\\t接收数据: ")) << ReadFile(out_);

  EXPECT_EQ(StopServer(SIGINT), 0) << ReadFile(err_);
  EXPECT_EQ(deviceSipp->Wait(20000), 0) << ReadFile(deviceLog);
  const std::string out = ReadFile(out_);
  EXPECT_TRUE(std::regex_search(out, std::regex("\\t停止视频\\t" + channel + "\\tBYE sent\\n")))
      << out;
  // One session, accepted once (the 200 may come again before its ACK).
  size_t accepted = 0;
  for (size_t at = 0; (at = out.find("\taccepted by the device\n", at)) != std::string::npos;
       ++at) {
    ++accepted;
  }
  EXPECT_EQ(accepted, 1u) << out;
  EXPECT_EQ(out.find("点播失败"), std::string::npos) << out;

  const std::string log = ReadFile(deviceLog);
  auto invites = LoggedMessages(log, "INVITE sip:");
  ASSERT_EQ(invites.size(), 1u) << log;
  EXPECT_EQ(
      invites[0].rfind(
          "INVITE sip:" + channel + "@127.0.0.1:" + std::to_string(devicePort_) + " SIP/2.0", 0),
      0u)
      << invites[0];
  EXPECT_NE(invites[0].find("m=video " + std::to_string(receiverPort_) + " RTP/AVP 96 98 97"),
            std::string::npos);
  EXPECT_FALSE(LoggedMessages(log, "ACK sip:").empty());
  auto byes = LoggedMessages(log, "BYE sip:");
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(HeaderValue(byes[0], "Call-ID"), HeaderValue(invites[0], "Call-ID"));
}

TEST(HeadlessReport, FailedSessionsArePrintedWithTheirStatus) {
  FakeClock clock;
  struct Case {
    int status;
    const char* info;
  } cases[] = {{486, "refused with 486"}, {603, "refused with 603"}, {0, "no answer"}};
  for (const Case& c : cases) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
      ZRHeadlessReporter reporter(out, &clock, "");
      ZRGB28181Base::SessionInfo session;
      session.request.channelId = kCamera;
      reporter.OnSessionFailed(&session, c.status, nullptr);
    }
    std::fclose(out);
    const std::string line(text, size);
    std::free(text);
    EXPECT_TRUE(
        std::regex_match(line, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}\\t点播失败\\t" +
                                          std::string(kCamera) + "\\t" + c.info + "\\n")))
        << line;
  }
}
