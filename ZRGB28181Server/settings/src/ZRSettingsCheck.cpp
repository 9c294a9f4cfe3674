#include "ZRSettingsCheck.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "ZRIniFile.h"
#include "ZRSettings.h"

namespace {

// Section and key names of the settings file (ZRSettings.cpp writes them).
constexpr const char* kSystem = "系统";
constexpr const char* kLocal = "本地服务器";
constexpr const char* kUpper = "互联系统";
constexpr const char* kReceiver = "媒体接收者";
constexpr const char* kPtz = "云台控制";
constexpr const char* kFileQuery = "文件查询";
constexpr const char* kMediaServer = "媒体服务器";

// A string value is read into 260 bytes, as GetPrivateProfileString did.
constexpr size_t kMaxValueBytes = 259;

bool IsDecimalInt(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsIPv4(const std::string& s) {
  in_addr a;
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool IsSipId(const std::string& s) {
  if (s.size() != 20) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

class Checker {
 public:
  explicit Checker(const ZRIniFile& ini) : ini_(ini) {}

  // `effective` is what the server reads (the default when the key is absent).
  void Fault(const char* section, const char* key, const std::string& effective,
             std::string problem) {
    std::optional<std::string> raw = ini_.Get(section, key);
    faults_.push_back({section, key, raw ? *raw : effective + " (default)", std::move(problem)});
  }

  // An int key must be a plain decimal number in the int range: the server
  // would take the leading digits of "50x60", and the default for "x".
  bool Int(const char* section, const char* key, int effective) {
    std::optional<std::string> raw = ini_.Get(section, key);
    if (!raw) return true;
    bool ok = IsDecimalInt(*raw);
    if (ok) {
      long long v = std::strtoll(raw->c_str(), nullptr, 10);
      ok = v >= INT_MIN && v <= INT_MAX;
    }
    if (!ok)
      Fault(section, key, "", "not a whole number (read as " + std::to_string(effective) + ")");
    return ok;
  }

  void Range(const char* section, const char* key, int v, int low, int high,
             const std::string& meaning) {
    if (!Int(section, key, v)) return;
    if (v < low || v > high) Fault(section, key, std::to_string(v), meaning);
  }

  void Port(const char* section, const char* key, int v, int high = 65535) {
    Range(section, key, v, 1, high, "not a UDP port (1-" + std::to_string(high) + ")");
  }

  void String(const char* section, const char* key) {
    std::optional<std::string> raw = ini_.Get(section, key);
    if (raw && raw->size() > kMaxValueBytes) {
      Fault(section, key, "", "longer than 259 bytes; only the first 259 are read");
    }
  }

  void Id(const char* section, const char* key, const std::string& v, bool mayBeEmpty = false) {
    String(section, key);
    if (mayBeEmpty && v.empty()) return;
    if (!IsSipId(v)) Fault(section, key, v, "not a 20-digit ID");
  }

  void NotEmpty(const char* section, const char* key, const std::string& v) {
    String(section, key);
    if (v.empty()) Fault(section, key, v, "empty");
  }

  // An address the server binds: empty (when allowed) or one of this machine.
  void LocalAddress(const char* section, const char* key, const std::string& v,
                    const ZRLocalAddressTest& isLocal, const char* whenEmpty) {
    String(section, key);
    if (v.empty()) {
      if (!whenEmpty) Fault(section, key, v, "empty");
      return;
    }
    if (!IsIPv4(v)) {
      Fault(section, key, v, "not an IPv4 address");
    } else if (!isLocal(v)) {
      Fault(section, key, v, "not an address of this machine");
    }
  }

  void RemoteAddress(const char* section, const char* key, const std::string& v, bool mayBeEmpty) {
    String(section, key);
    if (v.empty()) {
      if (!mayBeEmpty) Fault(section, key, v, "empty");
    } else if (!IsIPv4(v)) {
      Fault(section, key, v, "not an IPv4 address");
    }
  }

  std::vector<ZRSettingsFault> Take() { return std::move(faults_); }

 private:
  const ZRIniFile& ini_;
  std::vector<ZRSettingsFault> faults_;
};

}  // namespace

std::string ZRFormatSettingsFault(const ZRSettingsFault& f) {
  if (f.section.empty()) return f.problem;
  return "[" + f.section + "] " + f.key + "=" + f.value + ": " + f.problem;
}

std::vector<std::string> ZRLocalIPv4Addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

bool ZRIsLocalIPv4(const std::string& address, const std::vector<std::string>& local) {
  in_addr a;
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  if ((ntohl(a.s_addr) >> 24) == 127) return true;
  for (const std::string& l : local) {
    in_addr b;
    if (inet_pton(AF_INET, l.c_str(), &b) == 1 && b.s_addr == a.s_addr) return true;
  }
  return false;
}

std::vector<ZRSettingsFault> ZRCheckSettingsFile(const std::string& path,
                                                 const ZRLocalAddressTest& isLocal) {
  ZRIniFile ini;
  std::string error;
  if (!ini.Load(path, nullptr, &error)) {
    // A missing file would run the server on the defaults (192.168.0.15).
    const std::string prefix = path + ": ";
    if (error.compare(0, prefix.size(), prefix) == 0) error.erase(0, prefix.size());
    return {{"", "", "", "cannot be read (" + error + ")"}};
  }
  if (ini.SourceEncoding() == ZRIniFile::Encoding::kUnknown) {
    return {{"", "", "", "neither UTF-8 nor GBK text"}};
  }
  ZRSettings s;
  LoadSettings(path, &s);

  Checker c(ini);
  const std::string protocols = "not 0 (UDP), 1 (TCP) or 2 (UDP and TCP)";
  c.Range(kSystem, "工作协议", s.workProtocol, 0, 2, protocols);
  c.Range(kSystem, "命令协议", s.commandProtocol, 0, 2, protocols);

  c.Id(kLocal, "ID", s.local.id);
  c.NotEmpty(kLocal, "域", s.local.realm);
  c.LocalAddress(kLocal, "地址", s.local.address, isLocal,
                 "the first IPv4 address of an interface, not loopback");
  c.Port(kLocal, "端口", s.local.port);
  c.NotEmpty(kLocal, "密码", s.local.password);
  c.Range(kLocal, "列表条目上限", s.listItemLimit, 1, INT_MAX, "below 1 item");

  // The upper platform's address and password matter only when the server
  // registers with it (register time above 0).
  const bool registers = s.upper.registerTime > 0;
  c.Id(kUpper, "ID", s.upper.id);
  c.NotEmpty(kUpper, "域", s.upper.realm);
  c.RemoteAddress(kUpper, "地址", s.upper.address, !registers);
  c.Port(kUpper, "端口", s.upper.port);
  if (registers) {
    c.NotEmpty(kUpper, "密码", s.upper.password);
  } else {
    c.String(kUpper, "密码");
  }
  c.Range(kUpper, "注册时间", s.upper.registerTime, 0, INT_MAX,
          "negative (0 turns registration off)");
  // A keepalive period below a second would send one on every pass of the
  // event loop.
  c.Range(kUpper, "心跳周期", s.upper.heartbeat, 1, INT_MAX, "below 1 second");
  if (registers && s.upper.address == s.local.address && s.upper.port == s.local.port) {
    c.Fault(kUpper, "端口", std::to_string(s.upper.port),
            "the upper platform would be this server itself (" + s.local.address + ":" +
                std::to_string(s.local.port) + ")");
  }

  c.LocalAddress(kReceiver, "地址", s.mediaReceiver.address, isLocal, "no media is received");
  // RTCP takes the port after the RTP port (RFC 3550, 11).
  c.Port(kReceiver, "端口", s.mediaReceiver.port, 65534);
  const long long rtp = s.mediaReceiver.port;
  if (!s.mediaReceiver.address.empty() && s.mediaReceiver.address == s.local.address &&
      (rtp == s.local.port || rtp + 1 == s.local.port)) {
    c.Fault(kReceiver, "端口", std::to_string(s.mediaReceiver.port),
            "RTP or RTCP would take the SIP port " + std::to_string(s.local.port));
  }
  c.Id(kReceiver, "解码器ID", s.mediaReceiver.decoderId, true);
  c.String(kReceiver, "码流文件");

  // The PTZ bytes are taken modulo 256.
  c.Range(kPtz, "地址位", s.ptzAddress, 0, 255, "not a byte (0-255)");
  c.Range(kPtz, "速度", s.ptzSpeed, 0, 255, "not a byte (0-255)");
  c.Range(kFileQuery, "类型", s.recordType, 0, 3,
          "not 0 (all), 1 (timed), 2 (manual) or 3 (alarm)");

  c.Id(kMediaServer, "ID", s.mediaServer.id);
  c.RemoteAddress(kMediaServer, "地址", s.mediaServer.address, true);
  c.Port(kMediaServer, "端口", s.mediaServer.port);
  return c.Take();
}

int ZRRunCheckConfig(const std::string& path, FILE* out) {
  const std::vector<std::string> local = ZRLocalIPv4Addresses();
  const auto faults =
      ZRCheckSettingsFile(path, [&local](const std::string& a) { return ZRIsLocalIPv4(a, local); });
  for (const ZRSettingsFault& f : faults) {
    std::fprintf(out, "%s: %s\n", path.c_str(), ZRFormatSettingsFault(f).c_str());
  }
  if (faults.empty()) std::fprintf(out, "%s: settings OK\n", path.c_str());
  std::fflush(out);
  return faults.empty() ? 0 : 1;
}
