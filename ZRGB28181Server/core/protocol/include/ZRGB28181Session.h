// Media sessions: what the console asks for, the session record with its
// two legs, and the texts of the session signalling (SDP offers, the
// Subject header, MANSRTSP bodies). Included by ZRGB28181Base.h; the texts
// are pure functions so they are tested on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZRGB28181UserAgent.h"

// What the console passes to OpenSession.
struct SessionRequest {
  int type = 0;                 // 0 real-time (Play), 1 Playback, 2 Download
  std::string channelId;        // the camera channel
  std::string decoderId;        // a decoder channel; empty for an own session
  std::string timePoint;        // Playback/Download: a time inside the wanted record file
  std::string altTimePoint;     // used when timePoint is empty
  std::string receiverAddress;  // SDP c= line
  int receiverPort = 0;         // SDP m= line
  int ssrc = 0;                 // SDP y= line for real-time sessions
};

// What the console passes to ControlSession.
struct SessionControl {
  int action = 0;    // 0 play, 1 pause, 2 play at half speed, 3 play at double speed
  int position = 0;  // seconds: the Range start (0, 2, 3) or the PauseTime (1)
};

// One leg per line. Device is the leg towards the camera; peer the leg
// towards the decoder (decoder session) or the upper platform (relayed).
struct ZRSessionLeg {
  std::string callId;  // Call-ID number of the last INVITE we sent on this line
  int deviceCid = -1;
  int deviceDid = -1;
  int deviceTid = -1;
  int peerCid = -1;
  int peerDid = -1;
  int peerTid = -1;
};

// The constant SSRC of every playback and download session.
constexpr int kPlaybackSsrc = 100000001;

// The SDP offer of a real-time session: our id and address in o=, the
// receiver's address and port, the SSRC in y= ("0" and 9 digits). Ends with
// a line end after f=.
std::string ZRSdpOfferPlay(std::string_view lineId, std::string_view lineAddress,
                           std::string_view receiverAddress, int receiverPort, int ssrc);

// The SDP offer of a Playback (type 1) or Download (any other type) session
// of channelId over the record span start..end (seconds since 1970). The
// y= value is 0100000001; no line end after f=.
std::string ZRSdpOfferPlayback(std::string_view lineId, std::string_view lineAddress, int type,
                               std::string_view channelId, std::string_view receiverAddress,
                               int64_t start, int64_t end, int receiverPort);

// The sender serial of the Subject: for type 0 the digit 0 followed by the
// target's id without its first character; otherwise "1" followed by
// random in 19 zero-padded digits.
std::string ZRSubjectSenderSerial(int type, std::string_view targetId, int random);

// The Subject header "sender id:sender serial,receiver id:receiver serial".
std::string ZRSessionSubject(std::string_view targetId, std::string_view senderSerial,
                             std::string_view lineId, int ssrc);

// The MANSRTSP body of a playback control; empty for an action outside 0-3.
std::string ZRMansrtspBody(int action, int cseq, int position);

// The connection address and the first media port of an SDP text.
struct ZRSdpEndpoint {
  std::string address;  // c= address (session level, else the first media's)
  int port = 0;         // decimal value of the first m= port
};
// False when the text does not begin with the v= line (or holds a NUL).
bool ZRParseSdpEndpoint(std::string_view sdp, ZRSdpEndpoint* endpoint);
