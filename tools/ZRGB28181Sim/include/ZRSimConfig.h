// What the simulator simulates: the platform it registers with, the devices
// (cameras, NVRs, decoders) with their IDs, ports and channels, and the
// timings. Read from flags and from a small settings file.
#pragma once

#include <string>
#include <vector>

#include "ZRSimMedia.h"

struct ZRSimOptions {
  // The platform (defaults: the server's own defaults).
  std::string serverId = "34020000002000000001";
  std::string domain = "34020000";
  std::string serverAddress = "127.0.0.1";
  int serverPort = 5060;
  std::string password = "58203917";

  // The devices.
  std::string localAddress = "127.0.0.1";
  int portBase = 15060;  // device i listens on portBase + i
  int cameras = 1;
  int channels = 1;  // per camera
  int nvrs = 0;
  int nvrChannels = 4;  // per NVR
  int decoders = 0;
  int firstSerial = 1;  // serial of the first device of each kind

  // Timings.
  int expiresSeconds = 3600;  // Expires of REGISTER; refreshed at 3/4 of it
  int keepaliveSeconds = 60;
  int alarmEverySeconds = 0;  // 0: alarms only on demand
  int registerPerSecond = 0;  // stagger the first REGISTERs; 0: all at once
  int registerWindow = 0;     // first registrations in progress at once; 0: no bound
  int catalogItemsPerPart = 4;

  // Records and media.
  int recordSeconds = 600;  // length of each synthetic record file
  int maxRecords = 24;
  ZRSimClipOptions clip;
  bool media = true;    // encode the clip (off for signalling loads)
  std::string sentDir;  // when set, each stream's payload is also written here

  bool quiet = false;         // no per-event lines (loads)
  bool listChannels = false;  // print the planned channel IDs and exit
  std::string statsPath;      // when set, timing figures are written here at exit
  int statsEverySeconds = 0;  // print the figures this often (also when quiet)
};

// Kinds and their GB/T 28181 type codes (digits 11-13 of an ID).
enum class ZRSimKind { kCamera, kNvr, kDecoder };

struct ZRSimChannelPlan {
  std::string id;
  std::string name;  // UTF-8
};

struct ZRSimDevicePlan {
  ZRSimKind kind = ZRSimKind::kCamera;
  std::string id;
  std::string name;  // UTF-8
  int port = 0;
  std::vector<ZRSimChannelPlan> channels;
};

// An ID: domain (8 digits) + "00" + type (3 digits) + serial (7 digits).
std::string ZRSimMakeId(const std::string& domain, int type, int serial);

// The devices of the options, cameras first, then NVRs, then decoders.
std::vector<ZRSimDevicePlan> ZRSimPlanDevices(const ZRSimOptions& options);

// Reads a settings file into *options (keys it lacks keep their values):
//   [server]  id domain address port password  (or: server-config = the
//             server's own settings file, whose local server is used)
//   [devices] address port-base cameras channels nvrs nvr-channels decoders
//   [timing]  expires keepalive alarm-every register-rate
//   [media]   width height fps loop-seconds bitrate record-seconds sent-dir
bool ZRSimLoadSettings(const std::string& path, ZRSimOptions* options, std::string* error);
// Takes the local server of the server's settings file as the platform.
bool ZRSimUseServerSettings(const std::string& path, ZRSimOptions* options, std::string* error);

// Flags; false with *error for an unknown flag or a bad value. *help is set
// for --help.
bool ZRSimParseArgs(int argc, char** argv, ZRSimOptions* options, bool* help, std::string* error);
const char* ZRSimUsage();
