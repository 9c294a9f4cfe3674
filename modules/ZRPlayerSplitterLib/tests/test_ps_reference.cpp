// The Program Stream demuxer against the plain model of ps_reference.h:
// clean and damaged streams, fed in chunks of many sizes, must give the
// same frames (bytes, types, times) in the same calls, and end with the
// same headers and stream state.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ZRPlayerDemuxerPS.h"
#include "ps_fixture.h"
#include "ps_reference.h"
#include "slice_fixture.h"

using fixture::Append;
using fixture::Bytes;

namespace {

struct Rng {
  uint32_t x;
  explicit Rng(uint32_t seed) : x(seed * 2654435761u + 1) {}
  uint32_t Next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }
};

// One frame as the caller sees it, with the PutData call it came after.
struct Event {
  size_t call;
  int type;
  int64_t time;
  Bytes data;
  bool operator==(const Event&) const = default;
};

struct Trace {
  std::vector<Event> frames;
  // State at the end: headers, ids and times.
  std::vector<int64_t> state;
};

template <class Demuxer>
Trace Run(const Bytes& s, const std::vector<size_t>& chunks, long limit) {
  Demuxer d;
  if (limit > 0) d.SetBufferLimit(limit);
  Trace t;
  ZRMedia::FrameC f;
  size_t off = 0, call = 0;
  auto drain = [&] {
    while (d.GetFrame(&f))
      t.frames.push_back({call, f.type, f.time, Bytes(f.data, f.data + f.size)});
  };
  for (size_t k = 0; off < s.size(); ++k, ++call) {
    const size_t n = std::min(chunks[k % chunks.size()], s.size() - off);
    // With varying chunk sizes every third chunk goes in through the base
    // class, as a caller holding a ZRPlayerDemuxerBase pointer puts it.
    ZRPlayerDemuxerBase& base = d;
    const bool viaBase = chunks.size() > 1 && k % 3 == 2;
    EXPECT_EQ(viaBase ? base.PutData(s.data() + off, static_cast<long>(n))
                      : d.PutData(s.data() + off, static_cast<long>(n)),
              1);
    off += n;
    drain();
  }
  // Calls without new data hand out only what the last pass gathered; the
  // end of the stream then hands out the rest.
  for (int i = 0; i < 2; ++i, ++call) drain();
  d.PutEndOfStream();
  drain();
  const ZRMedia::AudioHeader* a = d.GetAudioHeader();
  const ZRMedia::VideoHeader* v = d.GetVideoHeader();
  t.state = {d.firstTime,
             d.lastAudioTime,
             d.lastVideoTime,
             d.audioStreamId,
             d.audioStreamType,
             d.videoStreamId,
             d.videoStreamType,
             d.esDemuxer != nullptr,
             a != nullptr ? static_cast<int64_t>(a->type) : -1,
             a != nullptr ? a->sampleRate : -1,
             d.audioHeader.type,
             d.videoHeader.type,
             v != nullptr ? static_cast<int64_t>(v->type) : -1,
             v != nullptr ? v->width : -1,
             v != nullptr ? v->height : -1};
  return t;
}

// Compares both demuxers on one stream and chunking; false on a difference
// (reported with the place of the first differing frame). minFrames: how
// many frames the stream must give at least.
bool Same(const Bytes& s, const std::vector<size_t>& chunks, long limit, const std::string& what,
          size_t minFrames = 0) {
  const Trace want = Run<reference::RefDemuxerPS>(s, chunks, limit);
  EXPECT_GE(want.frames.size(), minFrames) << what;
  const Trace got = Run<ZRPlayerDemuxerPS>(s, chunks, limit);
  EXPECT_EQ(got.state, want.state) << what;
  const size_t n = std::min(got.frames.size(), want.frames.size());
  for (size_t i = 0; i < n; ++i) {
    const Event& g = got.frames[i];
    const Event& w = want.frames[i];
    if (g == w) continue;
    ADD_FAILURE() << what << ": frame " << i << " call " << g.call << "/" << w.call << " type "
                  << g.type << "/" << w.type << " time " << g.time << "/" << w.time << " size "
                  << g.data.size() << "/" << w.data.size();
    return false;
  }
  EXPECT_EQ(got.frames.size(), want.frames.size()) << what;
  return got.frames.size() == want.frames.size() && got.state == want.state;
}

Bytes ReadFile(const std::string& name) {
  std::ifstream f(std::string(ZR_SPLITTER_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A camera-like stream: video at 25 frames/s with a key frame every 5 and
// two 20 ms G.711 PES per frame; video payload in PES of at most maxPes.
Bytes Camera(int frames, int keySize, int pSize, fixture::StreamOptions o, int audioBytes = 160) {
  std::vector<fixture::Unit> units;
  const Bytes sps = fixture::Sps(352, 288), pps = fixture::Pps();
  int audio = 0;
  for (int k = 0; k < frames; ++k) {
    fixture::Unit v;
    v.pts = 3600LL * k + 90000;
    if (k % 5 == 0) {
      Append(v.payload, sps);
      Append(v.payload, pps);
      Append(v.payload, fixture::IdrSlice(k, keySize));
    } else {
      v.payload = fixture::PSlice(k, pSize + 17 * k);
    }
    units.push_back(v);
    for (int j = 0; j < 2; ++j, ++audio) {
      fixture::Unit a;
      a.video = false;
      a.payload = fixture::G711(audioBytes, audio);
      a.pts = 90000 + 1800LL * audio;
      units.push_back(a);
    }
  }
  Bytes s = fixture::BuildStream(units, o);
  Append(s, fixture::FlushTail(3600LL * frames + 90000));
  return s;
}

// Video PES packets cut right inside the start codes of the NAL units (one,
// two or three bytes in), so that codes span PES packets and packs.
Bytes CodesCutBetweenPes(int frames) {
  Bytes s;
  const Bytes sps = fixture::Sps(176, 144), pps = fixture::Pps();
  for (int k = 0; k < frames; ++k) {
    const int64_t pts = 3600LL * k;
    Bytes es = fixture::Aud();
    if (k % 4 == 0) {
      Append(es, sps);
      Append(es, pps);
      Append(es, fixture::IdrSlice(k, 900));
    } else {
      Append(es, fixture::PSlice(k, 400 + 13 * k));
    }
    std::vector<size_t> cuts;
    for (size_t i = 1; i + 3 <= es.size(); ++i)
      if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) cuts.push_back(i + 1 + (i + k) % 3);
    cuts.push_back(es.size());
    Append(s, fixture::PackHeader(static_cast<uint64_t>(pts)));
    if (k % 4 == 0) Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
      const Bytes piece(es.begin() + static_cast<long>(from),
                        es.begin() + static_cast<long>(cuts[i]));
      Append(s, fixture::Pes(0xE0, piece, from == 0 ? pts : -1));
      from = cuts[i];
      // Every other piece ends a pack, so that codes are cut across packs too.
      if (i % 2 == 1 && from < es.size())
        Append(s, fixture::PackHeader(static_cast<uint64_t>(pts)));
    }
    Append(s, fixture::PackHeader(static_cast<uint64_t>(pts)));
    Append(s, fixture::Pes(0xC0, fixture::G711(300, k), pts));
  }
  Append(s, fixture::FlushTail(3600LL * frames));
  return s;
}

// Damage as networks and devices cause it.
enum Damage { FLIP, LOSE, CUT, JUNK, ZERO, CODES, LENGTH, DUP, DAMAGE_KINDS };
const char* const kDamageNames[] = {"flip", "lose",  "cut",    "junk",
                                    "zero", "codes", "length", "dup"};

Bytes Damaged(const Bytes& in, Damage kind, uint32_t seed) {
  Rng r(seed);
  Bytes s = in;
  const int times = 1 + static_cast<int>(r.Below(6));
  for (int i = 0; i < times && s.size() > 64; ++i) {
    const size_t at = r.Below(s.size() - 32);
    switch (kind) {
      case FLIP:  // bit errors
        for (int j = 0; j < 4; ++j) s[r.Below(s.size())] ^= static_cast<uint8_t>(1 + r.Below(255));
        break;
      case LOSE: {  // a lost RTP packet
        const size_t from = at / 1400 * 1400;
        s.erase(s.begin() + static_cast<long>(from),
                s.begin() + static_cast<long>(std::min(s.size(), from + 1400)));
        break;
      }
      case CUT:
        s.erase(s.begin() + static_cast<long>(at),
                s.begin() + static_cast<long>(std::min(s.size(), at + 1 + r.Below(3000))));
        break;
      case JUNK: {
        Bytes junk(1 + r.Below(700));
        for (uint8_t& b : junk) b = static_cast<uint8_t>(r.Below(4) == 0 ? 0 : r.Next());
        s.insert(s.begin() + static_cast<long>(at), junk.begin(), junk.end());
        break;
      }
      case ZERO:
        for (size_t j = at; j < std::min(s.size(), at + 1 + r.Below(400)); ++j) s[j] = 0;
        break;
      case CODES: {  // start codes inside payload, cut packets and packs
        static const uint8_t codes[] = {0xBA, 0xBB, 0xBC, 0xBE, 0xC0, 0xE0, 0xE1, 0xB9, 0x00, 0x65};
        const Bytes code = {0, 0, 1, codes[r.Below(sizeof codes)]};
        s.insert(s.begin() + static_cast<long>(at), code.begin(), code.end());
        break;
      }
      case LENGTH:  // PES_packet_length fields that lie
        for (size_t j = at; j + 6 < s.size(); ++j) {
          if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1 && s[j + 3] >= 0xC0 && s[j + 3] <= 0xEF) {
            const int how = static_cast<int>(r.Below(3));
            const uint32_t len = how == 0 ? 0 : how == 1 ? r.Below(40) : 0xFF00 + r.Below(255);
            s[j + 4] = static_cast<uint8_t>(len >> 8);
            s[j + 5] = static_cast<uint8_t>(len);
            break;
          }
        }
        break;
      case DUP: {  // a retransmitted piece
        const Bytes piece(
            s.begin() + static_cast<long>(at),
            s.begin() + static_cast<long>(std::min(s.size(), at + 1 + r.Below(2000))));
        s.insert(s.begin() + static_cast<long>(std::min(s.size(), at + r.Below(5000))),
                 piece.begin(), piece.end());
        break;
      }
      default:
        break;
    }
  }
  return s;
}

struct Base {
  std::string name;
  Bytes bytes;
  uint32_t damageSeeds = 3;  // damaged copies of each kind
};

std::vector<Base> Bases() {
  std::vector<Base> b;
  b.push_back({"camera", Camera(16, 3000, 900, {})});
  fixture::StreamOptions small;
  small.maxPes = 700;
  small.dts = true;
  b.push_back({"small PES with DTS", Camera(12, 2500, 600, small)});
  fixture::StreamOptions zero;
  zero.zeroLengthVideo = true;
  zero.maxPes = 1500;
  b.push_back({"zero-length video PES", Camera(12, 2500, 600, zero)});
  // Short audio PES: the video PES waits for the next pack's packets.
  b.push_back({"short audio", Camera(12, 2000, 500, {}, 80)});
  fixture::StreamOptions big;
  big.maxPes = 65000;
  b.push_back({"large key frames", Camera(10, 100000, 20000, big)});
  b.push_back({"codes cut between PES", CodesCutBetweenPes(24)});
  Bytes gst = ReadFile("gst_h264_mp3.ps");
  Append(gst, fixture::FlushTail(0));
  b.push_back({"gst", gst});
  // Several slices a picture, with B frames: GStreamer's muxer (the file
  // ends with the program end code), and a camera-like stream of x264's
  // slices in small PES, ended by the end of the data.
  // (One damaged copy of each kind, to keep the sanitizer run short.)
  b.push_back({"gst 4 slices", ReadFile("gst_slices4_b.ps"), 1});
  const std::vector<slices::Picture> x264 = slices::Pictures(ReadFile("x264_s4_b2.h264"));
  b.push_back({"x264 4 slices",
               slices::CameraStream(x264, slices::ReadPts("x264_s4_b2.pts"), 400, false), 1});
  return b;
}

std::string Name(const std::string& base, const std::vector<size_t>& chunks, long limit) {
  std::string n = base + " chunks";
  for (size_t c : chunks) n += " " + std::to_string(c);
  if (limit > 0) n += " limit " + std::to_string(limit);
  return n;
}

}  // namespace

TEST(DemuxerPSReference, CleanStreamsInChunksOfEverySize) {
  const std::vector<std::vector<size_t>> chunkings = {
      {1},   {2},   {3},    {4},    {5},    {7},    {13},    {64},      {188},
      {259}, {260}, {1000}, {1400}, {1401}, {4096}, {65536}, {1 << 30}, {1, 1400, 3, 700, 2, 9000}};
  for (const Base& b : Bases()) {
    ASSERT_GT(b.bytes.size(), 10000u) << b.name;
    for (const auto& chunks : chunkings) {
      // Byte by byte only through the smaller streams: the sanitizer build
      // would take long over the large one.
      if (chunks.size() == 1 && chunks[0] < 8 && b.bytes.size() > 150000) continue;
      if (!Same(b.bytes, chunks, 0, Name(b.name, chunks, 0), 20)) return;
    }
  }
}

TEST(DemuxerPSReference, DamagedStreams) {
  const std::vector<std::vector<size_t>> chunkings = {
      {3}, {188}, {1400}, {1 << 30}, {1, 1400, 3, 700, 2, 9000}};
  const std::vector<Base> bases = Bases();
  for (size_t bi = 0; bi < bases.size(); ++bi) {
    const Base& b = bases[bi];
    for (int kind = 0; kind < DAMAGE_KINDS; ++kind) {
      for (uint32_t seed = 1; seed <= b.damageSeeds; ++seed) {
        const Bytes s = Damaged(b.bytes, static_cast<Damage>(kind),
                                seed * 977u + static_cast<uint32_t>(kind * 31 + bi));
        const std::string name = b.name + " " + kDamageNames[kind] + " " + std::to_string(seed);
        for (const auto& chunks : chunkings) {
          if (chunks.size() == 1 && chunks[0] < 8 && s.size() > 150000) continue;
          if (!Same(s, chunks, 0, Name(name, chunks, 0))) return;
        }
      }
    }
  }
}

TEST(DemuxerPSReference, BoundedBuffersDropTheSameData) {
  // With the smallest bound, large key frames and floods of undecodable
  // bytes are dropped: both must drop the same.
  const long limit = 64 << 10;
  Bytes flood = fixture::PackHeader(0);
  flood.resize(200000, 0x42);
  Bytes noPack(150000, 0x42);
  noPack[5000] = 0;
  noPack[5001] = 0;
  noPack[5002] = 1;
  // Key frames above the bound never get through, so a stream of large key
  // frames gives nothing at all then; the others must still give frames.
  std::vector<Base> cases;
  for (const Base& b : Bases()) cases.push_back(b);
  const Bytes camera = Camera(16, 3000, 900, {});
  Bytes floods = camera;
  Append(floods, flood);
  Append(floods, camera);
  Append(floods, noPack);
  Append(floods, camera);
  cases.push_back({"floods", floods});
  Bytes damagedBig = Damaged(Camera(6, 150000, 20000, {}), JUNK, 5);
  cases.push_back({"damaged large frames", damagedBig});
  for (const Base& b : cases) {
    const bool none = b.name == "large key frames" || b.name == "damaged large frames";
    const size_t minFrames = none ? 0 : 6;
    for (const auto& chunks : std::vector<std::vector<size_t>>{{1400}, {1 << 30}, {5, 9000}}) {
      if (!Same(b.bytes, chunks, limit, Name(b.name, chunks, limit), minFrames)) return;
    }
  }
}

namespace {

// Pack and PES headers whose fields are unusual or cut short; every frame's
// time hangs on how the time stamps are read.
struct HeaderCase {
  std::string name;
  int flags = -1;      // PTS_DTS_flags written over the video PES's (-1: kept)
  int prefix = -1;     // prefix written over its first time stamp's (-1: kept)
  bool dts = false;    // video PES with PTS and DTS
  int cutAt = -1;      // an audio PES cut after 9 + cutAt bytes in front of each frame
  int stuffing = 0;    // pack stuffing bytes grow by this per pack (mod 8)
  bool mpeg1 = false;  // every third pack header without its '01' bits
};

Bytes HeaderStream(const HeaderCase& c) {
  Bytes s;
  const Bytes sps = fixture::Sps(176, 144), pps = fixture::Pps();
  for (int k = 0; k < 12; ++k) {
    const int64_t pts = 90000 + 3600LL * k;
    Bytes pack = fixture::PackHeader(static_cast<uint64_t>(pts), (k * c.stuffing) % 8);
    if (c.mpeg1 && k % 3 == 1) pack[4] &= 0x3F;
    Append(s, pack);
    if (k == 0) Append(s, fixture::Psm({{0x1B, 0xE0, 0}, {0x90, 0xC0, 0}}));
    if (c.cutAt >= 0) {
      Bytes cut = fixture::Pes(0xC0, fixture::G711(160, k), pts + 1800);
      cut.resize(static_cast<size_t>(9 + c.cutAt));
      Append(s, cut);
    }
    Bytes es;
    if (k % 4 == 0) {
      Append(es, sps);
      Append(es, pps);
      Append(es, fixture::IdrSlice(k, 1500));
    } else {
      es = fixture::PSlice(k, 400 + 11 * k);
    }
    Bytes v = fixture::Pes(0xE0, es, pts, c.dts ? pts - 3600 : -1);
    if (c.flags >= 0) v[7] = static_cast<uint8_t>((v[7] & 0x3F) | (c.flags << 6));
    if (c.prefix >= 0) v[9] = static_cast<uint8_t>((v[9] & 0x0F) | (c.prefix << 4));
    Append(s, v);
    Append(s, fixture::Pes(0xC0, fixture::G711(160, k), pts));
  }
  Append(s, fixture::FlushTail(90000 + 3600LL * 12));
  return s;
}

}  // namespace

TEST(DemuxerPSReference, UnusualAndCutHeaders) {
  std::vector<HeaderCase> cases = {
      {"plain"},
      {"PTS and DTS", -1, -1, true},
      {"PTS with the prefix of PTS and DTS", -1, 3},
      {"PTS with the prefix of a DTS", -1, 1},
      {"flags of PTS and DTS over a lone PTS", 3},
      {"PTS and DTS, the PTS with prefix 2", -1, 2, true},
      {"forbidden flags 1", 1},
      {"no time stamps flagged", 0},
      {"pack stuffing of every length", -1, -1, false, -1, 1},
      {"MPEG-1 pack headers", -1, -1, false, -1, 0, true},
  };
  for (int cut = 0; cut <= 5; ++cut) {
    cases.push_back(
        {"audio PES cut after " + std::to_string(9 + cut) + " bytes", -1, -1, false, cut});
  }
  const std::vector<std::vector<size_t>> chunkings = {
      {5}, {1400}, {1 << 30}, {1, 1400, 3, 700, 2, 9000}};
  for (const HeaderCase& c : cases) {
    const Bytes s = HeaderStream(c);
    for (const auto& chunks : chunkings) {
      if (!Same(s, chunks, 0, Name(c.name, chunks, 0), 6)) return;
    }
  }
}
