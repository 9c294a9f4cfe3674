// --check-config: every value of a settings file that the server could not
// use as written, so that a service refuses to start on a broken file
// instead of running with an address it cannot bind or a guessed default.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ZRSettingsFault {
  std::string section;  // empty for a fault of the whole file
  std::string key;
  std::string value;    // as written in the file
  std::string problem;  // what is wrong, in a few words
};

// "[section] key=value: problem", or "problem" for the whole file.
std::string ZRFormatSettingsFault(const ZRSettingsFault& fault);

// Whether an IPv4 address (dotted text) belongs to this machine.
using ZRLocalAddressTest = std::function<bool(const std::string& address)>;

// The IPv4 addresses of this machine's interfaces (getifaddrs), dotted.
std::vector<std::string> ZRLocalIPv4Addresses();

// True for 127.0.0.0/8 (the loopback interface answers for all of it) and
// for the addresses in `local`.
bool ZRIsLocalIPv4(const std::string& address, const std::vector<std::string>& local);

// Reads the file and returns its faults, in the file's key order; empty
// when the server can use every value. Addresses the server binds (its own,
// the media receiver's) must pass `isLocal`.
std::vector<ZRSettingsFault> ZRCheckSettingsFile(const std::string& path,
                                                 const ZRLocalAddressTest& isLocal);

// The program's --check-config FILE: one line per fault on `out` and exit
// code 1, or "FILE: settings OK" and 0. Addresses are tested against this
// machine's interfaces.
int ZRRunCheckConfig(const std::string& path, FILE* out);
