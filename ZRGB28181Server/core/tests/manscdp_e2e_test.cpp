// MANSCDP over the wire, with sipp on loopback: a device that registers,
// takes the Catalog, DeviceInfo and DeviceStatus queries and answers the
// catalog in two parts; three more devices; then an upper platform that
// queries the server's own catalog, information and status, and a device's
// catalog through the server.
#include <gtest/gtest.h>

#include <regex>

#include "ZRGB28181Base.h"
#include "core_test_support.h"

namespace {

const std::string kDevice = "34020000001320000001";
const std::string kUpper = "34010000002000000001";

// The MANSCDP documents of a sipp message log, in order.
std::vector<std::string> Documents(const std::string& log) {
  std::vector<std::string> docs;
  size_t at = 0;
  for (;;) {
    size_t start = log.find("<?xml", at);
    if (start == std::string::npos) break;
    size_t end = log.find("</Response>", start);
    if (end == std::string::npos) break;
    docs.push_back(log.substr(start, end + 11 - start));
    at = end;
  }
  return docs;
}

std::string Field(const std::string& doc, const std::string& name) {
  std::smatch m;
  std::regex re("<" + name + ">([^<]*)</" + name + ">");
  return std::regex_search(doc, m, re) ? std::string(m[1]) : "<none>";
}

}  // namespace

class ManscdpEndToEnd : public CoreFixture {
 protected:
  std::vector<std::string> Common() {
    return {"-i",       "127.0.0.1",
            "-mi",      "127.0.0.1",
            "-mp",      std::to_string(FreeUdpPort()),
            "-cp",      std::to_string(FreeUdpPort()),
            "-nostdin", "-timeout",
            "60s",      "-timeout_error"};
  }
  std::unique_ptr<Sipp> Start(std::vector<std::string> args) {
    for (auto& a : Common()) args.push_back(a);
    return std::make_unique<Sipp>(args);
  }
};

TEST_F(ManscdpEndToEnd, DeviceAnswersThenUpperPlatformQueries) {
  core_->SetUpperPlatform({"34010000", kUpper, "127.0.0.1", 0, "", 0, 0});
  const std::string server = "127.0.0.1:" + std::to_string(port_);
  const int devicePort = FreeUdpPort();
  // Three queries from the test, one relayed for the upper platform.
  auto deviceSide =
      Start({"-sf", Scenario("manscdp_device_uas.xml"), server, "-p", std::to_string(devicePort),
             "-m", "4", "-key", "device", kDevice, "-key", "server", kServerId});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto reg = Start({"-sf",
                    Scenario("manscdp_device_register.xml"),
                    server,
                    "-p",
                    std::to_string(FreeUdpPort()),
                    "-m",
                    "1",
                    "-key",
                    "device",
                    kDevice,
                    "-key",
                    "server",
                    kServerId,
                    "-key",
                    "contact_port",
                    std::to_string(devicePort),
                    "-au",
                    kDevice,
                    "-ap",
                    kPassword});
  ASSERT_EQ(reg->Wait(30000), 0);
  ASSERT_TRUE(callback_.WaitFor("register", 1));

  for (int kind = 1; kind <= 3; ++kind) {
    CommandRequest r;
    r.kind = kind;
    r.deviceId = kDevice;
    EXPECT_EQ(core_->SendCommand(r), 1);
  }
  ASSERT_TRUE(callback_.WaitFor("catalog", 2));
  ASSERT_TRUE(callback_.WaitFor("deviceinfo", 1));
  ASSERT_TRUE(callback_.WaitFor("devicestatus", 1));
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(kDevice);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->catalog.size(), 5u);
    // The GB2312 bytes of the name, as the device sent them.
    EXPECT_EQ(agent->catalog[0]->Name, "\xB4\xF3\xC3\xC5\xC9\xE3\xCF\xF1\xBB\xFA");
    EXPECT_EQ(agent->catalog[4]->DeviceID, "34020000001340000001");
    EXPECT_EQ(agent->self.DeviceID, kDevice);
    EXPECT_EQ(agent->self.ParentID, kServerId);
    EXPECT_EQ(agent->pendingCatalogSn, -1);
    EXPECT_EQ(agent->info.Model, "DS-7808");
    EXPECT_EQ(agent->status.Online, "ONLINE");
    ASSERT_EQ(agent->status.items.size(), 1u);
    EXPECT_EQ(core_->Commands().Size(), 0u);
  }

  // Three devices that only register: 1 + 5 + 3 = 9 items in our catalog.
  ASSERT_EQ(RunDevices("device_register.xml", Devices(3, 2), 3), 0);
  ASSERT_TRUE(callback_.WaitFor("register", 4));

  const int answerPort = FreeUdpPort();
  const std::string log = dir_ + "/upper_answers.log";
  // 3 catalog parts, the information, the status, 2 relayed catalog parts.
  auto answers = Start({"-sf", Scenario("manscdp_upper_uas.xml"), server, "-p",
                        std::to_string(answerPort), "-m", "7", "-trace_msg", "-message_file", log});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto upper =
      Start({"-sf", Scenario("manscdp_upper_uac.xml"), server, "-p", std::to_string(FreeUdpPort()),
             "-m", "1", "-key", "upper", kUpper, "-key", "server", kServerId, "-key", "device",
             kDevice, "-key", "answer_port", std::to_string(answerPort)});
  EXPECT_EQ(upper->Wait(30000), 0);
  EXPECT_EQ(answers->Wait(30000), 0);
  EXPECT_EQ(deviceSide->Wait(30000), 0);

  std::vector<std::string> docs = Documents(ReadFile(log));
  std::vector<std::string> ownCatalog, relayed;
  std::string info, status;
  for (const std::string& d : docs) {
    std::string cmd = Field(d, "CmdType"), sn = Field(d, "SN");
    if (cmd == "Catalog" && sn == "31") ownCatalog.push_back(d);
    if (cmd == "Catalog" && sn == "17") relayed.push_back(d);
    if (cmd == "DeviceInfo") info = d;
    if (cmd == "DeviceStatus") status = d;
  }
  ASSERT_EQ(ownCatalog.size(), 3u) << ReadFile(log);
  const char* nums[] = {"<DeviceList Num=\"4\">", "<DeviceList Num=\"4\">",
                        "<DeviceList Num=\"1\">"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Field(ownCatalog[i], "SumNum"), "9");
    EXPECT_EQ(Field(ownCatalog[i], "DeviceID"), kServerId);
    EXPECT_NE(ownCatalog[i].find(nums[i]), std::string::npos) << ownCatalog[i];
  }
  EXPECT_EQ(Field(info, "SN"), "32");
  EXPECT_EQ(Field(info, "DeviceType"), "SIP Server");
  EXPECT_EQ(Field(status, "SN"), "33");
  EXPECT_EQ(Field(status, "Online"), "ONLINE");
  // The device's two parts came back with the upper platform's SN.
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_EQ(Field(relayed[0], "SumNum"), "5");
  EXPECT_NE(relayed[0].find("\xB4\xF3\xC3\xC5"), std::string::npos);  // GB2312 kept as sent
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  // The relayed query's record waits for more parts until it times out.
  ASSERT_EQ(core_->Commands().Size(), 1u);
  EXPECT_EQ(core_->Commands().Items()[0]->upperSn, 17);
}
