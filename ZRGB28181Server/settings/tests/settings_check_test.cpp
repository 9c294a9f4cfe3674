// --check-config: each broken value of a settings file is named once, with
// its section, key and value; the shipped sample passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZRIniFile.h"
#include "ZRSettingsCheck.h"

namespace {

// Reads a whole file in binary mode; the fixture uses it for the shipped sample.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This machine, as the tests see it: loopback and one other interface.
bool FakeLocal(const std::string& a) { return a == "127.0.0.1" || a == "10.1.2.3"; }

// Each test gets its own mkdtemp folder and a copy of the sample file named by ZR_SAMPLE_SETTINGS.
class SettingsCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zr_settings_check_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    sample_ = ReadAll(ZR_SAMPLE_SETTINGS);
    // An empty sample would make every edited case meaningless, so the test stops here.
    ASSERT_FALSE(sample_.empty());
  }
  void TearDown() override {
    // Removes the folder through the shell. The single quotes hold because mkdtemp names contain
    // no quote.
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  // Every call overwrites the same config.ini in the test folder.
  std::string Write(const std::string& bytes) {
    std::string path = dir_ + "/config.ini";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The sample with some keys set to other values, or removed (null value).
  struct Edit {
    const char* section;
    const char* key;
    const char* value;
  };
  // Applies the edits in order. A value goes through Set; a null value removes the key by editing
  // the serialized text, then the text is parsed again so later edits see the removal.
  std::string Edited(std::initializer_list<Edit> edits) {
    ZRIniFile ini;
    ini.Parse(sample_);
    std::string text;
    for (const Edit& e : edits) {
      if (e.value) {
        ini.Set(e.section, e.key, e.value);
        continue;
      }
      // Removal: the key line inside its section.
      text = ini.Serialize();
      // Finds the section header, then "\n<key>=" after it. Erasing from that newline up to the
      // next one works for both line ends: with "\r\n" the erased span ends with the key line's
      // "\r", leaving the previous "\r" joined to the next "\n".
      size_t at = text.find(std::string("[") + e.section + "]");
      at = text.find(std::string("\n") + e.key + "=", at);
      size_t end = text.find('\n', at + 1);
      text.erase(at, end - at);
      ini.Parse(text);
    }
    return ini.Serialize();
  }

  // Checks the file against FakeLocal instead of the real interfaces and turns each fault into its
  // printed text.
  std::vector<std::string> Faults(const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& f : ZRCheckSettingsFile(Write(bytes), FakeLocal)) {
      out.push_back(ZRFormatSettingsFault(f));
    }
    return out;
  }

  std::string dir_;
  std::string sample_;
};

TEST_F(SettingsCheck, SampleHasNoFault) {
  EXPECT_EQ(Faults(sample_), std::vector<std::string>{});
  // And on this machine, through the program's own entry.
  char* text = nullptr;
  size_t size = 0;
  // ZRRunCheckConfig writes its report into a memory buffer so the exact text can be compared.
  FILE* out = open_memstream(&text, &size);
  EXPECT_EQ(ZRRunCheckConfig(ZR_SAMPLE_SETTINGS, out), 0);
  // The buffer and size are only valid after the stream is closed; the buffer is then freed by the
  // caller.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), std::string(ZR_SAMPLE_SETTINGS) + ": settings OK\n");
  std::free(text);
}

// Each case makes one edit to the sample and expects exactly that one fault; SCOPED_TRACE names
// the case that fails.
TEST_F(SettingsCheck, EachBrokenValueIsNamed) {
  const std::string longFile(300, 'f');
  struct Case {
    Edit edit;
    std::string fault;
  };
  const Case cases[] = {
      {{"本地服务器", "端口", "0"}, "[本地服务器] 端口=0: not a UDP port (1-65535)"},
      {{"本地服务器", "端口", "65536"}, "[本地服务器] 端口=65536: not a UDP port (1-65535)"},
      {{"本地服务器", "端口", "50x60"}, "[本地服务器] 端口=50x60: not a whole number (read as 50)"},
      {{"本地服务器", "端口", "99999999999"},
       "[本地服务器] 端口=99999999999: not a whole number (read as 2147483647)"},
      {{"本地服务器", "地址", "192.0.2.7"},
       "[本地服务器] 地址=192.0.2.7: not an address of this machine"},
      {{"本地服务器", "地址", "localhost"}, "[本地服务器] 地址=localhost: not an IPv4 address"},
      {{"本地服务器", "地址", nullptr},
       "[本地服务器] 地址=192.168.0.15 (default): not an address of this machine"},
      {{"本地服务器", "ID", "3402000000200000001"},
       "[本地服务器] ID=3402000000200000001: not a 20-digit ID"},
      {{"本地服务器", "ID", "3402000000200000000A"},
       "[本地服务器] ID=3402000000200000000A: not a 20-digit ID"},
      {{"本地服务器", "密码", ""}, "[本地服务器] 密码=: empty"},
      {{"本地服务器", "域", ""}, "[本地服务器] 域=: empty"},
      {{"互联系统", "ID", "340100000020000000011"},
       "[互联系统] ID=340100000020000000011: not a 20-digit ID"},
      {{"互联系统", "密码", ""}, "[互联系统] 密码=: empty"},
      {{"互联系统", "地址", "300.1.1.1"}, "[互联系统] 地址=300.1.1.1: not an IPv4 address"},
      {{"互联系统", "地址", ""}, "[互联系统] 地址=: empty"},
      {{"互联系统", "端口", "5060"},
       "[互联系统] 端口=5060: the upper platform would be this server itself (127.0.0.1:5060)"},
      {{"互联系统", "注册时间", "-1"},
       "[互联系统] 注册时间=-1: negative (0 turns registration off)"},
      {{"互联系统", "心跳周期", "0"}, "[互联系统] 心跳周期=0: below 1 second"},
      {{"本地服务器", "列表条目上限", "0"}, "[本地服务器] 列表条目上限=0: below 1 item"},
      {{"媒体接收者", "地址", "192.0.2.7"},
       "[媒体接收者] 地址=192.0.2.7: not an address of this machine"},
      {{"媒体接收者", "端口", "65535"}, "[媒体接收者] 端口=65535: not a UDP port (1-65534)"},
      {{"媒体接收者", "端口", "5059"},
       "[媒体接收者] 端口=5059: RTP or RTCP would take the SIP port 5060"},
      {{"媒体接收者", "解码器ID", "123"}, "[媒体接收者] 解码器ID=123: not a 20-digit ID"},
      {{"媒体接收者", "码流文件", longFile.c_str()},
       "[媒体接收者] 码流文件=" + longFile +
           ": longer than 259 bytes; only the first 259 are read"},
      {{"系统", "工作协议", "3"}, "[系统] 工作协议=3: not 0 (UDP), 1 (TCP) or 2 (UDP and TCP)"},
      {{"云台控制", "速度", "300"}, "[云台控制] 速度=300: not a byte (0-255)"},
      {{"文件查询", "类型", "4"},
       "[文件查询] 类型=4: not 0 (all), 1 (timed), 2 (manual) or 3 (alarm)"},
      {{"媒体服务器", "ID", ""}, "[媒体服务器] ID=: not a 20-digit ID"},
      {{"媒体服务器", "地址", "abc"}, "[媒体服务器] 地址=abc: not an IPv4 address"},
  };
  // longFile outlives the table, so the pointer from c_str() stays valid through the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(Faults(Edited({c.edit})), std::vector<std::string>{c.fault});
  }
}

// These edits look suspicious but are accepted. "+5060" for the upper port is not the server
// itself because the local port here is 506.
TEST_F(SettingsCheck, ValuesThatLookOddButWorkPass) {
  // No upper platform: its address and password are never used.
  EXPECT_EQ(
      Faults(Edited(
          {{"互联系统", "注册时间", "0"}, {"互联系统", "地址", ""}, {"互联系统", "密码", ""}})),
      std::vector<std::string>{});
  // Empty local address: the first interface address; empty receiver: no media.
  EXPECT_EQ(Faults(Edited({{"本地服务器", "地址", ""}, {"媒体接收者", "地址", ""}})),
            std::vector<std::string>{});
  // Another address of this machine, a port below 1024, a receiver on the
  // SIP address two ports on.
  EXPECT_EQ(Faults(Edited({{"本地服务器", "地址", "10.1.2.3"},
                           {"本地服务器", "端口", "506"},
                           {"媒体接收者", "地址", "10.1.2.3"},
                           {"媒体接收者", "端口", "508"},
                           {"互联系统", "端口", "+5060"}})),
            std::vector<std::string>{});
}

// Faults come in the file's section order, not in the order the edits were made; "-5" fails as a
// port, not as a number.
TEST_F(SettingsCheck, EveryFaultIsReportedInFileOrder) {
  EXPECT_EQ(
      Faults(Edited(
          {{"媒体服务器", "端口", "0"}, {"本地服务器", "密码", ""}, {"本地服务器", "端口", "-5"}})),
      (std::vector<std::string>{"[本地服务器] 端口=-5: not a UDP port (1-65535)",
                                "[本地服务器] 密码=: empty",
                                "[媒体服务器] 端口=0: not a UDP port (1-65535)"}));
}

// Undecodable text, or a file that cannot be opened, gives one fault with no section or key.
TEST_F(SettingsCheck, UnreadableFileIsOneFault) {
  EXPECT_EQ(Faults("[本地服务器]\n\xff\xfe\xff\n"),
            std::vector<std::string>{"neither UTF-8 nor GBK text"});
  const std::string missing = dir_ + "/none.ini";
  auto faults = ZRCheckSettingsFile(missing, FakeLocal);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(ZRFormatSettingsFault(faults[0]), "cannot be read (No such file or directory)");

  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  // From the entry point, a failed check returns 1 and each line is prefixed with the path.
  EXPECT_EQ(ZRRunCheckConfig(missing, out), 1);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), missing + ": cannot be read (No such file or directory)\n");
  std::free(text);
}

TEST(LocalAddresses, LoopbackAndTheInterfacesAreLocal) {
  const std::vector<std::string> mine = ZRLocalIPv4Addresses();
  EXPECT_NE(std::find(mine.begin(), mine.end(), "127.0.0.1"), mine.end());
  for (const std::string& a : mine) EXPECT_TRUE(ZRIsLocalIPv4(a, mine)) << a;
  EXPECT_TRUE(ZRIsLocalIPv4("127.0.0.1", {}));
  EXPECT_TRUE(ZRIsLocalIPv4("127.1.2.3", {}));  // the loopback interface holds 127/8
  EXPECT_TRUE(ZRIsLocalIPv4("10.1.2.3", {"192.168.1.1", "10.1.2.3"}));
  EXPECT_FALSE(ZRIsLocalIPv4("10.1.2.4", {"192.168.1.1", "10.1.2.3"}));
  EXPECT_FALSE(ZRIsLocalIPv4("0.0.0.0", {}));
  EXPECT_FALSE(ZRIsLocalIPv4("", {""}));
}

}  // namespace
