// The Program Stream demuxer on fixtures built here: packs with system
// header and map, PES packets with PTS or PTS and DTS, zero-length video
// PES, G.711 audio, chunking at every offset, and bounded memory.
#include <gtest/gtest.h>

#include "ZRPlayerDemuxerPS.h"
#include "ps_fixture.h"

using fixture::Append;
using fixture::Bytes;
using fixture::Unit;

namespace {

struct Out {
  Bytes data;
  int type;
  int64_t time;
};

// Feeds s[0 .. n) and gathers every frame.
void Feed(ZRPlayerDemuxerPS& d, const uint8_t* p, size_t n, std::vector<Out>& out) {
  ASSERT_EQ(d.PutData(p, static_cast<long>(n)), 1);
  ZRMedia::FrameC f;
  while (d.GetFrame(&f)) out.push_back({Bytes(f.data, f.data + f.size), f.type, f.time});
}

std::vector<Out> Demux(ZRPlayerDemuxerPS& d, const Bytes& s, size_t chunk = 0) {
  std::vector<Out> out;
  if (chunk == 0) chunk = s.size();
  for (size_t off = 0; off < s.size(); off += chunk)
    Feed(d, s.data() + off, std::min(chunk, s.size() - off), out);
  return out;
}

std::vector<Out> RunSplit(const Bytes& s, size_t cut) {
  ZRPlayerDemuxerPS d;
  std::vector<Out> out;
  Feed(d, s.data(), cut, out);
  Feed(d, s.data() + cut, s.size() - cut, out);
  return out;
}

int64_t Ms(int64_t pts) { return pts / 90; }

// A camera-like stream: a key frame every 5 frames, video at 25 frames/s
// and 20 ms G.711 frames between them.
struct Stream {
  std::vector<Unit> units;
  Bytes sps = fixture::Sps(352, 288);
  Bytes pps = fixture::Pps();
  int64_t flushPts = 0;
  Bytes bytes;
};

Stream MakeStream(int frames, int keySize, int pSize, const fixture::StreamOptions& o) {
  Stream s;
  int audio = 0;
  for (int k = 0; k < frames; ++k) {
    Unit v;
    v.pts = 3600LL * k + 90000;
    if (k % 5 == 0) {
      Append(v.payload, s.sps);
      Append(v.payload, s.pps);
      Append(v.payload, fixture::IdrSlice(k, keySize));
    } else {
      v.payload = fixture::PSlice(k, pSize + 17 * k);
    }
    s.units.push_back(v);
    for (int j = 0; j < 2; ++j, ++audio) {
      Unit a;
      a.video = false;
      a.payload = fixture::G711(160, audio);
      a.pts = 90000 + 1800LL * audio;
      s.units.push_back(a);
    }
  }
  s.flushPts = 3600LL * frames + 90000;
  s.bytes = fixture::BuildStream(s.units, o);
  Append(s.bytes, fixture::FlushTail(s.flushPts));
  return s;
}

// Checks the frames against the stream:
//  - every video frame once, in order, with its type and bytes (key frames
//    with SPS and PPS in front); its time is that of its own video PES,
//    relative to the first time stamp;
//  - audio frames that together are every audio payload in order, each a
//    run of whole PES payloads whose time is that of the run's last PES.
void CheckModel(const Stream& s, const std::vector<Out>& got) {
  std::vector<const Unit*> video, audio;
  for (const Unit& u : s.units) (u.video ? video : audio).push_back(&u);
  const int64_t first = s.units.front().pts;
  size_t vi = 0, ai = 0;
  for (const Out& o : got) {
    if (o.type == ZRMedia::FRAME_A) {
      size_t used = 0;
      int64_t last = -1;
      while (used < o.data.size()) {
        ASSERT_LT(ai, audio.size());
        const Bytes& p = audio[ai]->payload;
        ASSERT_LE(used + p.size(), o.data.size());
        ASSERT_TRUE(std::equal(p.begin(), p.end(), o.data.begin() + static_cast<long>(used)));
        used += p.size();
        last = audio[ai]->pts;
        ++ai;
      }
      EXPECT_EQ(o.time, Ms(last) - Ms(first));
      continue;
    }
    ASSERT_LT(vi, video.size());
    const Bytes& p = video[vi]->payload;
    const bool key = fixture::StartsKeyFrame(p);
    EXPECT_EQ(o.type, key ? ZRMedia::FRAME_I : ZRMedia::FRAME_P) << vi;
    // A key unit is SPS PPS IDR: exactly the frame's bytes.
    EXPECT_EQ(o.data, p) << vi;
    EXPECT_EQ(o.time, Ms(video[vi]->pts) - Ms(first)) << vi;
    ++vi;
  }
  EXPECT_EQ(vi, video.size());
  EXPECT_EQ(ai, audio.size());
}

class TestDemuxerPS : public ZRPlayerDemuxerPS {
 public:
  using ZRPlayerDemuxerPS::SetMediaHeaderByStreamType;
};

}  // namespace

TEST(DemuxerPS, FreshDemuxer) {
  ZRPlayerDemuxerPS d;
  EXPECT_EQ(d.lastAudioTime, -1);
  EXPECT_EQ(d.lastVideoTime, -1);
  EXPECT_EQ(d.firstTime, -1);
  EXPECT_EQ(d.esDemuxer, nullptr);
  EXPECT_EQ(d.GetAudioHeader(), nullptr);
  EXPECT_EQ(d.GetVideoHeader(), nullptr);
  ZRMedia::FrameC f;
  EXPECT_EQ(d.GetFrame(&f), 0);
  EXPECT_EQ(d.GetFrame(nullptr), 0);
}

TEST(DemuxerPS, StreamTypesSetTheHeaders) {
  struct Case {
    int streamType;
    uint32_t video;
    uint32_t audio;
    int haveAudio;
  };
  const Case cases[] = {
      {0x01, ZRMedia::MTV_MPEG1, 0, 0},
      {0x02, ZRMedia::MTV_MPEG2, 0, 0},
      {0x03, 0, ZRMedia::MTA_MPA, 0},
      {0x04, 0, ZRMedia::MTA_MPA, 0},
      {0x06, 0, ZRMedia::MTA_AC3, 0},
      {0x81, 0, ZRMedia::MTA_AC3, 0},
      {0x0F, 0, ZRMedia::MTA_AAC, 0},
      {0x11, 0, ZRMedia::MTA_AAC, 0},
      {0x10, ZRMedia::MTV_MPEG4, 0, 0},
      {0x1B, ZRMedia::MTV_H264, 0, 0},
      {0x80, 0, ZRMedia::MTA_PCM, 0},
      {0x90, 0, ZRMedia::MTA_G711A, 1},
      {0x91, 0, 0, 0},
      {0x24, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamType);
    TestDemuxerPS d;
    EXPECT_EQ(d.SetMediaHeaderByStreamType(c.streamType), 1);
    EXPECT_EQ(d.videoHeader.type, c.video);
    EXPECT_EQ(d.audioHeader.type, c.audio);
    EXPECT_EQ(d.haveAudioHeader, c.haveAudio);
    EXPECT_EQ(d.GetAudioHeader() != nullptr, c.haveAudio != 0);
  }
}

TEST(DemuxerPS, G711AndH264Headers) {
  fixture::StreamOptions o;
  Stream s = MakeStream(6, 300, 100, o);
  ZRPlayerDemuxerPS d;
  // The first pack with its map, without what follows.
  std::vector<Out> out;
  Feed(d, s.bytes.data(), 60, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.GetVideoHeader(), nullptr);
  Demux(d, Bytes(s.bytes.begin() + 60, s.bytes.end()));
  ASSERT_NE(d.GetAudioHeader(), nullptr);
  EXPECT_EQ(d.GetAudioHeader()->type, ZRMedia::MTA_G711A);
  EXPECT_EQ(d.GetAudioHeader()->sampleRate, 8000);
  EXPECT_EQ(d.GetAudioHeader()->layout, ZRMedia::AL_MONO);
  EXPECT_EQ(d.GetAudioHeader()->format, ZRMedia::AFMT_S16);
  ASSERT_NE(d.GetVideoHeader(), nullptr);
  EXPECT_EQ(d.GetVideoHeader()->type, ZRMedia::MTV_H264);
  EXPECT_EQ(d.GetVideoHeader()->width, 352);
  EXPECT_EQ(d.GetVideoHeader()->height, 288);
  EXPECT_EQ(d.audioStreamId, 0xC0);
  EXPECT_EQ(d.audioStreamType, 0x90);
  EXPECT_EQ(d.videoStreamId, 0xE0);
  EXPECT_EQ(d.videoStreamType, 0x1B);
}

TEST(DemuxerPS, VideoHeaderAppearsWhenTheFirstSpsIsCut) {
  // Map and a video PES with SPS PPS IDR in one pack: once the pack is
  // complete and the PES has been taken apart, the SPS is known.
  Bytes s = fixture::PackHeader(0);
  Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
  Bytes es = fixture::Sps(640, 480);
  Append(es, fixture::Pps());
  Append(es, fixture::IdrSlice(1, 400));
  Append(s, fixture::Pes(0xE0, es, 0));
  Append(s, fixture::Pes(0xC0, fixture::G711(300, 0), 0));
  Append(s, fixture::PackHeader(0));
  ZRPlayerDemuxerPS d;
  std::vector<Out> out = Demux(d, s);
  ASSERT_NE(d.esDemuxer, nullptr);
  ASSERT_NE(d.GetVideoHeader(), nullptr);
  EXPECT_EQ(d.GetVideoHeader()->width, 640);
  EXPECT_EQ(d.GetVideoHeader()->height, 480);
  EXPECT_TRUE(out.empty());  // the IDR slice waits for its end
}

TEST(DemuxerPS, Mpeg4VideoGivesNoVideoFrames) {
  fixture::StreamOptions o;
  o.videoType = 0x10;
  Stream s = MakeStream(6, 300, 100, o);
  ZRPlayerDemuxerPS d;
  std::vector<Out> out = Demux(d, s.bytes);
  // Without video every pass ends empty-handed: what the last one gathered
  // comes out at the start of the next call.
  ZRMedia::FrameC f;
  ASSERT_EQ(d.GetFrame(&f), 1);
  out.push_back({Bytes(f.data, f.data + f.size), f.type, f.time});
  EXPECT_EQ(d.GetFrame(&f), 0);
  EXPECT_EQ(d.esDemuxer, nullptr);
  EXPECT_EQ(d.GetVideoHeader(), nullptr);
  EXPECT_EQ(d.videoHeader.type, ZRMedia::MTV_MPEG4);
  size_t audioBytes = 0;
  for (const Out& f : out) {
    EXPECT_EQ(f.type, ZRMedia::FRAME_A);
    audioBytes += f.data.size();
  }
  EXPECT_EQ(audioBytes, 12u * 160u);
}

TEST(DemuxerPS, WithoutAMapNothingComesOut) {
  Stream s = MakeStream(6, 300, 100, {});
  // Drop every map from the stream.
  Bytes noMap;
  for (size_t i = 0; i < s.bytes.size();) {
    if (i + 6 <= s.bytes.size() && s.bytes[i] == 0 && s.bytes[i + 1] == 0 && s.bytes[i + 2] == 1 &&
        s.bytes[i + 3] == 0xBC) {
      i += 6 + ((s.bytes[i + 4] << 8) | s.bytes[i + 5]);
      continue;
    }
    noMap.push_back(s.bytes[i++]);
  }
  ZRPlayerDemuxerPS d;
  EXPECT_TRUE(Demux(d, noMap).empty());
  EXPECT_EQ(d.audioBuffer.size, 0);  // gathered nothing it could hand out
}

TEST(DemuxerPS, TimesAreRelativeToTheFirstTimeStamp) {
  // PTS 0 and then 0xE100 (57600 ticks, 640 ms). Each PES ends with a
  // delimiter so that its slice is complete within it.
  Bytes s = fixture::PackHeader(0);
  Append(s, fixture::Psm({{0x1B, 0xE0, 0}}));
  Bytes es0 = fixture::Sps(176, 144);
  Append(es0, fixture::Pps());
  Append(es0, fixture::IdrSlice(1, 300));
  Append(es0, fixture::Aud());
  Append(s, fixture::Pes(0xE0, es0, 0));
  Append(s, fixture::PackHeader(57600));
  Bytes es1 = fixture::PSlice(2, 300);
  Append(es1, fixture::Aud());
  Append(s, fixture::Pes(0xE0, es1, 0xE100));
  Append(s, fixture::PackHeader(57600 * 2));
  Append(s, fixture::Pes(0xE0, fixture::Aud(), 0xE100 * 2, -1, false));
  Bytes filler(300, 0x55);
  Append(s, fixture::Pes(0xE0, filler, 0xE100 * 3));
  Append(s, fixture::PackHeader(57600 * 3));
  ZRPlayerDemuxerPS d;
  std::vector<Out> out = Demux(d, s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type, ZRMedia::FRAME_I);
  EXPECT_EQ(out[0].time, 0);
  EXPECT_EQ(out[1].type, ZRMedia::FRAME_P);
  EXPECT_EQ(out[1].time, 640);
  EXPECT_EQ(d.firstTime, 0);
}

TEST(DemuxerPS, PtsOnlyPtsAndDtsAndZeroLengthVideo) {
  struct Case {
    const char* name;
    bool dts;
    bool zeroLength;
  };
  for (const Case c : {Case{"pts", false, false}, Case{"pts+dts", true, false},
                       Case{"zero-length", false, true}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    fixture::StreamOptions o;
    o.dts = c.dts;
    o.zeroLengthVideo = c.zeroLength;
    o.maxPes = 700;  // key frames span several PES packets
    Stream s = MakeStream(12, 1500, 200, o);
    ZRPlayerDemuxerPS d;
    CheckModel(s, Demux(d, s.bytes));
    ZRPlayerDemuxerPS e;
    CheckModel(s, Demux(e, s.bytes, 1400));
  }
}

TEST(DemuxerPS, WholeStreamCutAtEveryOffset) {
  fixture::StreamOptions o;
  o.maxPes = 500;
  Stream s = MakeStream(6, 800, 120, o);
  ASSERT_GT(s.bytes.size(), 3000u);
  for (size_t cut = 0; cut <= s.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    CheckModel(s, RunSplit(s.bytes, cut));
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{188}, size_t{1400}}) {
    SCOPED_TRACE(chunk);
    ZRPlayerDemuxerPS d;
    CheckModel(s, Demux(d, s.bytes, chunk));
  }
}

TEST(DemuxerPS, APesLeavesAsSoonAsItsLengthSaysItIsComplete) {
  // Put the stream up to the last byte of each video PES and no further: the
  // PES is taken apart at once (without the next pack or start code), so
  // every picture before it is out; the one it begins waits for the next
  // picture's first slice. Once with a pack a picture (a camera), once
  // with a pack header only every 10 pictures (a muxer writing large
  // packs).
  for (int picturesPerPack : {1, 10}) {
    SCOPED_TRACE(picturesPerPack);
    Stream s = MakeStream(20, 3000, 900, {});
    if (picturesPerPack > 1) {
      // Drop the pack headers of all but every 10th picture's pack.
      Bytes t;
      int video = 0;
      for (size_t i = 0; i < s.bytes.size();) {
        const uint8_t* p = s.bytes.data() + i;
        if (i + 14 <= s.bytes.size() && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
          // Which unit this pack carries: video PES or audio.
          size_t at = i + 14;
          if (p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB)
            at += 6 + ((p[18] << 8) | p[19]);
          const bool isVideo = s.bytes[at + 3] == 0xBC || s.bytes[at + 3] == 0xE0;
          const bool keep = !isVideo ? false : video++ % picturesPerPack == 0;
          if (!keep && i != 0 && i + 14 < s.bytes.size() - 2000) {
            i += 14;
            continue;
          }
        }
        t.push_back(*p);
        ++i;
      }
      s.bytes = t;
    }
    std::vector<size_t> videoEnds;
    for (size_t i = 0; i + 6 <= s.bytes.size(); ++i) {
      const uint8_t* p = s.bytes.data() + i;
      if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xE0) {
        videoEnds.push_back(i + 6 + ((p[4] << 8) | p[5]));
        i = videoEnds.back() - 1;
      }
    }
    ASSERT_GE(videoEnds.size(), 20u);
    ZRPlayerDemuxerPS d;
    std::vector<Out> out;
    size_t put = 0;
    for (size_t k = 0; k < 20; ++k) {
      Feed(d, s.bytes.data() + put, videoEnds[k] - put, out);
      put = videoEnds[k];
      size_t video = 0;
      for (const Out& o : out) video += o.type != ZRMedia::FRAME_A;
      EXPECT_EQ(video, k) << k;
    }
    Feed(d, s.bytes.data() + put, s.bytes.size() - put, out);
    CheckModel(s, out);
  }
}

TEST(DemuxerPS, AZeroLengthPesIsTakenApartOnlyWith260BytesAfterTheNextCode) {
  for (int after : {259, 260}) {
    SCOPED_TRACE(after);
    Bytes s = fixture::PackHeader(0);
    Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
    Bytes es = fixture::Sps(176, 144);
    Append(es, fixture::Pps());
    Append(es, fixture::IdrSlice(1, 100));
    Append(s, fixture::Pes(0xE0, es, 0, -1, true));
    // The next packet: an audio PES whose start code is followed by exactly
    // `after` bytes of the pack.
    Append(s, fixture::Pes(0xC0, fixture::G711(after - 9 - 5, 0), 900));
    Append(s, fixture::PackHeader(900));
    ZRPlayerDemuxerPS d;
    Demux(d, s);
    EXPECT_EQ(d.GetVideoHeader() != nullptr, after >= 260);
    EXPECT_EQ(d.firstTime, after >= 260 ? 0 : -1);
  }
}

TEST(DemuxerPS, AudioOfAVideoPassComesOutFirstInTheNextCall) {
  // One pack: A1 A2 V1(P, completes the IDR) A3 V2 ...
  Bytes s = fixture::PackHeader(0);
  Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
  Bytes es = fixture::Sps(176, 144);
  Append(es, fixture::Pps());
  Append(es, fixture::IdrSlice(1, 300));
  Append(s, fixture::Pes(0xE0, es, 0));
  Append(s, fixture::Pes(0xC0, fixture::G711(320, 1), 1800));
  Append(s, fixture::Pes(0xC0, fixture::G711(320, 2), 3600));
  Append(s, fixture::Pes(0xE0, fixture::PSlice(2, 300), 3600));
  Append(s, fixture::Pes(0xC0, fixture::G711(320, 3), 5400));
  Append(s, fixture::Pes(0xE0, fixture::PSlice(3, 300), 7200));
  Append(s, fixture::Pes(0xE0, fixture::Aud(), 10800));
  Append(s, fixture::Pes(0xE0, Bytes(300, 0x55), 10800));
  Append(s, fixture::PackHeader(10800));
  ZRPlayerDemuxerPS d;
  std::vector<Out> out = Demux(d, s);
  ASSERT_EQ(out.size(), 5u);
  // Pass 1 hands the IDR's PES (no frame yet), goes on over A1 and A2 and
  // hands P2's PES, which completes the IDR: the IDR comes first (with the
  // time of its own PES), then the audio of that pass, as one frame with
  // A2's time.
  EXPECT_EQ(out[0].type, ZRMedia::FRAME_I);
  EXPECT_EQ(out[0].time, 0);
  EXPECT_EQ(out[1].type, ZRMedia::FRAME_A);
  Bytes a12 = fixture::G711(320, 1);
  Append(a12, fixture::G711(320, 2));
  EXPECT_EQ(out[1].data, a12);
  EXPECT_EQ(out[1].time, 40);
  EXPECT_EQ(out[2].type, ZRMedia::FRAME_P);
  EXPECT_EQ(out[2].time, 40);
  EXPECT_EQ(out[3].type, ZRMedia::FRAME_A);
  EXPECT_EQ(out[3].data, fixture::G711(320, 3));
  EXPECT_EQ(out[3].time, 60);
  EXPECT_EQ(out[4].type, ZRMedia::FRAME_P);
  EXPECT_EQ(out[4].time, 80);
}

TEST(DemuxerPS, PackDetails) {
  // Data before the first pack, an MPEG-1 pack (dropped), pack stuffing,
  // a system header and padding packets between PES packets.
  Stream s = MakeStream(6, 300, 100, {});
  Bytes t = {0x00, 0x00, 0x01, 0xE0, 0x12, 0x34, 0x00, 0x00, 0x01};
  Bytes mpeg1 = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01};
  Append(mpeg1, fixture::Pes(0xE0, fixture::PSlice(99, 500), 0));
  Append(t, mpeg1);
  // Stuff every pack header with 3 bytes and put a padding packet after
  // every audio PES.
  Bytes body;
  for (size_t i = 0; i < s.bytes.size();) {
    const uint8_t* p = s.bytes.data() + i;
    if (i + 14 <= s.bytes.size() && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
      Bytes h(p, p + 14);
      h[13] = static_cast<uint8_t>((h[13] & 0xF8) | 3);
      Append(body, h);
      Append(body, {0xFF, 0xFF, 0xFF});
      i += 14;
      continue;
    }
    if (i + 6 <= s.bytes.size() && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xC0) {
      const size_t n = 6 + ((p[4] << 8) | p[5]);
      Append(body, Bytes(p, p + n));
      Append(body, {0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
      i += n;
      continue;
    }
    body.push_back(*p);
    ++i;
  }
  Append(t, body);
  Stream stuffed = s;
  stuffed.bytes = t;
  ZRPlayerDemuxerPS d;
  CheckModel(stuffed, Demux(d, t, 333));
}

TEST(DemuxerPS, MapDescriptorsAreNotTakenForEntries) {
  // The map's entries end where its length says, although the count of
  // loops (length / 4) also counts descriptor bytes: what follows the
  // entries (here a CRC field that looks like an MPEG-4 video entry) is
  // not read as entries.
  for (int descriptorBytes : {0, 6, 22}) {
    SCOPED_TRACE(descriptorBytes);
    fixture::StreamOptions o;
    o.psmDescriptorBytes = descriptorBytes;
    o.psmEntryLikeCrc = true;
    Stream s = MakeStream(6, 300, 100, o);
    ZRPlayerDemuxerPS d;
    CheckModel(s, Demux(d, s.bytes));
    EXPECT_EQ(d.videoStreamType, 0x1B);
    EXPECT_EQ(d.audioStreamType, 0x90);
  }
}

TEST(DemuxerPS, ALaterMapAddsAudio) {
  // The first map lists video only: audio PES are ignored. A later map that
  // lists G.711 makes the audio come out.
  Bytes s = fixture::PackHeader(0);
  Append(s, fixture::Psm({{0x1B, 0xE0, 0}}));
  Append(s, fixture::Pes(0xC0, fixture::G711(320, 1), 0));
  Bytes es = fixture::Sps(176, 144);
  Append(es, fixture::Pps());
  Append(es, fixture::IdrSlice(1, 300));
  Append(s, fixture::Pes(0xE0, es, 0));
  Append(s, fixture::PackHeader(3600));
  Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
  Append(s, fixture::Pes(0xC0, fixture::G711(320, 2), 3600));
  Append(s, fixture::Pes(0xE0, fixture::PSlice(2, 300), 3600));
  Append(s, fixture::Pes(0xE0, fixture::Aud(), 7200));
  Append(s, fixture::Pes(0xE0, Bytes(300, 0x55), 7200));
  Append(s, fixture::PackHeader(7200));
  ZRPlayerDemuxerPS d;
  std::vector<Out> out = Demux(d, s);
  Bytes audio;
  int video = 0;
  for (const Out& f : out) {
    if (f.type == ZRMedia::FRAME_A)
      Append(audio, f.data);
    else
      ++video;
  }
  EXPECT_EQ(video, 2);
  EXPECT_EQ(audio, fixture::G711(320, 2));
  ASSERT_NE(d.GetAudioHeader(), nullptr);
}

// --- Bounded memory.

namespace {

long Held(const ZRPlayerDemuxerPS& d) {
  long n = d.input.capacity + d.psBuffer.capacity + d.audioBuffer.capacity;
  if (d.esDemuxer != nullptr) n += d.esDemuxer->input.capacity;
  return n;
}

}  // namespace

TEST(DemuxerPS, BytesWithoutPackStartCodesAreNotKept) {
  ZRPlayerDemuxerPS d;  // default bound
  Bytes chunk(64 << 10);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + 7) | 1;
  chunk[100] = 0;
  chunk[101] = 0;
  chunk[102] = 1;  // a code that is not a pack start
  std::vector<Out> out;
  for (int i = 0; i < 400; ++i) {  // 25 MiB
    Feed(d, chunk.data(), chunk.size(), out);
    ASSERT_LE(Held(d), 4 * static_cast<long>(chunk.size()));
  }
  EXPECT_TRUE(out.empty());
}

TEST(DemuxerPS, FloodsStayBoundedAndTheStreamRecovers) {
  const long limit = 64 << 10;
  Stream s = MakeStream(6, 300, 100, {});
  struct Flood {
    const char* name;
    Bytes bytes;  // fed repeatedly between two valid streams
  };
  // An endless pack; packs without PES packets; a video PES announced as
  // unbounded whose payload never ends (no next start code).
  Bytes endless = {0x55, 0x66, 0x77, 0x88};
  endless.resize(1400, 0x42);
  Bytes noPes = fixture::PackHeader(0);
  noPes.resize(1400, 0x42);
  Bytes unbounded = fixture::PackHeader(0);
  Append(unbounded, fixture::Pes(0xE0, Bytes(1300, 0x42), 0, -1, true));
  std::vector<Flood> floods = {{"endless pack", endless}, {"packs without PES", noPes}};
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    ZRPlayerDemuxerPS d;
    d.SetBufferLimit(limit);
    std::vector<Out> out = Demux(d, s.bytes);
    CheckModel(s, out);
    Bytes start = fixture::PackHeader(0);
    Feed(d, start.data(), start.size(), out);
    for (int i = 0; i < 2000; ++i) {  // 2.8 MB
      Feed(d, f.bytes.data(), f.bytes.size(), out);
      ASSERT_LE(Held(d), 8 * limit) << i;
    }
    // The stream goes through again afterwards.
    int video = 0;
    for (const Out& o : Demux(d, s.bytes)) video += o.type != ZRMedia::FRAME_A;
    EXPECT_GE(video, 5);
    EXPECT_LE(Held(d), 8 * limit);
  }
  {
    // Video payload without start codes: the H.264 demuxer's pending unit
    // is dropped at the bound.
    ZRPlayerDemuxerPS d;
    d.SetBufferLimit(limit);
    std::vector<Out> out = Demux(d, s.bytes);
    for (int i = 0; i < 2000; ++i) {
      Feed(d, unbounded.data(), unbounded.size(), out);
      ASSERT_LE(Held(d), 8 * limit) << i;
    }
    ASSERT_NE(d.esDemuxer, nullptr);
  }
}

TEST(DemuxerPS, AStreamPutAtOnceBeyondTheBoundIsDemuxedWhole) {
  // Much more than the bound in one PutData: packs wait in input while the
  // pack contents drain, nothing is lost.
  fixture::StreamOptions o;
  o.maxPes = 4000;
  Stream s = MakeStream(60, 20000, 5000, o);
  ZRPlayerDemuxerPS d;
  d.SetBufferLimit(64 << 10);
  ASSERT_GT(static_cast<long>(s.bytes.size()), 4 * d.GetBufferLimit());
  CheckModel(s, Demux(d, s.bytes));
  EXPECT_LE(d.psBuffer.capacity, 4 * d.GetBufferLimit());
}
