// The program in headless mode: settings in, one line per report out, an
// orderly end on SIGTERM with the settings written back.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "ZRHeadless.h"
#include "ZRSettings.h"
#include "ZRTestProcess.h"
#include "ZRTestSipp.h"
#include "ZRTestTempDir.h"
#include "core_test_support.h"

// Line breaks between tags vanish with the indentation that follows them, but one inside text
// becomes a single space, "one\r\ntwo" giving "one two"; empty or all-newline input gives "".
TEST(HeadlessFormat, FoldsXmlOntoOneLine) {
  EXPECT_EQ(ZRFoldXml("<?xml version=\"1.0\"?>\r\n<Notify>\r\n  <CmdType>Keepalive</CmdType>\r\n"
                      "<Status>O K</Status>\r\n</Notify>\r\n"),
            "<?xml version=\"1.0\"?><Notify><CmdType>Keepalive</CmdType><Status>O K</Status>"
            "</Notify>");
  EXPECT_EQ(ZRFoldXml("<a>one\r\ntwo</a>"), "<a>one two</a>");
  EXPECT_EQ(ZRFoldXml(""), "");
  EXPECT_EQ(ZRFoldXml("\n\n"), "");
}

TEST(HeadlessFormat, LineHasTimeTypeIdAndInformation) {
  // Milliseconds are padded to three digits, 42 giving ".042"; fields are tab-separated and the
  // information is folded as in ZRFoldXml.
  EXPECT_EQ(ZRFormatLogLine({2014, 6, 5, 9, 7, 3, 42}, "心跳包", "34020000001320000001",
                            "<Notify>\r\n<Status>OK</Status>\r\n</Notify>"),
            "2014-06-05 09:07:03.042\t心跳包\t34020000001320000001\t"
            "<Notify><Status>OK</Status></Notify>");
  // An empty information still leaves the trailing tab after the id.
  EXPECT_EQ(ZRFormatLogLine({2014, 6, 5, 9, 7, 3, 42}, "注册", "1", ""),
            "2014-06-05 09:07:03.042\t注册\t1\t");
}

TEST(HeadlessFormat, ReporterUsesTheConsoleTypeTexts) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  FakeClock clock;
  ZRHeadlessReporter reporter(out, &clock, "34010000002000000001");
  ZRGB28181UserAgent agent;
  agent.id = "34020000001320000001";
  // Flag 0 prints as 注册 and flag 1 as 注销, as the expected lines below show.
  reporter.OnRegister(&agent, &agent, 0, nullptr);
  reporter.OnRegister(&agent, &agent, 1, nullptr);
  reporter.OnKeepalive(&agent, agent.id, "<a>\r\n</a>", "OK", nullptr);
  reporter.OnAlarm(&agent, agent.id, "<b/>", "x", nullptr);
  reporter.OnCatalog(&agent, agent.id, "<c/>", 1, nullptr);
  reporter.OnDeviceInfo(&agent, agent.id, "<d/>", 1, nullptr);
  reporter.OnDeviceStatus(&agent, agent.id, "<e/>", 1, nullptr);
  reporter.OnRecordInfo(&agent, agent.id, "<f/>", 1, nullptr);
  reporter.OnDeviceControl(&agent, agent.id, "<g/>", nullptr, nullptr);
  // Server registration lines name the id given to the reporter's constructor, not an agent.
  reporter.OnServerRegister(nullptr, 0, 1, nullptr);
  reporter.OnServerRegister(nullptr, 1, 1, nullptr);
  EXPECT_TRUE(reporter.WaitServerUnregistered(0));
  // The status is appended in parentheses, 403 giving "Control DeviceControl (403)".
  reporter.OnRequestRefused("34020000001320000077@127.0.0.1:5070", "Control DeviceControl", 403,
                            nullptr);
  ASSERT_TRUE(reporter.Flush(10000));  // lines are written by the reporter's own thread
  std::fclose(out);
  std::string all(text, size);
  std::free(text);
  const char* expected[] = {
      "\t注册\t34020000001320000001\t\n",          "\t注销\t34020000001320000001\t\n",
      "\t心跳包\t34020000001320000001\t<a></a>\n", "\t报警\t34020000001320000001\t<b/>\n",
      "\t设备目录\t34020000001320000001\t<c/>\n",  "\t设备信息\t34020000001320000001\t<d/>\n",
      "\t设备状态\t34020000001320000001\t<e/>\n",  "\t历史文件查询\t34020000001320000001\t<f/>\n",
      "\t设备控制\t34020000001320000001\t<g/>\n",  "\t注册服务器\t34010000002000000001\t\n",
      "\t注销服务器\t34010000002000000001\t\n",
      "\t拒绝请求\t34020000001320000077@127.0.0.1:5070\tControl DeviceControl (403)\n",
  };
  // Searching on from the last match makes the order of the lines part of the check.
  size_t at = 0;
  for (const char* e : expected) {
    size_t found = all.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << " in\n" << all;
    at = found;
  }
}

// End to end: a sipp device registers and sends a keepalive, SIGTERM ends the program with status
// 0, and the saved settings keep the section the settings type does not know.
TEST(Headless, RunsRegistersDevicesAndSavesSettingsOnSigterm) {
  zrtest::TempDir dir("zr_headless");
  ASSERT_FALSE(dir.path().empty());
  std::string config = dir.File("config.ini");
  int port = FreeUdpPort();
  ZRSettings settings;
  settings.local.address = "127.0.0.1";
  settings.local.port = port;
  settings.local.password = "12345678";
  settings.upper.address = "127.0.0.1";  // never contacted without --register-upper
  ASSERT_TRUE(SaveSettings(config, settings));
  { std::ofstream(config, std::ios::app) << "[extra]\nkept=yes\n"; }

  zrtest::Process server({ZR_SERVER_PROGRAM, "--headless", "--config", config}, dir.File("out.txt"),
                         dir.File("err.txt"));
  ASSERT_TRUE(server.WaitForText("listening", 5000)) << server.Errors();
  std::string csv = dir.File("devices.csv");
  // A sipp injection file: the SEQUENTIAL header, then one row of fields read by the register
  // scenario.
  std::ofstream(csv) << "SEQUENTIAL\n34020000001320000001;34020000002000000001;34020000;"
                        "12345678;\n";
  zrtest::Process sipp(
      zrtest::SippArgs(std::string(ZR_SIPP_DIR) + "/device_register.xml")
          .Remote(port)
          .Add({"-inf", csv, "-m", "1", "-timeout", "20s", "-timeout_error", "-recv_timeout",
                "5000", "-au", "34020000001320000001", "-ap", "12345678"})
          .Build());
  EXPECT_EQ(sipp.Wait(30000), 0);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Errors();

  std::string lines = server.Output();
  // The line must start at the beginning of the output or after a newline, with a full date and
  // time before the type.
  EXPECT_TRUE(std::regex_search(lines, std::regex("(^|\\n)[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12}"
                                                  "\\t注册\\t34020000001320000001\\t\\n")))
      << lines;
  EXPECT_TRUE(std::regex_search(
      lines, std::regex("\\t心跳包\\t34020000001320000001\\t<\\?xml version=\"1.0\"\\?><Notify>"
                        "<CmdType>Keepalive</CmdType><SN>1</SN><DeviceID>34020000001320000001"
                        "</DeviceID><Status>OK</Status></Notify>\\n")))
      << lines;
  // Settings written back, other sections kept.
  std::string saved = ReadFile(config);
  // The port key written back carries the port the settings gave.
  EXPECT_NE(saved.find("端口=" + std::to_string(port)), std::string::npos);
  EXPECT_NE(saved.find("[extra]\nkept=yes\n"), std::string::npos);
}

TEST(HeadlessAddress, FirstInterfaceAddressIsNeverLoopback) {
  const std::string address = ZRFirstHostIPv4();
  // A host with no non-loopback IPv4 interface gives an empty address, and then nothing is
  // checked.
  if (!address.empty()) {
    EXPECT_TRUE(std::regex_match(address, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  }
}

// The start line names the address the server listens on, and an empty
// address is guessed for the run only: the settings keep it empty. Nothing
// is sent anywhere (no device, no upper platform).
TEST(HeadlessAddress, StartLineNamesTheBoundAddressAndTheGuessIsNotSaved) {
  struct Case {
    const char* configured;
    std::string expected;  // in the start line
  } cases[] = {
      {"192.0.2.1", "0.0.0.0"},  // TEST-NET-1: never an address of this host
      {"", ZRFirstHostIPv4().empty() ? std::string("0.0.0.0") : ZRFirstHostIPv4()},
  };
  for (const Case& c : cases) {
    zrtest::TempDir dir("zr_headless");
    ASSERT_FALSE(dir.path().empty());
    std::string config = dir.File("config.ini");
    const int port = FreeUdpPort();
    ZRSettings settings;
    settings.local.address = c.configured;
    settings.local.port = port;
    settings.local.password = "12345678";
    ASSERT_TRUE(SaveSettings(config, settings));
    zrtest::Process server({ZR_SERVER_PROGRAM, "--headless", "--config", config},
                           dir.File("out.txt"), dir.File("err.txt"));
    ASSERT_TRUE(server.WaitForText("listening", 5000)) << server.Errors();
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(10000), 0) << server.Errors();
    // The start line is read from the error stream, not from the report lines.
    EXPECT_NE(
        server.Errors().find(" listening on " + c.expected + ":" + std::to_string(port) + " (UDP)"),
        std::string::npos)
        << c.configured << ": " << server.Errors();
    ZRSettings saved;
    ASSERT_TRUE(LoadSettings(config, &saved));
    // Loading again shows the configured address unchanged, an empty one staying empty.
    EXPECT_EQ(saved.local.address, c.configured);
  }
}

namespace {

constexpr const char* kReportedDevice = "34020000001320000001";

// Reads a descriptor to its end.
std::string ReadAll(int fd) {
  // Returns at end of file or on a read error; it blocks until the write end is closed.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching on from at + 1 counts overlapping occurrences too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(HeadlessReporter, BlockedOutputNeitherHoldsUpReportsNorLosesTheCount) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A small pipe buffer makes the writer block early; the return value is not checked.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // fills after a few dozen lines
  FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  // Three times the queue's capacity guarantees that the queue overflows while the pipe is full.
  constexpr int kReports = 3 * static_cast<int>(ZRHeadlessReporter::kMaxQueuedLines);
  auto reporter =
      std::make_unique<ZRHeadlessReporter>(out, ZRGetSystemClock(), "34010000002000000001");
  // Nobody reads the pipe: every report must still return.
  auto reports = std::async(std::launch::async, [&reporter] {
    for (int i = 0; i < kReports; ++i) {
      reporter->OnKeepalive(nullptr, kReportedDevice, "<Notify><SN>" + std::to_string(i) + "</SN></Notify>",
                            "OK", nullptr);
    }
  });
  const bool returned = reports.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a report waited for the blocked output";
  // Read after every report has returned, so no later report can add to the count.
  const uint64_t dropped = reporter->DroppedLines();
  std::string written;
  // Draining the pipe lets the reporter's writer finish the queued lines for Flush.
  std::thread reader([&] { written = ReadAll(fds[0]); });
  reports.wait();
  // All but the queue (and the few lines the pipe took) were dropped.
  EXPECT_GE(dropped, static_cast<uint64_t>(kReports) - ZRHeadlessReporter::kMaxQueuedLines - 200);
  EXPECT_TRUE(reporter->Flush(30000));
  // Destroying the reporter ends its writer thread; fclose then closes the write end, so ReadAll
  // sees end of file and the reader can be joined.
  reporter.reset();  // ends its writer; then the pipe's end for the reader
  std::fclose(out);
  reader.join();
  // Every report that was not dropped reaches the pipe exactly once.
  EXPECT_EQ(Occurrences(written, "\t心跳包\t" + std::string(kReportedDevice) + "\t"),
            static_cast<size_t>(kReports) - dropped);
  // The first lines were kept; the loss is said where it happened.
  EXPECT_NE(written.find("<SN>0</SN>"), std::string::npos);
  // The notice carries the exact number of dropped lines.
  EXPECT_NE(written.find("(" + std::to_string(dropped) + " log lines dropped: output blocked)"),
            std::string::npos);
  close(fds[0]);
}
