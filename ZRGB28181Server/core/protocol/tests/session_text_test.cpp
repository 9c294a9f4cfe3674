// Texts of the session signalling: the SDP offers, the Subject header, the
// MANSRTSP bodies, and the reading of an answer's SDP.
#include <gtest/gtest.h>

#include <string>

#include "ZRGB28181Session.h"

namespace {
const char* const kLineId = "34020000002000000001";
const char* const kCamera = "34020000001320000001";
}  // namespace

TEST(SessionText, PlayOfferIsTheRealTimeTemplate) {
  EXPECT_EQ(ZRSdpOfferPlay(kLineId, "10.0.0.2", "127.0.0.1", 6000, 42),
            "v=0\r\n"
            "o=34020000002000000001 0 0 IN IP4 10.0.0.2\r\n"
            "s=Play\r\n"
            "c=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\n"
            "m=video 6000 RTP/AVP 96 98 97\r\n"
            "a=recvonly\r\n"
            "a=rtpmap:96 PS/90000\r\n"
            "a=rtpmap:98 H264/90000\r\n"
            "a=rtpmap:97 MPEG4/90000\r\n"
            "y=0000000042\r\n"
            "f=\r\n");
}

TEST(SessionText, PlaybackOfferCarriesTheRecordSpanAndTheFixedSsrc) {
  // 10:00:00 to 10:30:00 of some day: two times 1800 s apart.
  const int64_t start = 1401962400;
  EXPECT_EQ(
      ZRSdpOfferPlayback(kLineId, "10.0.0.2", 1, kCamera, "127.0.0.1", start, start + 1800, 6000),
      "v=0\r\n"
      "o=34020000002000000001 0 0 IN IP4 10.0.0.2\r\n"
      "s=Playback\r\n"
      "u=34020000001320000001:3\r\n"
      "c=IN IP4 127.0.0.1\r\n"
      "t=1401962400 1401964200\r\n"
      "m=video 6000 RTP/AVP 96 98 97\r\n"
      "a=recvonly\r\n"
      "a=rtpmap:96 PS/90000\r\n"
      "a=rtpmap:98 H264/90000\r\n"
      "a=rtpmap:97 MPEG4/90000\r\n"
      "y=0100000001\r\n"
      "f=");
}

TEST(SessionText, DownloadOfferForEveryOtherTypeWithSixtyFourBitTimes) {
  // Times past 2038 need all 64 bits.
  for (int type : {2, 7}) {
    std::string sdp = ZRSdpOfferPlayback(kLineId, "10.0.0.2", type, kCamera, "127.0.0.1",
                                         4102444800LL, 4102448400LL, 6002);
    EXPECT_NE(sdp.find("\r\ns=Download\r\n"), std::string::npos) << type;
    EXPECT_NE(sdp.find("\r\nt=4102444800 4102448400\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("\r\nm=video 6002 RTP/AVP"), std::string::npos);
    EXPECT_EQ(sdp.substr(sdp.size() - 16), "y=0100000001\r\nf=");
  }
}

TEST(SessionText, SubjectOfRealTimeAndPlaybackSessions) {
  // Real time: the camera's id, then the same id with its first character
  // replaced by 0, then the server's id and the SSRC.
  EXPECT_EQ(ZRSessionSubject(kCamera, ZRSubjectSenderSerial(0, kCamera, 999), kLineId, 0),
            "34020000001320000001:04020000001320000001,34020000002000000001:0");
  EXPECT_EQ(ZRSessionSubject(kCamera, ZRSubjectSenderSerial(0, kCamera, 0), kLineId, 1234),
            "34020000001320000001:04020000001320000001,34020000002000000001:1234");
  // Playback and download: "1" and the random number in 19 digits.
  EXPECT_EQ(ZRSubjectSenderSerial(1, kCamera, 12345), "10000000000000012345");
  EXPECT_EQ(ZRSubjectSenderSerial(2, kCamera, 32767), "10000000000000032767");
  EXPECT_EQ(ZRSessionSubject(kCamera, ZRSubjectSenderSerial(1, kCamera, 0), kLineId, kPlaybackSsrc),
            "34020000001320000001:10000000000000000000,34020000002000000001:100000001");
  // An empty id cannot lose its first character.
  EXPECT_EQ(ZRSubjectSenderSerial(0, "", 0), "0");
}

TEST(SessionText, MansrtspBodies) {
  struct Case {
    int action, cseq, position;
    const char* body;
  } cases[] = {
      {0, 7, 30, "PLAY RTSP/1.0\r\nCSeq: 7\r\nScale: 1.000000\r\nRange: npt=30-\r\n"},
      {1, 8, 45, "PAUSE RTSP/1.0\r\nCSeq: 8\r\nPauseTime: 45\r\n"},
      {2, 9, 0, "PLAY RTSP/1.0\r\nCSeq: 9\r\nScale: 0.500000\r\nRange: npt=0-\r\n"},
      {3, 10, 120, "PLAY RTSP/1.0\r\nCSeq: 10\r\nScale: 2.000000\r\nRange: npt=120-\r\n"},
      {4, 11, 0, ""},
      {-1, 12, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRMansrtspBody(c.action, c.cseq, c.position), c.body) << c.action;
  }
}

TEST(SessionText, SdpEndpointOfAnswers) {
  ZRSdpEndpoint e;
  // Our own offer, with the GB/T 28181 y= and f= lines.
  ASSERT_TRUE(ZRParseSdpEndpoint(ZRSdpOfferPlay(kLineId, "10.0.0.2", "127.0.0.9", 6000, 1), &e));
  EXPECT_EQ(e.address, "127.0.0.9");
  EXPECT_EQ(e.port, 6000);
  // The connection line of the first media when the session has none.
  ASSERT_TRUE(
      ZRParseSdpEndpoint("v=0\r\no=x 0 0 IN IP4 1.2.3.4\r\ns=Play\r\nt=0 0\r\n"
                         "m=video 15060 RTP/AVP 96\r\nc=IN IP4 127.0.0.5\r\n"
                         "a=sendonly\r\ny=0100000001\r\n",
                         &e));
  EXPECT_EQ(e.address, "127.0.0.5");
  EXPECT_EQ(e.port, 15060);
  // A playback offer ends with f= and no line end.
  ASSERT_TRUE(ZRParseSdpEndpoint(
      ZRSdpOfferPlayback(kLineId, "10.0.0.2", 1, kCamera, "127.0.0.7", 1, 2, 6004), &e));
  EXPECT_EQ(e.address, "127.0.0.7");
  EXPECT_EQ(e.port, 6004);
}

TEST(SessionText, SdpEndpointRefusesWhatIsNotSdp) {
  ZRSdpEndpoint e;
  EXPECT_FALSE(ZRParseSdpEndpoint("", &e));
  EXPECT_FALSE(ZRParseSdpEndpoint("<?xml version=\"1.0\"?><Notify/>", &e));
  EXPECT_FALSE(ZRParseSdpEndpoint(std::string("v=0\r\n\0m=video 1 RTP/AVP 96\r\n", 28), &e));
  EXPECT_TRUE(e.address.empty());
  EXPECT_EQ(e.port, 0);
  // Cut short, or with odd line ends: read as far as it goes.
  ASSERT_TRUE(ZRParseSdpEndpoint("v=0\rc=IN IP4 1.2.3.4\rm=video 9", &e));
  ASSERT_TRUE(ZRParseSdpEndpoint("v=0\nc=IN\nm=video\nc=IN IP4 10.1.1.1/127\n", &e));
  EXPECT_EQ(e.address, "10.1.1.1");
  EXPECT_EQ(e.port, 0);
  // Only the first media line counts.
  ASSERT_TRUE(
      ZRParseSdpEndpoint("v=0\r\nm=video 100 RTP/AVP 96\r\nm=audio 200 RTP/AVP 8\r\n"
                         "c=IN IP4 9.9.9.9\r\n",
                         &e));
  EXPECT_EQ(e.port, 100);
  EXPECT_EQ(e.address, "");
}
