// MANSCDP, SDP, MANSRTSP and PTZ texts of the simulated devices (GB/T 28181
// appendix A for the documents, A.3 for the PTZ command, appendix B for
// MANSRTSP, 6.1 / F for the SDP fields y= and f=).
#include "ZRSimProtocol.h"

#include <iconv.h>
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace {

// Parses and builds the text messages of simulated GB/T 28181 devices. MANSCDP XML requests are
// read into flat trimmed fields, and responses and notifies are assembled as strings that declare
// GB2312 and end lines with CRLF. Element escapes each value it wraps, so callers pass raw text.
// Catalog and record answers split long lists into several documents, each repeating the full
// SumNum. SDP, MANSRTSP and PTZ command texts are parsed into small structs. Local time text
// without a zone is written by ZRSimTimeText and read back by ZRSimParseTimeText.
std::string ChildText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
  if (!e) return {};
  const char* t = e->GetText();
  return t ? std::string(t) : std::string();
}

// Strips leading and trailing whitespace, testing each byte as unsigned char. An all-space input
// yields an empty string.
std::string Trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Accepts 1 to 10 ASCII digits; a sign, a space or an empty string fails.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.size() <= 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Text of an element with the five XML characters escaped.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Every builder below starts its document with this declaration.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n";

// Puts one element on its own CRLF line: Element("SN", "a<b") gives <SN>a&lt;b</SN> and CRLF.
std::string Element(const char* name, std::string_view text) {
  return std::string("<") + name + ">" + Escape(text) + "</" + name + ">\r\n";
}

}  // namespace

// Resets out first, so no field of a previous request survives. Returns false only when no root
// element parses. A missing child gives an empty string, and an SN that is not all digits is
// dropped.
bool ZRSimReadManscdp(std::string_view body, ZRSimManscdpRequest* out) {
  *out = ZRSimManscdpRequest();
  TiXmlDocument doc;
  // Legacy: bytes pass through unchanged whatever the declaration says
  // (GB2312 names are never interpreted here).
  doc.Parse(std::string(body).c_str(), nullptr, TIXML_ENCODING_LEGACY);
  const TiXmlElement* root = doc.RootElement();
  if (!root || !root->Value()) return false;
  out->root = root->Value();
  out->cmdType = Trim(ChildText(root, "CmdType"));
  std::string sn = Trim(ChildText(root, "SN"));
  if (AllDigits(sn)) out->sn = sn;
  out->deviceId = Trim(ChildText(root, "DeviceID"));
  out->startTime = Trim(ChildText(root, "StartTime"));
  out->endTime = Trim(ChildText(root, "EndTime"));
  out->type = Trim(ChildText(root, "Type"));
  out->ptzCmd = Trim(ChildText(root, "PTZCmd"));
  out->teleBoot = Trim(ChildText(root, "TeleBoot"));
  out->recordCmd = Trim(ChildText(root, "RecordCmd"));
  out->guardCmd = Trim(ChildText(root, "GuardCmd"));
  out->alarmCmd = Trim(ChildText(root, "AlarmCmd"));
  out->result = Trim(ChildText(root, "Result"));
  return true;
}

std::string ZRSimToGb2312(std::string_view utf8) {
  // GB18030 includes GB2312. If the converter cannot be opened, the input comes back unchanged.
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  // The buffer is twice the input plus 16 and is trimmed to the bytes written at the end.
  std::string out(utf8.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* dst = out.data();
  size_t outLeft = out.size();
  while (inLeft > 0) {
    // A result other than -1 means all remaining input was converted.
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) break;  // cannot happen: GB18030 never needs more than 2x + 2
    // An invalid or cut-off byte: '?' in its place.
    if (outLeft == 0) break;
    *dst++ = '?';
    // Each byte that fails to convert is replaced by one '?' and skipped. A cut-off multibyte
    // sequence therefore yields one '?' per byte.
    --outLeft;
    ++in;
    --inLeft;
    // Resets the conversion state before resuming after the bad byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out.size() - outLeft);
  iconv_close(cd);
  return out;
}

// Local calendar time with a T between date and time and no zone, the form ZRSimParseTimeText
// reads.
std::string ZRSimTimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Reads six numbers of up to 4 digits each, separated by - - T : :, and accepts a space in place
// of the T. Text after the seconds is ignored. Returns -1 on an empty field, a wrong separator or
// a value out of range. The day is not checked against the month; mktime normalizes it.
int64_t ZRSimParseTimeText(std::string_view text) {
  int v[6] = {0, 0, 0, 0, 0, 0};
  const char seps[] = {'-', '-', 'T', ':', ':', '\0'};
  size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 4) ++end;
    if (end == at) return -1;
    std::from_chars(text.data() + at, text.data() + end, v[i]);
    at = end;
    if (i < 5) {
      // A space is accepted for the T (some platforms send one).
      if (at >= text.size() || (text[at] != seps[i] && !(i == 2 && text[at] == ' '))) return -1;
      ++at;
    }
  }
  if (v[0] < 1970 || v[0] > 9999 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 ||
      v[4] > 59 || v[5] > 60)
    return -1;
  struct tm tm {};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  // Leaves daylight saving for mktime to decide in the local zone.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// Splits items into documents of at most perPart items, with 0 treated as 1. Num is the part's own
// count and SumNum the full total. For example, 5 items with perPart 2 give parts of 2, 2 and 1,
// each with SumNum 5. An empty list still yields one document with Num 0.
std::vector<std::string> ZRSimCatalogResponses(const std::string& sn, const std::string& deviceId,
                                               const std::vector<ZRSimCatalogItem>& items,
                                               size_t perPart) {
  perPart = std::max<size_t>(1, perPart);
  std::vector<std::string> parts;
  const std::string head = std::string(kDeclaration) + "<Response>\r\n" +
                           Element("CmdType", "Catalog") + Element("SN", sn) +
                           Element("DeviceID", deviceId) +
                           Element("SumNum", std::to_string(items.size()));
  if (items.empty()) {
    parts.push_back(head + "<DeviceList Num=\"0\">\r\n</DeviceList>\r\n</Response>\r\n");
    return parts;
  }
  for (size_t first = 0; first < items.size(); first += perPart) {
    const size_t n = std::min(perPart, items.size() - first);
    std::string doc = head + "<DeviceList Num=\"" + std::to_string(n) + "\">\r\n";
    for (size_t i = first; i < first + n; ++i) {
      const ZRSimCatalogItem& it = items[i];
      // CivilCode is the first six characters of the ID; substr returns fewer for a shorter ID.
      doc += "<Item>\r\n" + Element("DeviceID", it.id) + Element("Name", it.name) +
             Element("Manufacturer", "ZRSim") + Element("Model", "SimCam") +
             Element("Owner", "Owner") + Element("CivilCode", it.id.substr(0, 6)) +
             Element("Address", "Address") + Element("Parental", "0") +
             Element("ParentID", it.parentId) + Element("SafetyWay", "0") +
             Element("RegisterWay", "1") + Element("Secrecy", "0") + Element("Status", it.status) +
             "</Item>\r\n";
    }
    doc += "</DeviceList>\r\n</Response>\r\n";
    parts.push_back(std::move(doc));
  }
  return parts;
}

// channels fills both Channel and MaxCamera; the other fields are fixed.
std::string ZRSimDeviceInfoResponse(const std::string& sn, const std::string& deviceId,
                                    const std::string& name, const std::string& model,
                                    int channels) {
  return std::string(kDeclaration) + "<Response>\r\n" + Element("CmdType", "DeviceInfo") +
         Element("SN", sn) + Element("DeviceID", deviceId) + Element("DeviceName", name) +
         Element("Result", "OK") + Element("DeviceType", model) + Element("Manufacturer", "ZRSim") +
         Element("Model", model) + Element("Firmware", "1.0") +
         Element("Channel", std::to_string(channels)) +
         Element("MaxCamera", std::to_string(channels)) + Element("MaxAlarm", "1") +
         "</Response>\r\n";
}

// One OFFDUTY item per channel ID, with Num equal to the number of IDs.
std::string ZRSimDeviceStatusResponse(const std::string& sn, const std::string& deviceId,
                                      const std::vector<std::string>& channelIds,
                                      const std::string& deviceTime) {
  std::string doc =
      std::string(kDeclaration) + "<Response>\r\n" + Element("CmdType", "DeviceStatus") +
      Element("SN", sn) + Element("DeviceID", deviceId) + Element("Result", "OK") +
      Element("Online", "ONLINE") + Element("Status", "OK") + Element("Encode", "ON") +
      Element("Record", "OFF") + Element("DeviceTime", deviceTime) + "<Alarmstatus Num=\"" +
      std::to_string(channelIds.size()) + "\">\r\n";
  for (const std::string& id : channelIds)
    doc +=
        "<Item>\r\n" + Element("DeviceID", id) + Element("DutyStatus", "OFFDUTY") + "</Item>\r\n";
  return doc + "</Alarmstatus>\r\n</Response>\r\n";
}

// Splits records exactly as ZRSimCatalogResponses splits items. FilePath is built from the ID and
// the start seconds, and times are local text.
std::vector<std::string> ZRSimRecordInfoResponses(const std::string& sn,
                                                  const std::string& deviceId,
                                                  const std::string& name,
                                                  const std::vector<ZRSimRecordItem>& records,
                                                  size_t perPart) {
  perPart = std::max<size_t>(1, perPart);
  std::vector<std::string> parts;
  const std::string head = std::string(kDeclaration) + "<Response>\r\n" +
                           Element("CmdType", "RecordInfo") + Element("SN", sn) +
                           Element("DeviceID", deviceId) + Element("Name", name) +
                           Element("SumNum", std::to_string(records.size()));
  if (records.empty()) {
    parts.push_back(head + "<RecordList Num=\"0\">\r\n</RecordList>\r\n</Response>\r\n");
    return parts;
  }
  for (size_t first = 0; first < records.size(); first += perPart) {
    const size_t n = std::min(perPart, records.size() - first);
    std::string doc = head + "<RecordList Num=\"" + std::to_string(n) + "\">\r\n";
    for (size_t i = first; i < first + n; ++i) {
      const ZRSimRecordItem& r = records[i];
      doc += "<Item>\r\n" + Element("DeviceID", r.id) + Element("Name", r.name) +
             Element("FilePath", r.id + "/" + std::to_string(r.start) + ".ps") +
             Element("Address", "Address") + Element("StartTime", ZRSimTimeText(r.start)) +
             Element("EndTime", ZRSimTimeText(r.end)) + Element("Secrecy", "0") +
             Element("Type", "time") + "</Item>\r\n";
    }
    doc += "</RecordList>\r\n</Response>\r\n";
    parts.push_back(std::move(doc));
  }
  return parts;
}

std::string ZRSimDeviceControlResponse(const std::string& sn, const std::string& deviceId,
                                       bool ok) {
  return std::string(kDeclaration) + "<Response>\r\n" + Element("CmdType", "DeviceControl") +
         Element("SN", sn) + Element("DeviceID", deviceId) +
         Element("Result", ok ? "OK" : "ERROR") + "</Response>\r\n";
}

std::string ZRSimKeepalive(int sn, const std::string& deviceId) {
  return std::string(kDeclaration) + "<Notify>\r\n" + Element("CmdType", "Keepalive") +
         Element("SN", std::to_string(sn)) + Element("DeviceID", deviceId) +
         Element("Status", "OK") + "</Notify>\r\n";
}

// alarmTime is inserted as given. The description is fixed text in this file's own character set
// and is not converted here.
std::string ZRSimAlarmNotify(int sn, const std::string& deviceId, const std::string& alarmTime,
                             int priority, int method) {
  return std::string(kDeclaration) + "<Notify>\r\n" + Element("CmdType", "Alarm") +
         Element("SN", std::to_string(sn)) + Element("DeviceID", deviceId) +
         Element("AlarmPriority", std::to_string(priority)) +
         Element("AlarmMethod", std::to_string(method)) + Element("AlarmTime", alarmTime) +
         Element("AlarmDescription", "模拟报警") + "<Info>\r\n" + Element("AlarmType", "1") +
         "</Info>\r\n</Notify>\r\n";
}

std::string ZRSimMediaStatus(int sn, const std::string& deviceId) {
  return std::string(kDeclaration) + "<Notify>\r\n" + Element("CmdType", "MediaStatus") +
         Element("SN", std::to_string(sn)) + Element("DeviceID", deviceId) +
         Element("NotifyType", "121") + "</Notify>\r\n";
}

// Builds back-to-back records of recordSeconds each, aligned to multiples of it since the epoch,
// covering start to end, up to maxRecords. For example, start 1000, end 2000 and 600 s give
// records at 600, 1200 and 1800, each ending 599 s later.
std::vector<ZRSimRecordItem> ZRSimRecordList(const std::string& channelId, int64_t start,
                                             int64_t end, int recordSeconds, int maxRecords) {
  std::vector<ZRSimRecordItem> list;
  if (recordSeconds <= 0 || start < 0 || end < start) return list;
  int64_t t = start - start % recordSeconds;
  for (; t <= end && static_cast<int>(list.size()) < maxRecords; t += recordSeconds) {
    ZRSimRecordItem r;
    r.id = channelId;
    // Names are numbered by their place in the list, starting at 1.
    r.name = "录像" + std::to_string(list.size() + 1);
    r.start = t;
    r.end = t + recordSeconds - 1;
    if (r.end < start) continue;
    list.push_back(std::move(r));
  }
  return list;
}

// Needs exactly 16 hex digits (8 bytes), with the first byte A5 and the last byte the low 8 bits
// of the sum of the first seven. For example, A50F0108004000 sums to 0xFD, giving
// A50F0108004000FD. Byte 1 and the low nibble of byte 6 are not kept.
bool ZRSimReadPtz(std::string_view hex, ZRSimPtz* out) {
  if (hex.size() != 16) return false;
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    auto r = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    // Both characters must be hex digits; a pair like "A " parses one digit and fails the pointer
    // check.
    if (r.ec != std::errc() || r.ptr != hex.data() + 2 * i + 2) return false;
    b[i] = static_cast<uint8_t>(v);
  }
  if (b[0] != 0xA5) return false;
  unsigned sum = 0;
  for (int i = 0; i < 7; ++i) sum += b[i];
  if ((sum & 0xFF) != b[7]) return false;
  out->address = b[2];
  out->instruction = b[3];
  out->panSpeed = b[4];
  out->tiltSpeed = b[5];
  out->zoomSpeed = b[6] >> 4;
  return true;
}

std::string ZRSimPtzText(const ZRSimPtz& p) {
  std::string text;
  auto add = [&](const char* word, int speed) {
    if (!text.empty()) text += ' ';
    text += word;
    text += ' ';
    text += std::to_string(speed);
  };
  // A.3.2: bits 0-3 pan/tilt (right, left, down, up), bits 4-5 zoom (in, out).
  if (p.instruction & 0xC0) return "instruction " + std::to_string(p.instruction);
  if (p.instruction & 0x08) add("up", p.tiltSpeed);
  if (p.instruction & 0x04) add("down", p.tiltSpeed);
  if (p.instruction & 0x02) add("left", p.panSpeed);
  if (p.instruction & 0x01) add("right", p.panSpeed);
  if (p.instruction & 0x10) add("zoom-in", p.zoomSpeed);
  if (p.instruction & 0x20) add("zoom-out", p.zoomSpeed);
  // Each set bit adds a word and its speed. For example, 0x09 with tilt 64 and pan 32 gives "up 64
  // right 32"; no bits gives "stop".
  return text.empty() ? "stop" : text;
}

// Reads line by line, trimming the CR, and returns true if any line has the x= form. Later s=, c=,
// t= and y= lines overwrite earlier ones. Only the first m= line with a port in 1..65535 counts,
// y= is cut to 10 characters, and downloadspeed is kept only for 1..64.
bool ZRSimReadSdp(std::string_view sdp, ZRSimSdpOffer* out) {
  *out = ZRSimSdpOffer();
  bool any = false;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string line = Trim(sdp.substr(at, end - at));
    at = end + 1;
    if (line.size() < 2 || line[1] != '=') continue;
    any = true;
    const std::string v = line.substr(2);
    switch (line[0]) {
      case 's':
        out->session = v;
        break;
      case 'c': {
        size_t sp = v.rfind(' ');
        // Only the last word of c= is kept, so "IN IP4 host" gives host.
        if (sp != std::string::npos) out->address = v.substr(sp + 1);
        break;
      }
      case 't': {
        long long a = 0, b = 0;
        // Both times must parse, or neither is stored.
        if (std::sscanf(v.c_str(), "%lld %lld", &a, &b) == 2) {
          out->start = a;
          out->end = b;
        }
        break;
      }
      case 'm':
        if (!out->hasMedia) {
          int port = 0;
          char kind[16] = {0};
          if (std::sscanf(v.c_str(), "%15s %d", kind, &port) == 2 && port > 0 && port < 65536) {
            out->port = port;
            out->hasMedia = true;
          }
        }
        break;
      case 'y':
        out->ssrc = v.substr(0, 10);
        break;
      case 'a':
        if (v.rfind("downloadspeed:", 0) == 0) {
          int s = std::atoi(v.c_str() + 14);
          if (s > 0 && s <= 64) out->downloadSpeed = s;
        }
        break;
      default:
        break;
    }
  }
  return any;
}

// Offers payload type 96 as PS at 90 kHz, the type SendNext packetizes with. sendOnly picks
// sendonly or recvonly, an empty session becomes Play, and an empty SSRC leaves out y=.
std::string ZRSimSdpAnswer(const std::string& channelId, const std::string& address, int port,
                           const std::string& session, const std::string& ssrc, bool sendOnly) {
  std::string sdp = "v=0\r\no=" + channelId + " 0 0 IN IP4 " + address +
                    "\r\ns=" + (session.empty() ? std::string("Play") : session) + "\r\nc=IN IP4 " +
                    address + "\r\nt=0 0\r\nm=video " + std::to_string(port) +
                    " RTP/AVP 96\r\na=" + (sendOnly ? "sendonly" : "recvonly") +
                    "\r\na=rtpmap:96 PS/90000\r\n";
  if (!ssrc.empty()) sdp += "y=" + ssrc + "\r\n";
  // F.3: video codec 2 (H.264), resolution 5 (720p class), 25 fps,
  // constant bit rate 1000 kbit/s; audio codec 1 (G.711), 64 kbit/s, 8 kHz.
  return sdp + "f=v/2/5/25/1/1000a/1/1/1\r\n";
}

// The first non-empty line must have a space followed by RTSP/. method is its first word, set even
// when that check fails. Header names match case-insensitively, and lines without a colon or with
// unknown names are ignored. Returns false when no method was read.
bool ZRSimReadRtsp(std::string_view body, ZRSimRtsp* out) {
  *out = ZRSimRtsp();
  size_t at = 0;
  bool first = true;
  while (at < body.size()) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    std::string line = Trim(body.substr(at, end - at));
    at = end + 1;
    if (first) {
      if (line.empty()) continue;
      first = false;
      size_t sp = line.find(' ');
      out->method = line.substr(0, sp);
      if (sp == std::string::npos || line.find("RTSP/", sp) == std::string::npos) return false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Trim(line.substr(0, colon));
    std::string value = Trim(line.substr(colon + 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "cseq") {
      // A non-numeric CSeq reads as 0.
      out->cseq = std::atoi(value.c_str());
    } else if (name == "scale") {
      double s = std::strtod(value.c_str(), nullptr);
      if (s > 0 && s <= 64) out->scale = s;
    } else if (name == "range") {
      // npt=<start>-[<end>]; "now" means the current position.
      if (value.rfind("npt=", 0) == 0 && value.size() > 4 && value.compare(4, 3, "now") != 0) {
        double s = std::strtod(value.c_str() + 4, nullptr);
        if (s >= 0 && s < 1e9) out->rangeStartMs = static_cast<int64_t>(s * 1000);
      }
    } else if (name == "pausetime") {
      double s = std::strtod(value.c_str(), nullptr);
      // PauseTime is taken in seconds and stored as milliseconds, accepted below 1e9 seconds.
      if (s >= 0 && s < 1e9) out->pauseTimeMs = static_cast<int64_t>(s * 1000);
    }
  }
  return !out->method.empty();
}
