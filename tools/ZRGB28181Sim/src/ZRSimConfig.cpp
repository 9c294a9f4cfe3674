/*
 * Turns the simulator's settings into options and then into a device plan. Command-line flags, an
 * INI settings file and the server's own settings file are all read into one ZRSimOptions.
 * ZRSimParseArgs makes two passes: the first loads every --server-config and --config file in the
 * order given, and the second applies every flag, so flags win wherever they stand.
 * ZRSimLoadSettings may load a server settings file before reading its own keys, so its own keys
 * override that file. ZRSimPlanDevices then expands the finished options into devices with IDs,
 * names, ports and channels.
 */
#include "ZRSimConfig.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "ZRIniFile.h"
#include "ZRSettings.h"

namespace {

// Type codes that ZRSimMakeId writes as the three digits after the domain and "00".
constexpr int kTypeCamera = 132;   // IP camera
constexpr int kTypeNvr = 118;      // network video recorder
constexpr int kTypeDecoder = 114;  // decoder
constexpr int kTypeChannel = 131;  // camera channel
constexpr int kTypeDisplay = 133;  // display channel of a decoder

// Parses the whole of text as a decimal int in [lo, hi]. It fails on empty text, trailing
// characters, overflow or a value out of range, and then leaves *out untouched. For example, "12x"
// fails because from_chars stops before the 'x'.
bool ToInt(const char* text, int lo, int hi, int* out) {
  int v = 0;
  const char* end = text + std::strlen(text);
  auto r = std::from_chars(text, end, v);
  if (r.ec != std::errc() || r.ptr != end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

// Joins the first 8 characters of domain, "00", the type as 3 digits and the serial as 7 digits.
// For example, domain "34020000" with type 132 and serial 5 gives "34020000001320000005". The
// modulo keeps each field to its width for non-negative values. A domain shorter than 8 characters
// gives a shorter ID.
std::string ZRSimMakeId(const std::string& domain, int type, int serial) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "00%03d%07d", type % 1000, serial % 10000000);
  return domain.substr(0, 8) + tail;
}

// Plans cameras first, then NVRs, then decoders, each taking the next port from portBase; with
// portBase 15060, two cameras and one NVR get 15060, 15061 and 15062. Device serials restart at
// firstSerial for each kind, so kinds differ only in the type code. Channel serials share one
// counter across cameras and NVRs, so their channel IDs differ while serials stay below 10^7.
std::vector<ZRSimDevicePlan> ZRSimPlanDevices(const ZRSimOptions& o) {
  std::vector<ZRSimDevicePlan> devices;
  int port = o.portBase;
  int channelSerial = o.firstSerial;
  for (int i = 0; i < o.cameras; ++i) {
    ZRSimDevicePlan d;
    d.kind = ZRSimKind::kCamera;
    d.id = ZRSimMakeId(o.domain, kTypeCamera, o.firstSerial + i);
    d.name = "模拟摄像机" + std::to_string(i + 1);
    d.port = port++;
    for (int c = 0; c < o.channels; ++c) {
      d.channels.push_back({ZRSimMakeId(o.domain, kTypeChannel, channelSerial++),
                            d.name + "通道" + std::to_string(c + 1)});
    }
    devices.push_back(std::move(d));
  }
  for (int i = 0; i < o.nvrs; ++i) {
    ZRSimDevicePlan d;
    d.kind = ZRSimKind::kNvr;
    d.id = ZRSimMakeId(o.domain, kTypeNvr, o.firstSerial + i);
    d.name = "模拟录像机" + std::to_string(i + 1);
    d.port = port++;
    for (int c = 0; c < o.nvrChannels; ++c) {
      d.channels.push_back({ZRSimMakeId(o.domain, kTypeChannel, channelSerial++),
                            d.name + "通道" + std::to_string(c + 1)});
    }
    devices.push_back(std::move(d));
  }
  for (int i = 0; i < o.decoders; ++i) {
    ZRSimDevicePlan d;
    d.kind = ZRSimKind::kDecoder;
    d.id = ZRSimMakeId(o.domain, kTypeDecoder, o.firstSerial + i);
    d.name = "模拟解码器" + std::to_string(i + 1);
    d.port = port++;
    // A decoder's one display channel reuses the decoder's serial under the display type code.
    d.channels.push_back(
        {ZRSimMakeId(o.domain, kTypeDisplay, o.firstSerial + i), d.name + "显示通道1"});
    devices.push_back(std::move(d));
  }
  return devices;
}

// Registers the devices with the server described by that file: its realm becomes the domain, so
// the first 8 characters of the realm lead every planned ID. A file that is absent is an error
// here. An empty address in the file keeps the current one; the other four fields are taken as
// they stand.
bool ZRSimUseServerSettings(const std::string& path, ZRSimOptions* o, std::string* error) {
  ZRSettings s;
  bool missing = false;
  if (!LoadSettings(path, &s, &missing, error)) return false;
  if (missing) {
    if (error) *error = "no settings file " + path;
    return false;
  }
  o->serverId = s.local.id;
  o->domain = s.local.realm;
  if (!s.local.address.empty()) o->serverAddress = s.local.address;
  o->serverPort = s.local.port;
  o->password = s.local.password;
  return true;
}

// Each key is read with the current value as its default, so absent keys keep what defaults or
// earlier files set. The server settings file is applied first, which lets this file's [server]
// keys override it.
bool ZRSimLoadSettings(const std::string& path, ZRSimOptions* o, std::string* error) {
  ZRIniFile ini;
  bool missing = false;
  if (!ini.Load(path, &missing, error)) {
    if (missing && error) *error = "no settings file " + path;
    return false;
  }
  if (auto server = ini.Get("server", "server-config"); server && !server->empty()) {
    std::string p = *server;
    // A relative path is taken from the folder of this file.
    if (p[0] != '/' && path.find('/') != std::string::npos)
      p = path.substr(0, path.rfind('/') + 1) + p;
    if (!ZRSimUseServerSettings(p, o, error)) return false;
  }
  o->serverId = ini.GetString("server", "id", o->serverId);
  o->domain = ini.GetString("server", "domain", o->domain);
  o->serverAddress = ini.GetString("server", "address", o->serverAddress);
  o->serverPort = ini.GetInt("server", "port", o->serverPort);
  o->password = ini.GetString("server", "password", o->password);
  o->localAddress = ini.GetString("devices", "address", o->localAddress);
  o->portBase = ini.GetInt("devices", "port-base", o->portBase);
  o->cameras = ini.GetInt("devices", "cameras", o->cameras);
  o->channels = ini.GetInt("devices", "channels", o->channels);
  o->nvrs = ini.GetInt("devices", "nvrs", o->nvrs);
  o->nvrChannels = ini.GetInt("devices", "nvr-channels", o->nvrChannels);
  o->decoders = ini.GetInt("devices", "decoders", o->decoders);
  o->expiresSeconds = ini.GetInt("timing", "expires", o->expiresSeconds);
  o->keepaliveSeconds = ini.GetInt("timing", "keepalive", o->keepaliveSeconds);
  o->alarmEverySeconds = ini.GetInt("timing", "alarm-every", o->alarmEverySeconds);
  o->registerPerSecond = ini.GetInt("timing", "register-rate", o->registerPerSecond);
  o->clip.width = ini.GetInt("media", "width", o->clip.width);
  o->clip.height = ini.GetInt("media", "height", o->clip.height);
  o->clip.framesPerSecond = ini.GetInt("media", "fps", o->clip.framesPerSecond);
  o->clip.loopSeconds = ini.GetInt("media", "loop-seconds", o->clip.loopSeconds);
  o->clip.bitRateKbps = ini.GetInt("media", "bitrate", o->clip.bitRateKbps);
  o->recordSeconds = ini.GetInt("media", "record-seconds", o->recordSeconds);
  o->sentDir = ini.GetString("media", "sent-dir", o->sentDir);
  // The check covers these fields alone. On failure the options still hold every value read.
  const bool sane = o->serverPort > 0 && o->serverPort < 65536 && o->portBase > 0 &&
                    o->cameras >= 0 && o->channels >= 0 && o->nvrs >= 0 && o->decoders >= 0 &&
                    o->keepaliveSeconds > 0 && o->expiresSeconds > 0 &&
                    o->clip.framesPerSecond > 0 && o->recordSeconds > 0;
  if (!sane && error) *error = "a value of " + path + " is out of range";
  return sane;
}

const char* ZRSimUsage() {
  return "Usage: ZRGB28181Sim [options]\n"
         "  GB/T 28181 devices that register with a platform, answer its queries and\n"
         "  stream a test pattern. One line per event; Ctrl-C unregisters and exits.\n"
         "  --config FILE          settings file ([server] [devices] [timing] [media])\n"
         "  --server-config FILE   the server's settings file: register with its local server\n"
         "  --server ADDR:PORT     platform address (127.0.0.1:5060)\n"
         "  --server-id ID         platform SIP ID (34020000002000000001)\n"
         "  --domain D             SIP domain / digest realm (34020000)\n"
         "  --password P           registration password (58203917)\n"
         "  --address ADDR         local address of the devices (127.0.0.1)\n"
         "  --port-base N          first device port (15060); one port per device\n"
         "  --cameras N            cameras (1)     --channels K   channels per camera (1)\n"
         "  --nvr                  one NVR more    --nvr-channels K  channels per NVR (4)\n"
         "  --decoder              one decoder more\n"
         "  --expires S            registration lifetime (3600), refreshed at 3/4\n"
         "  --keepalive S          keepalive period (60)\n"
         "  --alarm-every S        raise an alarm on every device every S seconds\n"
         "  --register-rate N      first registrations per second (all at once)\n"
         "  --register-window N    first registrations in progress at once (no bound)\n"
         "  --catalog-part N       catalog and record items per answer document (4)\n"
         "  --record-seconds S     length of each synthetic record file (600)\n"
         "  --size WxH --fps N --loop-seconds S --bitrate KBPS   the test pattern\n"
         "  --no-media             answer INVITE with 488 (signalling loads)\n"
         "  --sent-dir DIR         also write each stream's payload to DIR\n"
         "  --quiet                no per-event lines   --stats FILE  timing figures at exit\n"
         "  --list-channels        print the ID of every planned channel, one a line, and exit\n"
         "  --stats-every S        print the timing figures every S seconds\n"
         "  Commands on standard input: alarm [ID], stats, quit. SIGUSR1 raises an alarm\n"
         "  on every device.\n";
}

bool ZRSimParseArgs(int argc, char** argv, ZRSimOptions* o, bool* help, std::string* error) {
  *help = false;
  // Settings files first, so that flags override them wherever they stand.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--server-config") == 0 &&
        !ZRSimUseServerSettings(argv[i + 1], o, error))
      return false;
    if (std::strcmp(argv[i], "--config") == 0 && !ZRSimLoadSettings(argv[i + 1], o, error))
      return false;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the value and advances i, so the value is never read as a flag
    // itself.
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    auto number = [&](int lo, int hi, int* out) {
      const char* v = nullptr;
      return value(&v) && ToInt(v, lo, hi, out);
    };
    const char* v = nullptr;
    bool ok = true;
    // Returns at once: flags before --help are already applied, and those after it are not read.
    if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    } else if (a == "--config" || a == "--server-config") {
      ok = value(&v);
    } else if (a == "--server") {
      ok = value(&v);
      if (ok) {
        const std::string s = v;
        const size_t colon = s.rfind(':');
        o->serverAddress = s.substr(0, colon);
        if (colon != std::string::npos) ok = ToInt(s.c_str() + colon + 1, 1, 65535, &o->serverPort);
      }
    } else if (a == "--server-id") {
      ok = value(&v) && std::strlen(v) > 0;
      if (ok) o->serverId = v;
    } else if (a == "--domain") {
      // At least 8 characters are needed, because ZRSimMakeId takes the first 8.
      ok = value(&v) && std::strlen(v) >= 8;
      if (ok) o->domain = v;
    } else if (a == "--password") {
      ok = value(&v);
      if (ok) o->password = v;
    } else if (a == "--address") {
      ok = value(&v);
      if (ok) o->localAddress = v;
    } else if (a == "--port-base") {
      ok = number(1, 65535, &o->portBase);
    } else if (a == "--cameras") {
      ok = number(0, 1000000, &o->cameras);
    } else if (a == "--channels") {
      ok = number(0, 10000, &o->channels);
    } else if (a == "--list-channels") {
      o->listChannels = true;
    } else if (a == "--nvr") {
      // Takes no value; each occurrence adds one, so "--nvr --nvr" plans two NVRs.
      ++o->nvrs;
    } else if (a == "--nvr-channels") {
      ok = number(0, 10000, &o->nvrChannels);
    } else if (a == "--decoder") {
      ++o->decoders;
    } else if (a == "--expires") {
      ok = number(1, 86400 * 7, &o->expiresSeconds);
    } else if (a == "--keepalive") {
      ok = number(1, 86400, &o->keepaliveSeconds);
    } else if (a == "--alarm-every") {
      ok = number(0, 86400, &o->alarmEverySeconds);
    } else if (a == "--register-rate") {
      ok = number(0, 1000000, &o->registerPerSecond);
    } else if (a == "--register-window") {
      ok = number(0, 1000000, &o->registerWindow);
    } else if (a == "--catalog-part") {
      ok = number(1, 1000, &o->catalogItemsPerPart);
    } else if (a == "--record-seconds") {
      ok = number(1, 86400, &o->recordSeconds);
    } else if (a == "--size") {
      // Both dimensions must lie in 16..4096. Text after the height is ignored by sscanf, so
      // "640x360p" is accepted.
      ok = value(&v) && std::sscanf(v, "%dx%d", &o->clip.width, &o->clip.height) == 2 &&
           o->clip.width >= 16 && o->clip.height >= 16 && o->clip.width <= 4096 &&
           o->clip.height <= 4096;
    } else if (a == "--fps") {
      ok = number(1, 60, &o->clip.framesPerSecond);
    } else if (a == "--loop-seconds") {
      ok = number(1, 3600, &o->clip.loopSeconds);
    } else if (a == "--bitrate") {
      ok = number(16, 100000, &o->clip.bitRateKbps);
    } else if (a == "--no-media") {
      o->media = false;
    } else if (a == "--sent-dir") {
      ok = value(&v);
      if (ok) o->sentDir = v;
    } else if (a == "--quiet") {
      o->quiet = true;
    } else if (a == "--stats-every") {
      ok = number(1, 3600, &o->statsEverySeconds);
    } else if (a == "--stats") {
      ok = value(&v);
      if (ok) o->statsPath = v;
    } else {
      if (error) *error = "unknown argument " + a;
      return false;
    }
    // The first bad or missing value stops parsing, and options set by earlier flags keep their
    // new values.
    if (!ok) {
      if (error) *error = "bad or missing value for " + a;
      return false;
    }
  }
  return true;
}
