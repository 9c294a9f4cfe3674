// The PTZ command, the control fragments and the alarm display texts.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ZRGB28181Control.h"
#include "ZRText.h"

// Builds an eight-byte PTZ code as 16 uppercase hex digits. Bytes 0 and 1 are fixed, byte 2 is the
// low byte of address, byte 3 holds the direction bits, bytes 4 to 6 hold the speeds, and byte 7
// is the low byte of the sum of bytes 0 to 6.
std::string ZRPtzCommand(int option, int address, int speed) {
  uint8_t bytes[8] = {};
  bytes[0] = 0xA5;
  bytes[1] = 0x0F;
  // Modulo 256 by the unsigned value, so that no signed arithmetic overflows.
  const unsigned s = static_cast<unsigned>(speed);
  bytes[2] = static_cast<uint8_t>(static_cast<unsigned>(address) & 0xFF);
  switch (option) {
    case kPtzUp:
      bytes[3] = 0x08;
      // Tilt speed goes in byte 5; only its low byte is kept, so a speed of 300 is sent as 44.
      bytes[5] = static_cast<uint8_t>(s & 0xFF);
      break;
    case kPtzDown:
      bytes[3] = 0x04;
      bytes[5] = static_cast<uint8_t>(s & 0xFF);
      break;
    case kPtzLeft:
      bytes[3] = 0x02;
      // Pan speed goes in byte 4 instead.
      bytes[4] = static_cast<uint8_t>(s & 0xFF);
      break;
    case kPtzRight:
      bytes[3] = 0x01;
      bytes[4] = static_cast<uint8_t>(s & 0xFF);
      break;
    case kPtzZoomIn:
      bytes[3] = 0x10;
      // Zoom speed sits in the high four bits of byte 6: speed 3 gives 48 (0x30), and speed 20
      // gives 320 & 0xFF = 64.
      bytes[6] = static_cast<uint8_t>((s * 16u) & 0xFF);
      break;
    case kPtzZoomOut:
      bytes[3] = 0x20;
      bytes[6] = static_cast<uint8_t>((s * 16u) & 0xFF);
      break;
    default:
      break;  // stop: instruction and speeds 0
  }
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += bytes[i];
  bytes[7] = static_cast<uint8_t>(sum & 0xFF);
  char text[17];
  // Each snprintf writes two digits plus a NUL that the next call overwrites; the last NUL lands
  // at text[16], outside the 16 characters returned.
  for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  return std::string(text, 16);
}

// Returns the XML lines placed inside a DeviceControl body for kinds 6, 7, 9 and 10, with option 0
// choosing the first command; any other kind gives an empty fragment.
std::string ZRControlFragment(int kind, int option, int code) {
  switch (kind) {
    case 6:
      return option == 0 ? "<RecordCmd>Record</RecordCmd>\r\n"
                         : "<RecordCmd>StopRecord</RecordCmd>\r\n";
    case 7:
      return option == 0 ? "<GuardCmd>SetGuard</GuardCmd>\r\n"
                         : "<GuardCmd>ResetGuard</GuardCmd>\r\n";
    case 9:
      return "<AlarmCmd>ResetAlarm</AlarmCmd>\r\n<Info>\r\n<AlarmMethod>" + std::to_string(code) +
             "</AlarmMethod>\r\n</Info>\r\n";
    case 10:
      return "<TeleBoot>Boot</TeleBoot>\r\n";
    default:
      return std::string();
  }
}

std::string ZRAlarmPriorityText(std::string_view priority) {
  switch (ZRDecimalValue(priority)) {
    case 0:
      return "全部";
    case 1:
      return "一级警情";
    case 2:
      return "二级警情";
    case 3:
      return "三级警情";
    case 4:
      return "四级警情";
    default:
      return "未知报警级别:" + std::string(priority);
  }
}

std::string ZRAlarmMethodText(std::string_view method) {
  static const char* const kTexts[] = {"全部",    "电话报警", "设备报警",     "短信报警",
                                       "GPS报警", "视频报警", "设备故障报警", "其他报警"};
  const int v = ZRDecimalValue(method);
  if (v >= 0 && v <= 7) return kTexts[v];
  // Values of 11 and above get the combined prefix; every other value outside 0 to 7 falls through
  // to the last line.
  if (v >= 11) return "组合报警:" + std::string(method);
  return "未知报警:" + std::string(method);
}

std::string ZRRecordTypeText(int code) {
  switch (code) {
    case 1:
      return "定时录像";
    case 2:
      return "手动录像";
    case 3:
      return "报警录像";
    default:
      return "全部录像";
  }
}
