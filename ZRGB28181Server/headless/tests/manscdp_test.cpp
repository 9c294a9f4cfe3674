// The program in headless mode follows a registration with the Catalog,
// DeviceInfo and DeviceStatus queries and prints the answers, a GB2312
// catalog in UTF-8.
#include <gtest/gtest.h>

#include "ZRSettings.h"
#include "ZRText.h"
#include "core_test_support.h"

TEST(ManscdpHeadless, QueriesAfterRegistrationAndPrintsGbkNamesAsUtf8) {
  char tmpl[] = "/tmp/zr_manscdp_headless_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  std::string config = dir + "/config.ini";
  int port = FreeUdpPort();
  ZRSettings settings;
  settings.local.address = "127.0.0.1";
  settings.local.port = port;
  settings.local.password = "12345678";
  settings.upper.address = "127.0.0.1";
  ASSERT_TRUE(SaveSettings(config, settings));
  const std::string device = "34020000001320000001";

  std::string out = dir + "/out.txt";
  std::string err = dir + "/err.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
    execl(ZR_SERVER_PROGRAM, ZR_SERVER_PROGRAM, "--headless", "--config", config.c_str(),
          static_cast<char*>(nullptr));
    _exit(98);
  }
  for (int i = 0; i < 200 && ReadFile(err).find("listening") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const std::string server = "127.0.0.1:" + std::to_string(port);
  const int devicePort = FreeUdpPort();
  auto common = [](std::vector<std::string> args) {
    for (std::string a :
         {"-i", "127.0.0.1", "-mi", "127.0.0.1", "-nostdin", "-timeout", "30s", "-timeout_error"}) {
      args.push_back(a);
    }
    args.insert(args.end(),
                {"-mp", std::to_string(FreeUdpPort()), "-cp", std::to_string(FreeUdpPort())});
    return args;
  };
  Sipp deviceSide(common({"-sf", std::string(ZR_SIPP_DIR) + "/manscdp_device_uas.xml", server, "-p",
                          std::to_string(devicePort), "-m", "3", "-key", "device", device, "-key",
                          "server", settings.local.id}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Sipp reg(common({"-sf",
                   std::string(ZR_SIPP_DIR) + "/manscdp_device_register.xml",
                   server,
                   "-p",
                   std::to_string(FreeUdpPort()),
                   "-m",
                   "1",
                   "-key",
                   "device",
                   device,
                   "-key",
                   "server",
                   settings.local.id,
                   "-key",
                   "contact_port",
                   std::to_string(devicePort),
                   "-au",
                   device,
                   "-ap",
                   "12345678"}));
  EXPECT_EQ(reg.Wait(30000), 0);
  EXPECT_EQ(deviceSide.Wait(30000), 0);
  // The last answer is printed right after it is stored.
  for (int i = 0; i < 100 && ReadFile(out).find("\t设备状态\t") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(err);

  std::string lines = ReadFile(out);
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
  std::string cleanup = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(cleanup.c_str()), 0);
}
