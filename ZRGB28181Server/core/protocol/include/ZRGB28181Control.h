// Device control and alarms: the PTZ command of GB/T 28181, the fragments
// of the DeviceControl documents, and the texts the console shows for alarm
// priorities, alarm methods and record types. Pure functions.
#pragma once

#include <string>
#include <string_view>

// PTZ directions (the option of a PTZ request); any other value stops.
enum ZRPtzOption {
  kPtzUp = 0,
  kPtzDown = 1,
  kPtzLeft = 2,
  kPtzRight = 3,
  kPtzZoomIn = 4,
  kPtzZoomOut = 5,
  kPtzStop = 6,
};

// The 8-byte PTZ command as 16 uppercase hexadecimal digits: A5 0F, the
// address (modulo 256), the instruction, pan speed, tilt speed, zoom speed
// in the upper four bits, and the sum of the seven bytes modulo 256.
std::string ZRPtzCommand(int option, int address, int speed);

// The command fragment of a DeviceControl document (ending with CR LF) for
// request kinds 6 (record), 7 (guard), 9 (alarm reset, code = alarm method)
// and 10 (reboot); empty for any other kind.
std::string ZRControlFragment(int kind, int option, int code);

// Display texts (UTF-8) of an alarm's AlarmPriority and AlarmMethod texts,
// read by their decimal value, and of a record type code.
std::string ZRAlarmPriorityText(std::string_view priority);
std::string ZRAlarmMethodText(std::string_view method);
std::string ZRRecordTypeText(int code);
