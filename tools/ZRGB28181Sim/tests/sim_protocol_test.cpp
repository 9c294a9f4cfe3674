// The simulator's pure parts: Program Stream writer, RTP packetisation,
// MANSCDP documents, PTZ, SDP, MANSRTSP, record lists and the device plan.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "ZRPsWriter.h"
#include "ZRSimConfig.h"
#include "ZRSimProtocol.h"

namespace {

// Reads the 33-bit SCR base of the pack header at `at`; p starts after the 4-byte start code, and
// the 9-bit extension is not read.
uint64_t ScrOf(const ZRBytes& b, size_t at) {
  // 13818-1 2.5.3.3: 3 + 15 + 15 bits around markers.
  const uint8_t* p = b.data() + at + 4;
  return (static_cast<uint64_t>(p[0] & 0x38) << 27) | (static_cast<uint64_t>(p[0] & 0x03) << 28) |
         (static_cast<uint64_t>(p[1]) << 20) | (static_cast<uint64_t>(p[2] & 0xF8) << 12) |
         (static_cast<uint64_t>(p[2] & 0x03) << 13) | (static_cast<uint64_t>(p[3]) << 5) |
         (p[4] >> 3);
}

// Reads a 33-bit PTS: bits 32..30 from p[0], 29..15 from p[1] and p[2], and 14..0 from p[3] and
// p[4], skipping each marker bit.
uint64_t PtsOf(const uint8_t* p) {
  return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
         (static_cast<uint64_t>(p[2] & 0xFE) << 14) | (static_cast<uint64_t>(p[3]) << 7) |
         (p[4] >> 1);
}

}  // namespace

TEST(PsWriter, PackHeaderCarriesTheScrWithItsMarkers) {
  ZRPsWriter w;
  // 0x1FFFFFFFF is the largest 33-bit value and sets every SCR bit; 0x123456789 mixes the bits to
  // catch any shifted field.
  for (uint64_t scr : {0ull, 1ull, 90000ull, 0x1FFFFFFFFull, 0x123456789ull}) {
    ZRBytes b;
    w.WritePackHeader(scr, &b);
    // 14 bytes is an MPEG-2 pack header with no stuffing bytes.
    ASSERT_EQ(b.size(), 14u);
    EXPECT_EQ(b[3], 0xBA);
    // Mask 0xC4 keeps the top two bits, which must be '01', and bit 2, the marker after the first
    // three SCR bits.
    EXPECT_EQ(b[4] & 0xC4, 0x44) << "'01' and the first marker";
    EXPECT_EQ(b[6] & 0x04, 0x04);
    EXPECT_EQ(b[8] & 0x04, 0x04);
    EXPECT_EQ(b[9] & 0x01, 0x01);
    // The two marker bits at the end of the mux rate.
    EXPECT_EQ(b[12] & 0x03, 0x03);
    EXPECT_EQ(ScrOf(b, 0), scr);
  }
}

TEST(PsWriter, KeyPicturePackHasSystemHeaderAndMapWithValidCrc) {
  ZRPsWriter w;
  // An Annex B access unit: SPS (0x67) then an IDR slice (0x65), each behind a four-byte start
  // code.
  const uint8_t au[] = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x65, 9, 9};
  ZRBytes key, plain;
  // PTS 3600 and 7200 are 40 and 80 ms at 90 kHz.
  w.WriteVideoPack(au, sizeof au, true, 3600, &key);
  w.WriteVideoPack(au, sizeof au, false, 7200, &plain);
  // pack 14, system header 6 + 12, map 6 + 18, PES 9 + 5 + payload.
  ASSERT_EQ(key.size(), 14u + 18 + 24 + 14 + sizeof au);
  EXPECT_EQ(plain.size(), 14u + 14 + sizeof au);
  EXPECT_EQ(key[17], 0xBB);
  // The map starts after the pack header (14) and the system header (18), at byte 32.
  const size_t map = 14 + 18;
  EXPECT_EQ(key[map + 3], 0xBC);
  // The CRC over the whole map, CRC included, leaves zero (annex A).
  EXPECT_EQ(ZRMpegCrc32(key.data() + map, 24), 0u);
  // In the map, the first stream's type sits at +12 and its ID at +13; the second stream's type
  // sits at +16.
  EXPECT_EQ(key[map + 12], kPsStreamTypeH264);
  EXPECT_EQ(key[map + 13], kPsVideoStreamId);
  EXPECT_EQ(key[map + 16], kPsStreamTypeG711A);
  const size_t pes = map + 24;
  EXPECT_EQ(key[pes + 3], kPsVideoStreamId);
  // The PES length counts the bytes after the length field: 3 flag bytes, 5 PTS bytes and the
  // 15-byte payload, 23 in all.
  EXPECT_EQ((key[pes + 4] << 8 | key[pes + 5]), static_cast<int>(3 + 5 + sizeof au));
  // After 6 bytes of start code and length and 3 flag bytes, the PTS starts at +9 and the payload
  // at +14.
  EXPECT_EQ(PtsOf(&key[pes + 9]), 3600u);
  EXPECT_EQ(std::memcmp(&key[pes + 14], au, sizeof au), 0);
  EXPECT_EQ(plain[14 + 3], kPsVideoStreamId) << "no headers in front of other pictures";
}

TEST(PsWriter, LargePictureContinuesInFurtherPesPacketsOfThePack) {
  ZRPsWriter w;
  // 150000 bytes is more than a 16-bit PES length can cover, so three packets are needed.
  ZRBytes au(150000);
  // A byte pattern that changes every position, so a lost, doubled or moved byte breaks the
  // equality.
  for (size_t i = 0; i < au.size(); ++i) au[i] = static_cast<uint8_t>(i * 7 + 1);
  ZRBytes b;
  w.WriteVideoPack(au.data(), au.size(), false, 90000, &b);
  ZRBytes payload;
  int packets = 0;
  // Starts after the 14-byte pack header; a non-key picture has no system header or map in front.
  for (size_t at = 14; at < b.size();) {
    ASSERT_EQ(b[at + 3], kPsVideoStreamId);
    const size_t length = b[at + 4] << 8 | b[at + 5];
    const size_t header = b[at + 8];
    EXPECT_EQ(header, packets == 0 ? 5u : 0u) << "a PTS only on the first";
    // The payload runs from after the 9 fixed bytes and the header data to the end given by the
    // length.
    payload.insert(payload.end(), b.begin() + at + 9 + header, b.begin() + at + 6 + length);
    at += 6 + length;
    ++packets;
  }
  EXPECT_EQ(packets, 3);
  EXPECT_EQ(payload, au);
}

TEST(PsWriter, PacketizeSplitsPackAndMarksItsLastPacket) {
  // With 1400 bytes per packet, 3000 bytes split into 1400, 1400 and 200.
  ZRBytes pack(3000, 0xAB);
  uint16_t seq = 65534;
  std::vector<ZRBytes> packets;
  // 0x01020304 lands in bytes 4 to 7, the RTP timestamp, and 77 in byte 11, the SSRC.
  ZRPacketizePack(pack.data(), pack.size(), 1400, 96, &seq, 0x01020304, 77,
                  [&](const uint8_t* p, size_t n) { packets.emplace_back(p, p + n); });
  ASSERT_EQ(packets.size(), 3u);
  // Sequence numbers 65534, 65535 and 0 were used, so the next one is 1.
  EXPECT_EQ(seq, 1) << "wraps";
  EXPECT_EQ(packets[0].size(), 1412u);
  EXPECT_EQ(packets[2].size(), 12u + 200);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i][0], 0x80);
    // Only the last packet of the pack has the marker bit.
    EXPECT_EQ(packets[i][1], i == 2 ? 0x80 | 96 : 96);
    EXPECT_EQ(packets[i][4], 1);
    EXPECT_EQ(packets[i][7], 4);
    EXPECT_EQ(packets[i][11], 77);
  }
  EXPECT_EQ((packets[1][2] << 8 | packets[1][3]), 65535);
}

TEST(SimManscdp, ReadsQueriesAndControls) {
  ZRSimManscdpRequest q;
  // CRLF line ends and the spaces around the DeviceID are accepted; the ID is trimmed.
  ASSERT_TRUE(ZRSimReadManscdp(
      "<?xml version=\"1.0\"?>\r\n<Query>\r\n<CmdType>RecordInfo</CmdType>\r\n<SN>17</SN>\r\n"
      "<DeviceID> 34020000001310000001 </DeviceID>\r\n<StartTime>2024-01-02T10:00:00</StartTime>"
      "<EndTime>2024-01-02T12:00:00</EndTime><Type>all</Type></Query>",
      &q));
  EXPECT_EQ(q.root, "Query");
  EXPECT_EQ(q.cmdType, "RecordInfo");
  EXPECT_EQ(q.sn, "17");
  EXPECT_EQ(q.deviceId, "34020000001310000001");
  EXPECT_EQ(q.startTime, "2024-01-02T10:00:00");
  ASSERT_TRUE(
      ZRSimReadManscdp("<Control><CmdType>DeviceControl</CmdType><SN>x1</SN>"
                       "<DeviceID>1</DeviceID><TeleBoot>Boot</TeleBoot></Control>",
                       &q));
  EXPECT_EQ(q.teleBoot, "Boot");
  EXPECT_EQ(q.sn, "") << "an SN that is not a number is dropped";
  // Text that is not XML, and empty text, are rejected.
  EXPECT_FALSE(ZRSimReadManscdp("not xml", &q));
  EXPECT_FALSE(ZRSimReadManscdp("", &q));
}

TEST(SimManscdp, CatalogIsSentInPartsWithGb2312Names) {
  std::vector<ZRSimCatalogItem> items;
  for (int i = 0; i < 5; ++i)
    items.push_back({"3402000000131000000" + std::to_string(i), "通道" + std::to_string(i), "p"});
  // 5 items at 2 per part give 3 parts, of 2, 2 and 1 items.
  auto parts = ZRSimCatalogResponses("9", "34020000001320000001", items, 2);
  ASSERT_EQ(parts.size(), 3u);
  int total = 0;
  for (const auto& p : parts) {
    // The conversion also rewrites the declaration's encoding to GB2312.
    const std::string gb = ZRSimToGb2312(p);
    EXPECT_NE(gb.find("encoding=\"GB2312\""), std::string::npos);
    EXPECT_EQ(gb.find("通道"), std::string::npos) << "no UTF-8 left";
    EXPECT_NE(gb.find("\xCD\xA8\xB5\xC0"), std::string::npos) << "通道 in GB2312";
    TiXmlDocument doc;
    // The UTF-8 original is parsed, not the converted text.
    doc.Parse(p.c_str());
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->FirstChildElement("SumNum")->GetText(), "5");
    EXPECT_STREQ(root->FirstChildElement("SN")->GetText(), "9");
    int n = 0;
    for (const TiXmlElement* it = root->FirstChildElement("DeviceList")->FirstChildElement("Item");
         it; it = it->NextSiblingElement("Item"))
      ++n;
    int num = 0;
    root->FirstChildElement("DeviceList")->QueryIntAttribute("Num", &num);
    // Num counts only this part's items, while SumNum gives the total in every part.
    EXPECT_EQ(n, num);
    total += n;
  }
  EXPECT_EQ(total, 5);
  EXPECT_EQ(ZRSimCatalogResponses("1", "x", {}, 4).size(), 1u) << "SumNum 0 still answers";
}

TEST(SimManscdp, RecordListCoversTheAskedSpan) {
  struct Case {
    int64_t start, end;
    int seconds, max;
    size_t count;
    int64_t firstStart;
  } cases[] = {
      {3600, 3600 + 7199, 3600, 24, 2, 3600},  // two whole files
      {3700, 3800, 3600, 24, 1, 3600},         // inside one file
      {0, 86400 * 10, 3600, 24, 24, 0},        // capped
      {5000, 4000, 3600, 24, 0, 0},            // reversed span
  };
  for (const Case& c : cases) {
    auto list = ZRSimRecordList("c", c.start, c.end, c.seconds, c.max);
    ASSERT_EQ(list.size(), c.count) << c.start;
    if (!list.empty()) {
      EXPECT_EQ(list[0].start, c.firstStart);
      // A file's end is inclusive: start + seconds - 1.
      EXPECT_EQ(list[0].end - list[0].start, c.seconds - 1);
    }
  }
}

TEST(SimManscdp, TimeTextRoundTripsAndRejectsNonsense) {
  const int64_t t = ZRSimParseTimeText("2024-03-05T06:07:08");
  ASSERT_GT(t, 0);
  EXPECT_EQ(ZRSimTimeText(t), "2024-03-05T06:07:08");
  // A space is accepted in place of the 'T'.
  EXPECT_EQ(ZRSimParseTimeText("2024-03-05 06:07:08"), t);
  for (const char* bad :
       {"", "2024-13-05T06:07:08", "2024-03-05", "x", "2024-03-05T06:07", "99999-01-01T00:00:00"})
    EXPECT_EQ(ZRSimParseTimeText(bad), -1) << bad;
}

TEST(SimPtz, ReadsTheEightBytesOfAppendixA) {
  struct Case {
    const char* hex;
    bool ok;
    const char* text;
  } cases[] = {
      {"A50F000800C80084", true, "up 200"}, {"A50F011000008045", true, "zoom-in 8"},
      {"A50F0000000000B4", true, "stop"},   {"A50F000A2030000E", true, "up 48 left 32"},
      {"A50F000800C80085", false, ""},      {"B50F000800C80094", false, ""},
      {"A50F000800C800", false, ""},        {"A50F000800C8008G", false, ""},
  };
  for (const Case& c : cases) {
    ZRSimPtz p;
    ASSERT_EQ(ZRSimReadPtz(c.hex, &p), c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(ZRSimPtzText(p), c.text) << c.hex;
    }
  }
}

TEST(SimSdp, ReadsTheOfferOfEachSessionType) {
  ZRSimSdpOffer o;
  ASSERT_TRUE(
      ZRSimReadSdp("v=0\r\no=34020000002000000001 0 0 IN IP4 127.0.0.1\r\ns=Playback\r\n"
                   "u=34020000001310000001:3\r\nc=IN IP4 127.0.0.2\r\nt=1700000000 1700001800\r\n"
                   "m=video 6000 RTP/AVP 96 98 97\r\na=recvonly\r\na=rtpmap:96 PS/90000\r\n"
                   "a=downloadspeed:4\r\ny=0100000001\r\nf=",
                   &o));
  EXPECT_EQ(o.session, "Playback");
  EXPECT_EQ(o.address, "127.0.0.2");
  EXPECT_EQ(o.port, 6000);
  EXPECT_EQ(o.ssrc, "0100000001");
  EXPECT_EQ(o.end - o.start, 1800);
  EXPECT_EQ(o.downloadSpeed, 4);
  // Bare LF line ends are accepted; the offer parses but has no media.
  ASSERT_TRUE(ZRSimReadSdp("v=0\nm=video 70000 RTP/AVP 96\n", &o));
  EXPECT_FALSE(o.hasMedia) << "a port beyond 65535 is no media";
  // Text with no SDP lines is rejected.
  EXPECT_FALSE(ZRSimReadSdp("garbage", &o));
  const std::string answer = ZRSimSdpAnswer("c", "127.0.0.1", 4000, "Play", "0123", true);
  EXPECT_NE(answer.find("m=video 4000 RTP/AVP 96\r\n"), std::string::npos);
  EXPECT_NE(answer.find("a=sendonly\r\n"), std::string::npos);
  EXPECT_NE(answer.find("y=0123\r\n"), std::string::npos);
}

TEST(SimRtsp, ReadsPlayPauseScaleAndRange) {
  struct Case {
    const char* body;
    bool ok;
    const char* method;
    double scale;
    int64_t range, pause;
  } cases[] = {
      {"PLAY RTSP/1.0\r\nCSeq: 3\r\nScale: 2.000000\r\nRange: npt=10-\r\n", true, "PLAY", 2.0,
       10000, -1},
      {"PLAY RTSP/1.0\r\nCSeq: 4\r\nRange: npt=now-\r\n", true, "PLAY", 0, -1, -1},
      {"PAUSE RTSP/1.0\r\nCSeq: 5\r\nPauseTime: 7\r\n", true, "PAUSE", 0, -1, 7000},
      {"PLAY RTSP/1.0\r\nscale: -1\r\nrange: npt=abc\r\n", true, "PLAY", 0, 0, -1},
      {"PLAY\r\n", false, "PLAY", 0, -1, -1},
      {"", false, "", 0, -1, -1},
  };
  for (const Case& c : cases) {
    ZRSimRtsp r;
    ASSERT_EQ(ZRSimReadRtsp(c.body, &r), c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(r.method, c.method);
    EXPECT_DOUBLE_EQ(r.scale, c.scale) << c.body;
    EXPECT_EQ(r.rangeStartMs, c.range) << c.body;
    EXPECT_EQ(r.pauseTimeMs, c.pause) << c.body;
  }
}

TEST(SimConfig, PlanGivesEveryDeviceItsIdPortAndChannels) {
  ZRSimOptions o;
  o.cameras = 4;
  o.channels = 2;
  o.nvrs = 1;
  o.decoders = 1;
  o.portBase = 20000;
  auto devices = ZRSimPlanDevices(o);
  // 4 cameras, 1 NVR and 1 decoder give 6 devices, in that order.
  ASSERT_EQ(devices.size(), 6u);
  EXPECT_EQ(devices[0].id, "34020000001320000001");
  EXPECT_EQ(devices[0].channels[1].id, "34020000001310000002");
  EXPECT_EQ(devices[4].id, "34020000001180000001");
  EXPECT_EQ(devices[4].channels.size(), 4u);
  EXPECT_EQ(devices[5].id, "34020000001140000001");
  EXPECT_EQ(devices[5].channels[0].id.substr(10, 3), "133");
  std::set<std::string> ids;
  for (size_t i = 0; i < devices.size(); ++i) {
    // Ports run on from portBase in device order.
    EXPECT_EQ(devices[i].port, 20000 + static_cast<int>(i));
    EXPECT_EQ(devices[i].id.size(), 20u);
    ids.insert(devices[i].id);
    for (const auto& c : devices[i].channels) ids.insert(c.id);
  }
  // 6 devices, 4 x 2 camera channels, 4 NVR channels and 1 decoder channel make 19 IDs, every one
  // different.
  EXPECT_EQ(ids.size(), 6u + 8 + 4 + 1) << "no ID twice";
}

TEST(SimConfig, FlagsAndSettingsFile) {
  char path[] = "/tmp/zr_sim_config_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file sets the server ID and port and 3 cameras; the flags below override some of these.
  const char ini[] = "[server]\nid=34020000002000000009\nport=5999\n[devices]\ncameras=3\n";
  ASSERT_EQ(write(fd, ini, sizeof ini - 1), static_cast<ssize_t>(sizeof ini - 1));
  close(fd);
  const char* argv[] = {"sim",   "--config",  path,       "--cameras",     "7",
                        "--nvr", "--decoder", "--server", "127.0.0.2:6000"};
  ZRSimOptions o;
  bool help = false;
  std::string error;
  // argc 9 covers every entry of argv.
  ASSERT_TRUE(ZRSimParseArgs(9, const_cast<char**>(argv), &o, &help, &error)) << error;
  EXPECT_EQ(o.serverId, "34020000002000000009");
  EXPECT_EQ(o.cameras, 7) << "flags override the file";
  EXPECT_EQ(o.nvrs, 1);
  EXPECT_EQ(o.decoders, 1);
  EXPECT_EQ(o.serverAddress, "127.0.0.2");
  EXPECT_EQ(o.serverPort, 6000);
  unlink(path);
  // Each of these must fail: a flag with no value, a count that is not a number, an unknown flag,
  // --size, and a settings file that can't be read.
  for (std::vector<const char*> bad :
       std::vector<std::vector<const char*>>{{"sim", "--cameras"},
                                             {"sim", "--cameras", "x"},
                                             {"sim", "--bogus"},
                                             {"sim", "--size", "10"},
                                             {"sim", "--config", "/nonexistent/x.ini"}}) {
    ZRSimOptions b;
    EXPECT_FALSE(ZRSimParseArgs(static_cast<int>(bad.size()), const_cast<char**>(bad.data()), &b,
                                &help, &error))
        << bad[1];
  }
}
