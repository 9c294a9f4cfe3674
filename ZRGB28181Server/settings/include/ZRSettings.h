// The program's settings and their INI file (config.ini beside the program).
#pragma once

#include <string>

#include "ZRGB28181ServerConfig.h"

struct ZRSettings {
  int workProtocol = 0;     // 0 UDP, 1 TCP, 2 UDP and TCP (stored only)
  int commandProtocol = 0;  // same choices (stored only)
  ServerConfig local{"34020000", "34020000002000000001", "192.168.0.15", 5060, "58203917", 0, 0};
  ServerConfig upper{"34010000", "34010000002000000001", "192.168.1.100", 5060, "58203917", 3600,
                     60};
  struct MediaServer {
    std::string id = "34020000002020000001";
    std::string address;
    int port = 5060;
  } mediaServer;
  struct MediaReceiver {
    std::string address;
    int port = 6000;
    std::string decoderId;
    // Where the received stream is stored; a relative path is taken from
    // the folder of the settings file, and an empty one stores nothing.
    std::string streamFile = "Download.ps";
  } mediaReceiver;
  // Items one Catalog or RecordInfo answer of a device may bring at most,
  // whatever SumNum it claims.
  int listItemLimit = 100000;
  int recordType = 0;  // 0 all, 1 timed, 2 manual, 3 alarm
  int ptzAddress = 0;
  int ptzSpeed = 200;
};

// Reads every key into *settings; a key the file lacks takes its default.
// A missing file is not an error (every key takes its default, *missing is
// set). Returns false with *error for a file that exists but cannot be read.
bool LoadSettings(const std::string& path, ZRSettings* settings, bool* missing = nullptr,
                  std::string* error = nullptr);

// Writes every key into the file, keeping its comments and other keys, and
// creating the file and its sections as needed. Returns false with *error
// when the file cannot be written; the old file is then left as it was.
bool SaveSettings(const std::string& path, const ZRSettings& settings,
                  std::string* error = nullptr);

// "config.ini" in the folder of the running program.
std::string DefaultSettingsPath();

// The media receiver's stream file as a path: an absolute setting as it is,
// a relative one in the folder of the settings file at `settingsPath`;
// empty when the setting is empty (nothing is stored).
std::string StreamFilePath(const ZRSettings& settings, const std::string& settingsPath);
