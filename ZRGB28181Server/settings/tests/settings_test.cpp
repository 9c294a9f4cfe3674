/*
 * Tests of loading and saving ZRSettings. A missing file gives defaults that save in a fixed
 * section and key order. Values are read leniently and without range checks, a GBK file is
 * rewritten as UTF-8 with its other lines kept, every field survives a round trip, and an
 * unreadable path is left alone. The tests also cover how the stream file path is resolved against
 * the settings folder, and where the default settings path points.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZRSettings.h"
#include "ZRTestTempDir.h"

namespace {

// temp_ is created with the fixture object, so SetUp only has to check it and build path_ inside
// it.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    path_ = dir_ + "/config.ini";
  }
  // Each call replaces the whole file, and the binary stream keeps line ends exact.
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read() {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  zrtest::TempDir temp_{"zr_settings"};
  std::string dir_, path_;
};

// The exact bytes saved from defaults: sections and keys in table order, "\n" line ends, and empty
// values for the receiver address and decoder ID. The local section has no registration or
// heartbeat keys.
const char kDefaultFile[] =
    "[系统]\n"
    "工作协议=0\n"
    "命令协议=0\n"
    "[本地服务器]\n"
    "ID=34020000002000000001\n"
    "域=34020000\n"
    "地址=192.168.0.15\n"
    "端口=5060\n"
    "密码=58203917\n"
    "列表条目上限=100000\n"
    "[互联系统]\n"
    "ID=34010000002000000001\n"
    "域=34010000\n"
    "地址=192.168.1.100\n"
    "端口=5060\n"
    "密码=58203917\n"
    "注册时间=3600\n"
    "心跳周期=60\n"
    "[媒体接收者]\n"
    "地址=\n"
    "端口=6000\n"
    "解码器ID=\n"
    "码流文件=Download.ps\n"
    "[云台控制]\n"
    "地址位=0\n"
    "速度=200\n"
    "[文件查询]\n"
    "类型=0\n"
    "[媒体服务器]\n"
    "ID=34020000002020000001\n"
    "地址=\n"
    "端口=5060\n";

}  // namespace

TEST_F(SettingsFile, MissingFileGivesDefaultsAndIsCreatedInTableOrder) {
  ZRSettings s;
  // Loading a missing file must replace every field, not just fill the ones still unset.
  s.local.port = 1;  // overwritten by the default
  bool missing = false;
  EXPECT_TRUE(LoadSettings(path_, &s, &missing));
  EXPECT_TRUE(missing);
  EXPECT_EQ(s.local.port, 5060);
  EXPECT_EQ(s.local.id, "34020000002000000001");
  EXPECT_EQ(s.local.realm, "34020000");
  EXPECT_EQ(s.local.password, "58203917");
  // The local section stores neither value, so both stay 0, while the upper section's defaults are
  // 3600 and 60.
  EXPECT_EQ(s.local.registerTime, 0);
  EXPECT_EQ(s.local.heartbeat, 0);
  EXPECT_EQ(s.upper.registerTime, 3600);
  EXPECT_EQ(s.upper.heartbeat, 60);
  EXPECT_EQ(s.mediaReceiver.port, 6000);
  EXPECT_EQ(s.mediaReceiver.streamFile, "Download.ps");
  EXPECT_EQ(s.ptzSpeed, 200);
  EXPECT_EQ(s.mediaServer.id, "34020000002020000001");
  std::string error;
  ASSERT_TRUE(SaveSettings(path_, s, &error)) << error;
  EXPECT_EQ(Read(), kDefaultFile);
}

// The constructor's defaults and the loader's defaults must match byte for byte once saved.
TEST_F(SettingsFile, DefaultObjectMatchesDefaultsOfTheFile) {
  ZRSettings fromFile;
  LoadSettings(path_, &fromFile);
  ZRSettings constructed;
  ASSERT_TRUE(SaveSettings(path_, constructed));
  EXPECT_EQ(Read(), kDefaultFile);
}

// "5070abc" reads as 5070. "junk" has no digits, so the default stays rather than 0. Speed 300 is
// stored as is, because range checks belong to the --check-config code.
TEST_F(SettingsFile, ReadsValuesAndLeadingDigits) {
  Write(
      "[本地服务器]\n"
      "端口=5070abc\n"
      "地址=127.0.0.1\n"
      "列表条目上限=5000\n"
      "[互联系统]\n"
      "注册时间=junk\n"
      "心跳周期=15\n"
      "[云台控制]\n"
      "速度=300\n");
  ZRSettings s;
  bool missing = true;
  ASSERT_TRUE(LoadSettings(path_, &s, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(s.local.port, 5070);
  EXPECT_EQ(s.local.address, "127.0.0.1");
  EXPECT_EQ(s.upper.registerTime, 3600);  // not a number: default
  EXPECT_EQ(s.upper.heartbeat, 15);
  EXPECT_EQ(s.ptzSpeed, 300);
  EXPECT_EQ(s.listItemLimit, 5000);
  EXPECT_EQ(s.local.id, "34020000002000000001");  // absent: default
}

TEST_F(SettingsFile, LongStringIsCutTo259Bytes) {
  Write("[本地服务器]\n密码=" + std::string(400, 'p') + "\n");
  ZRSettings s;
  LoadSettings(path_, &s);
  // The 400-byte value is cut to 259 bytes on load.
  EXPECT_EQ(s.local.password, std::string(259, 'p'));
}

TEST_F(SettingsFile, GbkFileIsReadAndSavedAsUtf8KeepingOtherLines) {
  // "; 旧文件\r\n[本地服务器]\r\n地址=10.1.1.1\r\n自定义=保留\r\n" in GBK.
  Write(
      "; \xBE\xC9\xCE\xC4\xBC\xFE\r\n"
      "[\xB1\xBE\xB5\xD8\xB7\xFE\xCE\xF1\xC6\xF7]\r\n"
      "\xB5\xD8\xD6\xB7=10.1.1.1\r\n"
      "\xD7\xD4\xB6\xA8\xD2\xE5=\xB1\xA3\xC1\xF4\r\n");
  ZRSettings s;
  ASSERT_TRUE(LoadSettings(path_, &s));
  EXPECT_EQ(s.local.address, "10.1.1.1");
  s.local.address = "127.0.0.1";
  ASSERT_TRUE(SaveSettings(path_, s));
  std::string out = Read();
  // rfind with position 0 checks a prefix. The comment and the unknown key stay in place, the
  // missing ID follows the section's last line, "\r\n" is copied, and the text is now UTF-8.
  EXPECT_EQ(out.rfind("; 旧文件\r\n[本地服务器]\r\n地址=127.0.0.1\r\n自定义=保留\r\n"
                      "ID=34020000002000000001\r\n",
                      0),
            0u)
      << out;
  // Missing sections are added with the same line end.
  EXPECT_NE(out.find("[系统]\r\n工作协议=0\r\n"), std::string::npos);
  ZRSettings again;
  LoadSettings(path_, &again);
  EXPECT_EQ(again.local.address, "127.0.0.1");
}

TEST_F(SettingsFile, RoundTripOfEveryField) {
  ZRSettings s;
  s.workProtocol = 2;
  s.commandProtocol = 1;
  // Each field gets a value different from its default, so a field that is not saved or not read
  // shows up as a mismatch.
  s.local = {"11111111", "11111111112000000001", "127.0.0.1", 15060, "pw", 0, 0};
  s.upper = {"22222222", "22222222222000000001", "127.0.0.2", 25060, "up", 120, 5};
  s.mediaServer = {"33333333332020000001", "127.0.0.3", 35060};
  s.mediaReceiver = {"127.0.0.4", 7000, "44444444441330000001", "/srv/zr/stream.ps"};
  s.recordType = 3;
  s.ptzAddress = 9;
  s.ptzSpeed = 100;
  ASSERT_TRUE(SaveSettings(path_, s));
  ZRSettings r;
  ASSERT_TRUE(LoadSettings(path_, &r));
  EXPECT_EQ(r.workProtocol, 2);
  EXPECT_EQ(r.commandProtocol, 1);
  EXPECT_EQ(r.local.realm, "11111111");
  EXPECT_EQ(r.local.id, "11111111112000000001");
  EXPECT_EQ(r.local.address, "127.0.0.1");
  EXPECT_EQ(r.local.port, 15060);
  EXPECT_EQ(r.local.password, "pw");
  EXPECT_EQ(r.upper.realm, "22222222");
  EXPECT_EQ(r.upper.address, "127.0.0.2");
  EXPECT_EQ(r.upper.port, 25060);
  EXPECT_EQ(r.upper.password, "up");
  EXPECT_EQ(r.upper.registerTime, 120);
  EXPECT_EQ(r.upper.heartbeat, 5);
  EXPECT_EQ(r.mediaServer.id, "33333333332020000001");
  EXPECT_EQ(r.mediaServer.address, "127.0.0.3");
  EXPECT_EQ(r.mediaServer.port, 35060);
  EXPECT_EQ(r.mediaReceiver.address, "127.0.0.4");
  EXPECT_EQ(r.mediaReceiver.port, 7000);
  EXPECT_EQ(r.mediaReceiver.decoderId, "44444444441330000001");
  EXPECT_EQ(r.mediaReceiver.streamFile, "/srv/zr/stream.ps");
  EXPECT_EQ(r.recordType, 3);
  EXPECT_EQ(r.ptzAddress, 9);
  EXPECT_EQ(r.ptzSpeed, 100);
}

TEST_F(SettingsFile, UnreadableFileIsNotReplaced) {
  // A directory where the file should be: it can be neither read nor replaced.
  ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
  ZRSettings s;
  std::string error;
  EXPECT_FALSE(LoadSettings(path_, &s, nullptr, &error));
  // A failed load leaves the fields at their defaults.
  EXPECT_EQ(s.local.port, 5060);
  EXPECT_FALSE(SaveSettings(path_, s, &error));
  EXPECT_FALSE(error.empty());
  rmdir(path_.c_str());
}

// Each case saves and reloads. An empty value is written back empty rather than replaced by the
// default, and an absent key is saved with the default file name.
TEST_F(SettingsFile, StreamFileIsReadAsWrittenAndAnEmptyOneStaysEmpty) {
  const struct {
    const char* line;  // in the media receiver section
    const char* value;
  } cases[] = {
      {"码流文件=streams/today.ps\n", "streams/today.ps"},
      {"码流文件=/srv/zr/Download.ps\n", "/srv/zr/Download.ps"},
      {"码流文件=\n", ""},             // present but empty: nothing is stored
      {"端口=6002\n", "Download.ps"},  // absent: the default
  };
  for (const auto& c : cases) {
    Write(std::string("[媒体接收者]\n") + c.line);
    ZRSettings s;
    ASSERT_TRUE(LoadSettings(path_, &s)) << c.line;
    EXPECT_EQ(s.mediaReceiver.streamFile, c.value) << c.line;
    // Saved back unchanged and read again alike.
    ASSERT_TRUE(SaveSettings(path_, s));
    EXPECT_NE(Read().find(std::string("码流文件=") + c.value + "\n"), std::string::npos) << Read();
    ZRSettings again;
    ASSERT_TRUE(LoadSettings(path_, &again));
    EXPECT_EQ(again.mediaReceiver.streamFile, c.value);
  }
}

// A relative value is joined to the settings file's folder without normalizing ("../" stays). An
// absolute value is kept, and an empty value stays empty. A settings path with no slash leaves the
// value as it is.
TEST(Settings, StreamFilePathIsTakenFromTheSettingsFolder) {
  const struct {
    const char* settingsPath;
    const char* value;
    const char* path;
  } cases[] = {
      {"/etc/zr/config.ini", "Download.ps", "/etc/zr/Download.ps"},
      {"/etc/zr/config.ini", "streams/today.ps", "/etc/zr/streams/today.ps"},
      {"/etc/zr/config.ini", "../Download.ps", "/etc/zr/../Download.ps"},
      {"/etc/zr/config.ini", "/srv/stream.ps", "/srv/stream.ps"},
      {"/config.ini", "Download.ps", "/Download.ps"},
      {"config.ini", "Download.ps", "Download.ps"},  // the working folder's
      {"/etc/zr/config.ini", "", ""},
  };
  for (const auto& c : cases) {
    ZRSettings s;
    s.mediaReceiver.streamFile = c.value;
    EXPECT_EQ(StreamFilePath(s, c.settingsPath), c.path) << c.settingsPath << " " << c.value;
  }
  // The default setting is the receiver's default file (ZRDefaultStreamFilePath).
  EXPECT_EQ(StreamFilePath(ZRSettings{}, "/etc/zr/config.ini"), "/etc/zr/Download.ps");
}

TEST(Settings, DefaultPathIsBesideTheProgram) {
  std::string p = DefaultSettingsPath();
  // The size check keeps substr in range.
  ASSERT_GE(p.size(), 11u);
  EXPECT_EQ(p.substr(p.size() - 11), "/config.ini");
  EXPECT_EQ(p[0], '/');
}
