// Texts of the session signalling: SDP offers, Subject, MANSRTSP bodies,
// and the reading of an answer's SDP.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "ZRGB28181Session.h"
#include "ZRText.h"

namespace {

// snprintf into a string of the exact length.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The first call only measures: n is the length without the terminator. A format error or empty
  // output gives an empty string.
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return std::string();
  // Reserves one extra byte for the terminator snprintf writes; it is trimmed off afterwards.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

// In the play offer, o= names lineId at lineAddress, c= and m= say where the receiver takes RTP,
// and y= carries the ssrc padded to nine digits after a leading 0. For example, ssrc 123 gives
// y=0000000123.
std::string ZRSdpOfferPlay(std::string_view lineId, std::string_view lineAddress,
                           std::string_view receiverAddress, int receiverPort, int ssrc) {
  const std::string id(lineId), address(lineAddress), receiver(receiverAddress);
  return Format(
      "v=0\r\no=%s 0 0 IN IP4 %s\r\ns=Play\r\nc=IN IP4 %s\r\nt=0 0\r\n"
      "m=video %d RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
      "a=rtpmap:98 H264/90000\r\na=rtpmap:97 MPEG4/90000\r\ny=0%09d\r\nf=\r\n",
      id.c_str(), address.c_str(), receiver.c_str(), receiverPort, ssrc);
}

// Type 1 names the session Playback and any other type Download. u= names the channel, t= carries
// start and end as given, and y= always uses kPlaybackSsrc rather than a caller's ssrc.
std::string ZRSdpOfferPlayback(std::string_view lineId, std::string_view lineAddress, int type,
                               std::string_view channelId, std::string_view receiverAddress,
                               int64_t start, int64_t end, int receiverPort) {
  const std::string id(lineId), address(lineAddress), channel(channelId), receiver(receiverAddress);
  return Format("v=0\r\no=%s 0 0 IN IP4 %s\r\ns=%s\r\nu=%s:3\r\nc=IN IP4 %s\r\nt=%" PRId64
                " %" PRId64
                "\r\nm=video %d RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
                "a=rtpmap:98 H264/90000\r\na=rtpmap:97 MPEG4/90000\r\ny=0%09d\r\nf=",
                id.c_str(), address.c_str(), type == 1 ? "Playback" : "Download", channel.c_str(),
                receiver.c_str(), start, end, receiverPort, kPlaybackSsrc);
}

std::string ZRSubjectSenderSerial(int type, std::string_view targetId, int random) {
  // Any nonzero type gives "1" followed by random padded to 19 digits. For example, 42 gives a 1,
  // then 17 zeros, then 42: 20 characters.
  if (type != 0) return Format("1%019d", random);
  std::string serial = "0";
  // Type 0 keeps the target id but replaces its first character with 0; an empty id gives just
  // "0".
  if (!targetId.empty()) serial.append(targetId.substr(1));
  return serial;
}

std::string ZRSessionSubject(std::string_view targetId, std::string_view senderSerial,
                             std::string_view lineId, int ssrc) {
  std::string subject(targetId);
  // The layout is target:sender,line:ssrc.
  subject.append(1, ':').append(senderSerial).append(1, ',').append(lineId).append(1, ':');
  subject += std::to_string(ssrc);
  return subject;
}

std::string ZRMansrtspBody(int action, int cseq, int position) {
  // Action 1 pauses at position. Actions 0, 2 and 3 play from position at scale 1, 0.5 and 2. Any
  // other action gives an empty body.
  if (action == 1) return Format("PAUSE RTSP/1.0\r\nCSeq: %d\r\nPauseTime: %d\r\n", cseq, position);
  double scale;
  switch (action) {
    case 0:
      scale = 1.0;
      break;
    case 2:
      scale = 0.5;
      break;
    case 3:
      scale = 2.0;
      break;
    default:
      return std::string();
  }
  // %f prints six decimals, so scale 0.5 appears as 0.500000.
  return Format("PLAY RTSP/1.0\r\nCSeq: %d\r\nScale: %f\r\nRange: npt=%d-\r\n", cseq, scale,
                position);
}

bool ZRParseSdpEndpoint(std::string_view sdp, ZRSdpEndpoint* endpoint) {
  // Read here rather than with libosip2's SDP parser: that one refuses the
  // GB/T 28181 lines y= and f= that every device answer carries, and reads
  // past the end of some malformed texts. Only two values are needed.
  *endpoint = ZRSdpEndpoint();
  // Text with an embedded NUL is refused outright.
  if (sdp.find('\0') != std::string_view::npos) return false;
  bool first = true;
  bool inMedia = false;
  bool haveMedia = false;
  std::string sessionAddress, mediaAddress;
  size_t at = 0;
  while (at < sdp.size()) {
    size_t end = sdp.find('\n', at);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = sdp.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // The first line, even an empty one, must start with v=; otherwise the text is not read as
      // SDP.
      if (line.substr(0, 2) != "v=") return false;
      first = false;
      continue;
    }
    // Lines not of the form x=... are skipped.
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      if (haveMedia) break;  // only the first media counts
      inMedia = haveMedia = true;
      // m=<media> <port>[/<count>] <proto> <fmt> ...
      size_t blank = value.find(' ');
      // The port is whatever ZRDecimalValue reads from the text after the first blank.
      if (blank != std::string_view::npos) endpoint->port = ZRDecimalValue(value.substr(blank + 1));
    } else if (line[0] == 'c') {
      // c=IN IP4 <address>[/ttl]
      size_t last = value.rfind(' ');
      if (last == std::string_view::npos) continue;
      std::string address(value.substr(last + 1));
      address = address.substr(0, address.find('/'));
      if (inMedia) {
        // Only the first c= in each scope, session or first media, is kept.
        if (mediaAddress.empty()) mediaAddress = address;
      } else if (sessionAddress.empty()) {
        sessionAddress = address;
      }
    }
  }
  // Empty input never enters the loop, so first is still set and the parse fails here.
  if (first) return false;
  // The session-level address wins over the media one. If no m= line was seen, the port keeps its
  // reset value.
  endpoint->address = sessionAddress.empty() ? mediaAddress : sessionAddress;
  return true;
}
