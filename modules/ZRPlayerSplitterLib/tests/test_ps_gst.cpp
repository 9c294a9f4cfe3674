// The Program Stream demuxer on a stream written by an independent muxer
// (GStreamer's mpegpsmux; see data/make_gst_ps.sh), checked against the very
// H.264 and MP3 bytes that muxer was given.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ZRPlayerDemuxerPS.h"
#include "ps_fixture.h"

using fixture::Bytes;

namespace {

Bytes ReadFile(const std::string& name) {
  std::ifstream f(std::string(ZR_SPLITTER_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The NAL units of an Annex B stream, each from its 00 00 01 up to the next.
std::vector<Bytes> NalUnits(const Bytes& es) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i);
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : es.size();
    units.emplace_back(es.begin() + static_cast<long>(starts[k]),
                       es.begin() + static_cast<long>(end));
  }
  return units;
}

struct Picture {
  Bytes expected;  // what the demuxer must hand out for it
  int type;
};

}  // namespace

TEST(DemuxerPSGStreamer, EveryH264FrameOnceInOrderWithItsType) {
  const Bytes ps = ReadFile("gst_h264_mp3.ps");
  const Bytes es = ReadFile("gst_h264_mp3.h264");
  const Bytes mp3 = ReadFile("gst_h264_mp3.mp3");
  ASSERT_GT(ps.size(), 10000u);
  ASSERT_GT(es.size(), 10000u);
  ASSERT_GT(mp3.size(), 1000u);

  // The pictures of the elementary stream: 50, one slice each, a key frame
  // every 12 (the encoder settings), key frames with the SPS and PPS that
  // precede them.
  std::vector<Picture> pictures;
  Bytes sps, pps;
  for (const Bytes& u : NalUnits(es)) {
    const int t = u[3] & 31;
    if (t == 7) sps = u;
    if (t == 8) pps = u;
    if (t != 1 && t != 5) continue;
    Picture p;
    p.type = pictures.size() % 12 == 0 ? ZRMedia::FRAME_I : ZRMedia::FRAME_P;
    EXPECT_EQ(t == 5, p.type == ZRMedia::FRAME_I);
    if (t == 5) {
      p.expected = sps;
      fixture::Append(p.expected, pps);
    }
    fixture::Append(p.expected, u);
    pictures.push_back(p);
  }
  ASSERT_EQ(pictures.size(), 50u);

  // The muxer writes a pack header every ~10 KB and ends the stream with
  // the program end code, which ends the last pack and picture: every
  // picture comes out. A tail of ours after the file (packs whose delimiter
  // ends a picture) changes nothing.
  Bytes withTail = ps;
  fixture::Append(withTail, fixture::FlushTail(0));
  struct Case {
    const Bytes* stream;
    size_t chunk;
  };
  for (const Case& c : {Case{&ps, ps.size()}, Case{&ps, 1400}, Case{&ps, 1},
                        Case{&withTail, withTail.size()}, Case{&withTail, 1400}}) {
    SCOPED_TRACE(testing::Message() << (c.stream == &ps ? "file " : "with tail ") << c.chunk);
    const Bytes& stream = *c.stream;
    const size_t chunk = c.chunk;
    ZRPlayerDemuxerPS d;
    std::vector<Picture> got;
    std::vector<int64_t> times;
    Bytes audio;
    ZRMedia::FrameC f;
    for (size_t off = 0; off < stream.size(); off += chunk) {
      ASSERT_EQ(
          d.PutData(stream.data() + off, static_cast<long>(std::min(chunk, stream.size() - off))),
          1);
      while (d.GetFrame(&f)) {
        if (f.type == ZRMedia::FRAME_A) {
          audio.insert(audio.end(), f.data, f.data + f.size);
          continue;
        }
        got.push_back({Bytes(f.data, f.data + f.size), f.type});
        times.push_back(f.time);
      }
    }
    ASSERT_EQ(got.size(), pictures.size());
    // 25 frames/s without B frames: each picture has its own PES's time.
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, pictures[i].type) << i;
      EXPECT_EQ(got[i].expected, pictures[i].expected) << i;
      EXPECT_EQ(times[i], 40 * static_cast<int64_t>(i)) << i;
    }

    ASSERT_NE(d.GetVideoHeader(), nullptr);
    EXPECT_EQ(d.GetVideoHeader()->width, 176);
    EXPECT_EQ(d.GetVideoHeader()->height, 144);
    // MPEG audio is announced (type only, no complete header) and its bytes
    // come out in order.
    EXPECT_EQ(d.audioHeader.type, ZRMedia::MTA_MPA);
    EXPECT_EQ(d.GetAudioHeader(), nullptr);
    ASSERT_GT(audio.size(), mp3.size() / 2);
    ASSERT_LE(audio.size(), mp3.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), mp3.begin()));
  }
}
