// The PTZ command bytes, the DeviceControl fragments and the alarm and
// record display texts.
#include <gtest/gtest.h>

#include <string>

#include "ZRGB28181Control.h"

// Each case gives an option, an address and a speed, along with the exact 16-hex-digit text
// expected: eight bytes in upper case.
TEST(ControlText, PtzCommands) {
  struct Case {
    int option, address, speed;
    const char* hex;
  } cases[] = {
      {kPtzUp, 0, 200, "A50F000800C80084"},
      {kPtzZoomIn, 1, 200, "A50F011000008045"},
      {kPtzStop, 0, 200, "A50F0000000000B4"},
      {kPtzDown, 0, 200, "A50F000400C80080"},
      {kPtzLeft, 0, 200, "A50F0002C800007E"},
      {kPtzRight, 0, 200, "A50F0001C800007D"},
      {kPtzZoomOut, 0, 15, "A50F00200000F0C4" /* 15*16 = 0xF0 */},
      // Speed 300 is 300 % 256 = 44 for pan and tilt, 300*16 % 256 = 192 for zoom.
      {kPtzRight, 0, 300, "A50F00012C0000E1"},
      {kPtzUp, 0, 300, "A50F0008002C00E8"},
      {kPtzZoomIn, 0, 300, "A50F00100000C084"},
      // The address is taken modulo 256; any unknown option stops.
      {kPtzStop, 258, 0, "A50F0200000000B6"},
      {17, 0, 99, "A50F0000000000B4"},
      {-1, 5, 99, "A50F0500000000B9"},
  };
  for (const Case& c : cases) {
    // Streams the inputs so that a failing case names itself.
    EXPECT_EQ(ZRPtzCommand(c.option, c.address, c.speed), c.hex)
        << c.option << " " << c.address << " " << c.speed;
  }
}

// Covers options 0 to 6 at address 77, with speeds of zero, at and past a byte's range, and
// negative.
TEST(ControlText, PtzChecksumIsTheSumOfTheFirstSevenBytes) {
  for (int option = 0; option <= 6; ++option) {
    for (int speed : {0, 1, 255, 256, 1000, -1}) {
      std::string hex = ZRPtzCommand(option, 77, speed);
      ASSERT_EQ(hex.size(), 16u);
      unsigned sum = 0;
      // Bytes 0 to 6 are the first 14 hex digits; byte 7, the last two digits, must equal their
      // sum modulo 256.
      for (int i = 0; i < 7; ++i) sum += std::stoul(hex.substr(2 * i, 2), nullptr, 16);
      EXPECT_EQ(sum % 256, std::stoul(hex.substr(14, 2), nullptr, 16)) << hex;
      // The lambda upper-cases a copy, so equality means the command holds no lower-case hex
      // digits.
      EXPECT_EQ(hex, [&] {
        std::string upper = hex;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
        return upper;
      }());
    }
  }
}

TEST(ControlText, Fragments) {
  // Kind 6 starts recording on value 0 and stops on any other value, negative ones included.
  EXPECT_EQ(ZRControlFragment(6, 0, 0), "<RecordCmd>Record</RecordCmd>\r\n");
  EXPECT_EQ(ZRControlFragment(6, 1, 0), "<RecordCmd>StopRecord</RecordCmd>\r\n");
  EXPECT_EQ(ZRControlFragment(6, -3, 0), "<RecordCmd>StopRecord</RecordCmd>\r\n");
  EXPECT_EQ(ZRControlFragment(7, 0, 0), "<GuardCmd>SetGuard</GuardCmd>\r\n");
  EXPECT_EQ(ZRControlFragment(7, 1, 0), "<GuardCmd>ResetGuard</GuardCmd>\r\n");
  // Kind 9 also carries the third argument as AlarmMethod inside an Info block.
  EXPECT_EQ(ZRControlFragment(9, 0, 5),
            "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n<Info>\r\n<AlarmMethod>5</AlarmMethod>\r\n"
            "</Info>\r\n");
  EXPECT_EQ(ZRControlFragment(10, 0, 0), "<TeleBoot>Boot</TeleBoot>\r\n");
  // Kinds without a fragment give an empty string.
  for (int kind : {0, 1, 4, 5, 8, 11}) EXPECT_EQ(ZRControlFragment(kind, 0, 0), "") << kind;
}

// Empty and non-numeric inputs read as 0, and a number with trailing junk reads as its leading
// digits. Values outside 0 to 4 keep the input text in the result.
TEST(ControlText, AlarmPriorityTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "全部"},           {"1", "一级警情"},         {"2", "二级警情"},
      {"3", "三级警情"},       {"4", "四级警情"},         {"", "全部"},  // missing: value 0
      {"5", "未知报警级别:5"}, {"-2", "未知报警级别:-2"}, {"x", "全部"},
      {"4abc", "四级警情"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRAlarmPriorityText(c.in), c.out) << c.in;
}

// Values 0 to 7 have their own texts, while 8 to 10 and negatives share an unknown text. Values 11
// and above share a third text that echoes the input unchanged, even a 20-digit one beyond any
// int.
TEST(ControlText, AlarmMethodTexts) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "全部"},
      {"1", "电话报警"},
      {"2", "设备报警"},
      {"3", "短信报警"},
      {"4", "GPS报警"},
      {"5", "视频报警"},
      {"6", "设备故障报警"},
      {"7", "其他报警"},
      {"8", "未知报警:8"},
      {"9", "未知报警:9"},
      {"10", "未知报警:10"},
      {"-1", "未知报警:-1"},
      {"11", "组合报警:11"},
      {"12", "组合报警:12"},
      {"99999999999999999999", "组合报警:99999999999999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZRAlarmMethodText(c.in), c.out) << c.in;
}

TEST(ControlText, RecordTypeTexts) {
  // 1 to 3 have their own texts; 0 and every other value share the text of 0.
  EXPECT_EQ(ZRRecordTypeText(1), "定时录像");
  EXPECT_EQ(ZRRecordTypeText(2), "手动录像");
  EXPECT_EQ(ZRRecordTypeText(3), "报警录像");
  EXPECT_EQ(ZRRecordTypeText(0), "全部录像");
  EXPECT_EQ(ZRRecordTypeText(4), "全部录像");
  EXPECT_EQ(ZRRecordTypeText(-1), "全部录像");
}
