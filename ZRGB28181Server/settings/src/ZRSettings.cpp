#include "ZRSettings.h"

#include <unistd.h>

#include <climits>

#include "ZRIniFile.h"

namespace {

// Section and key names, as the Windows program wrote them.
constexpr const char* kSystem = "系统";
constexpr const char* kLocal = "本地服务器";
constexpr const char* kUpper = "互联系统";
constexpr const char* kReceiver = "媒体接收者";
constexpr const char* kPtz = "云台控制";
constexpr const char* kFileQuery = "文件查询";
constexpr const char* kMediaServer = "媒体服务器";

constexpr const char* kWorkProtocol = "工作协议";
constexpr const char* kCommandProtocol = "命令协议";
constexpr const char* kId = "ID";
constexpr const char* kRealm = "域";
constexpr const char* kAddress = "地址";
constexpr const char* kPort = "端口";
constexpr const char* kPassword = "密码";
constexpr const char* kRegisterTime = "注册时间";
constexpr const char* kHeartbeat = "心跳周期";
constexpr const char* kListItemLimit = "列表条目上限";
constexpr const char* kDecoderId = "解码器ID";
constexpr const char* kStreamFile = "码流文件";
constexpr const char* kPtzAddress = "地址位";
constexpr const char* kSpeed = "速度";
constexpr const char* kType = "类型";

// One pass over the keys in the file's order; Io either reads or writes.
template <typename Io>
void Visit(Io& io, ZRSettings& s) {
  io.Int(kSystem, kWorkProtocol, s.workProtocol, 0);
  io.Int(kSystem, kCommandProtocol, s.commandProtocol, 0);
  io.Str(kLocal, kId, s.local.id, "34020000002000000001");
  io.Str(kLocal, kRealm, s.local.realm, "34020000");
  io.Str(kLocal, kAddress, s.local.address, "192.168.0.15");
  io.Int(kLocal, kPort, s.local.port, 5060);
  io.Str(kLocal, kPassword, s.local.password, "58203917");
  io.Int(kLocal, kListItemLimit, s.listItemLimit, 100000);
  io.Str(kUpper, kId, s.upper.id, "34010000002000000001");
  io.Str(kUpper, kRealm, s.upper.realm, "34010000");
  io.Str(kUpper, kAddress, s.upper.address, "192.168.1.100");
  io.Int(kUpper, kPort, s.upper.port, 5060);
  io.Str(kUpper, kPassword, s.upper.password, "58203917");
  io.Int(kUpper, kRegisterTime, s.upper.registerTime, 3600);
  io.Int(kUpper, kHeartbeat, s.upper.heartbeat, 60);
  io.Str(kReceiver, kAddress, s.mediaReceiver.address, "");
  io.Int(kReceiver, kPort, s.mediaReceiver.port, 6000);
  io.Str(kReceiver, kDecoderId, s.mediaReceiver.decoderId, "");
  io.Str(kReceiver, kStreamFile, s.mediaReceiver.streamFile, "Download.ps");
  io.Int(kPtz, kPtzAddress, s.ptzAddress, 0);
  io.Int(kPtz, kSpeed, s.ptzSpeed, 200);
  io.Int(kFileQuery, kType, s.recordType, 0);
  io.Str(kMediaServer, kId, s.mediaServer.id, "34020000002020000001");
  io.Str(kMediaServer, kAddress, s.mediaServer.address, "");
  io.Int(kMediaServer, kPort, s.mediaServer.port, 5060);
}

struct Reader {
  const ZRIniFile& ini;
  void Int(const char* sec, const char* key, int& v, int def) { v = ini.GetInt(sec, key, def); }
  void Str(const char* sec, const char* key, std::string& v, const char* def) {
    v = ini.GetString(sec, key, def);
  }
};

struct Writer {
  ZRIniFile& ini;
  void Int(const char* sec, const char* key, int& v, int) { ini.SetInt(sec, key, v); }
  void Str(const char* sec, const char* key, std::string& v, const char*) { ini.Set(sec, key, v); }
};

}  // namespace

bool LoadSettings(const std::string& path, ZRSettings* settings, bool* missing,
                  std::string* error) {
  ZRIniFile ini;
  bool isMissing = false;
  bool ok = ini.Load(path, &isMissing, error);
  if (missing) *missing = isMissing;
  Reader r{ini};
  Visit(r, *settings);
  return ok || isMissing;
}

bool SaveSettings(const std::string& path, const ZRSettings& settings, std::string* error) {
  ZRIniFile ini;
  bool missing = false;
  std::string loadError;
  if (!ini.Load(path, &missing, &loadError) && !missing) {
    // Never replace a file we could not read: its other keys would be lost.
    if (error) *error = loadError;
    return false;
  }
  ZRSettings copy = settings;
  Writer w{ini};
  Visit(w, copy);
  return ini.Save(path, error);
}

std::string DefaultSettingsPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "config.ini";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return "config.ini";
  return exe.substr(0, slash) + "/config.ini";
}

std::string StreamFilePath(const ZRSettings& settings, const std::string& settingsPath) {
  const std::string& file = settings.mediaReceiver.streamFile;
  if (file.empty() || file[0] == '/') return file;
  const size_t slash = settingsPath.rfind('/');
  return slash == std::string::npos ? file : settingsPath.substr(0, slash + 1) + file;
}
