// The simulator's readers and writers of what a GB/T 28181 device speaks:
// MANSCDP documents (queries and controls in, responses and notifications
// out, GB2312 on the wire), the SDP of an INVITE, MANSRTSP bodies and the
// PTZ command. Pure functions; every reader takes untrusted network input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- MANSCDP in ------------------------------------------------------------

struct ZRSimManscdpRequest {
  std::string root;     // Query, Control, Notify, Response
  std::string cmdType;  // Catalog, DeviceInfo, ...
  std::string sn;       // as received (digits only, else empty)
  std::string deviceId;
  // RecordInfo
  std::string startTime, endTime, type;
  // DeviceControl
  std::string ptzCmd, teleBoot, recordCmd, guardCmd, alarmCmd;
  std::string result;  // Response
};

// False when the body is not a MANSCDP document (no root element).
bool ZRSimReadManscdp(std::string_view body, ZRSimManscdpRequest* out);

// --- MANSCDP out -----------------------------------------------------------

struct ZRSimCatalogItem {
  std::string id;
  std::string name;  // UTF-8; sent as GB2312
  std::string parentId;
  std::string status = "ON";
};

struct ZRSimRecordItem {
  std::string id;
  std::string name;
  int64_t start = 0;  // seconds since 1970
  int64_t end = 0;
};

// UTF-8 to GB2312 (GB18030 for what GB2312 lacks); unconvertible bytes become '?'.
std::string ZRSimToGb2312(std::string_view utf8);

// "YYYY-MM-DDThh:mm:ss" in local time, and back (-1 when unreadable).
std::string ZRSimTimeText(int64_t seconds);
int64_t ZRSimParseTimeText(std::string_view text);

// Each returns the document in UTF-8; the caller converts it (ZRSimToGb2312)
// as the declaration says GB2312.
std::vector<std::string> ZRSimCatalogResponses(const std::string& sn, const std::string& deviceId,
                                               const std::vector<ZRSimCatalogItem>& items,
                                               size_t itemsPerPart);
std::string ZRSimDeviceInfoResponse(const std::string& sn, const std::string& deviceId,
                                    const std::string& name, const std::string& model,
                                    int channels);
std::string ZRSimDeviceStatusResponse(const std::string& sn, const std::string& deviceId,
                                      const std::vector<std::string>& channelIds,
                                      const std::string& deviceTime);
std::vector<std::string> ZRSimRecordInfoResponses(const std::string& sn,
                                                  const std::string& deviceId,
                                                  const std::string& name,
                                                  const std::vector<ZRSimRecordItem>& records,
                                                  size_t itemsPerPart);
std::string ZRSimDeviceControlResponse(const std::string& sn, const std::string& deviceId, bool ok);
std::string ZRSimKeepalive(int sn, const std::string& deviceId);
std::string ZRSimAlarmNotify(int sn, const std::string& deviceId, const std::string& alarmTime,
                             int priority, int method);
// MediaStatus 121: the file being played back or downloaded has ended.
std::string ZRSimMediaStatus(int sn, const std::string& deviceId);

// The synthetic record list of a channel: files of recordSeconds each,
// aligned to multiples of recordSeconds since 1970, that overlap
// [start, end]; at most maxRecords, earliest first.
std::vector<ZRSimRecordItem> ZRSimRecordList(const std::string& channelId, int64_t start,
                                             int64_t end, int recordSeconds, int maxRecords);

// --- PTZ -------------------------------------------------------------------

struct ZRSimPtz {
  int address = 0;
  int instruction = 0;
  int panSpeed = 0, tiltSpeed = 0, zoomSpeed = 0;
};
// Reads the 16 hexadecimal digits of a PTZCmd (GB/T 28181 A.3); false when
// they are not 8 bytes starting A5 with a correct checksum.
bool ZRSimReadPtz(std::string_view hex, ZRSimPtz* out);
// "up 200", "left 30 zoom-in 8", "stop" ...
std::string ZRSimPtzText(const ZRSimPtz& ptz);

// --- SDP of an INVITE --------------------------------------------------------

struct ZRSimSdpOffer {
  std::string session;         // s=: Play, Playback, Download
  std::string address;         // c=
  int port = 0;                // first m= port
  std::string ssrc;            // y=, 10 digits
  int64_t start = 0, end = 0;  // t=
  int downloadSpeed = 0;       // a=downloadspeed
  bool hasMedia = false;
};
bool ZRSimReadSdp(std::string_view sdp, ZRSimSdpOffer* out);
std::string ZRSimSdpAnswer(const std::string& channelId, const std::string& address, int port,
                           const std::string& session, const std::string& ssrc, bool sendOnly);

// --- MANSRTSP --------------------------------------------------------------

struct ZRSimRtsp {
  std::string method;  // PLAY, PAUSE, TEARDOWN
  int cseq = -1;
  double scale = 0;           // 0 when absent
  int64_t rangeStartMs = -1;  // npt start; -1 when absent or "now"
  int64_t pauseTimeMs = -1;
};
bool ZRSimReadRtsp(std::string_view body, ZRSimRtsp* out);
