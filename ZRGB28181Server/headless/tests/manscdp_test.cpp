// The program in headless mode follows a registration with the Catalog,
// DeviceInfo and DeviceStatus queries and prints the answers, a GB2312
// catalog in UTF-8.
#include <gtest/gtest.h>

#include "ZRSettings.h"
#include "ZRText.h"
#include "ZRTestProcess.h"
#include "ZRTestSipp.h"
#include "ZRTestTempDir.h"
#include "core_test_support.h"

// A device-side sipp answers the server's queries while a second sipp registers the same device;
// the server's output must hold the registration and every answer, in order.
TEST(ManscdpHeadless, QueriesAfterRegistrationAndPrintsGbkNamesAsUtf8) {
  zrtest::TempDir dir("zr_manscdp_headless");
  ASSERT_FALSE(dir.path().empty());
  std::string config = dir.File("config.ini");
  int port = FreeUdpPort();
  ZRSettings settings;
  settings.local.address = "127.0.0.1";
  settings.local.port = port;
  // Must match the -ap of the registering sipp, or the digest check refuses the REGISTER.
  settings.local.password = "12345678";
  settings.upper.address = "127.0.0.1";
  ASSERT_TRUE(SaveSettings(config, settings));
  const std::string device = "34020000001320000001";

  zrtest::Process server({ZR_SERVER_PROGRAM, "--headless", "--config", config},
                         dir.File("out.txt"), dir.File("err.txt"));
  // Waits for the start line, or the REGISTER could arrive before the server reads its socket.
  ASSERT_TRUE(server.WaitForText("listening", 5000)) << server.Errors();
  auto sipp = [](const std::string& scenario) {
    return zrtest::SippArgs(std::string(ZR_SIPP_DIR) + "/" + scenario);
  };
  // Each sipp gives up after 30 seconds, and -timeout_error turns that into a failing exit code
  // instead of a hang.
  const std::vector<std::string> bounded = {"-timeout", "30s", "-timeout_error"};
  auto deviceArgs = sipp("manscdp_device_uas.xml").Remote(port).Add(bounded);
  // The registering sipp names this port in its Contact through contact_port, so the queries that
  // follow the registration reach the device-side sipp.
  const int devicePort = deviceArgs.port();
  zrtest::Process deviceSide(deviceArgs
                                 .Add({"-m", "3", "-key", "device", device, "-key", "server",
                                       settings.local.id})
                                 .Build());
  // Lets the device-side sipp bind before the registration makes the server send queries to it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  zrtest::Process reg(sipp("manscdp_device_register.xml")
                          .Remote(port)
                          .Add(bounded)
                          .Add({"-m", "1", "-key", "device", device, "-key", "server",
                                settings.local.id, "-key", "contact_port",
                                std::to_string(devicePort), "-au", device, "-ap", "12345678"})
                          .Build());
  EXPECT_EQ(reg.Wait(30000), 0);
  EXPECT_EQ(deviceSide.Wait(30000), 0);
  // The last answer is printed right after it is stored.
  server.WaitForText("\t设备状态\t", 2000);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10000), 0) << server.Errors();

  std::string lines = server.Output();
  EXPECT_TRUE(std::regex_search(lines, std::regex("\\t注册\\t" + device + "\\t\\n"))) << lines;
  const char* expected[] = {
      "\t设备目录\t34020000001320000001\t",
      "<Name>大门摄像机</Name><Manufacturer>海康威视</Manufacturer>",
      "<Address>北京市朝阳区</Address>",
      "<Name>停车场通道</Name>",
      "\t设备目录\t34020000001320000001\t",
      "<Name>一号楼走廊</Name>",
      "<Name>报警输入</Name>",
  };
  // Each search starts where the previous match began, so the strings must appear in this order,
  // and the second catalog line is found only after the first one's items.
  size_t at = 0;
  for (const char* e : expected) {
    size_t found = lines.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << " in\n" << lines;
    at = found;
  }
  EXPECT_NE(lines.find("\t设备信息\t34020000001320000001\t"), std::string::npos) << lines;
  EXPECT_NE(lines.find("<Manufacturer>海康威视</Manufacturer><Model>DS-7808</Model>"),
            std::string::npos);
  EXPECT_NE(lines.find("\t设备状态\t34020000001320000001\t"), std::string::npos);
  // Every line is UTF-8: nothing of the GB2312 bytes is left.
  EXPECT_TRUE(ZRIsValidUtf8(lines));
}
