// Streams of several slices per picture for the tests: the x264 and
// GStreamer files of data/ (see make_x264_slices.sh, make_gst_sliced_ps.sh),
// cut into pictures independently of the demuxers (at the access unit
// delimiters the encoders wrote), and camera-like Program Streams built from
// them.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ps_fixture.h"

namespace slices {

using fixture::Bytes;

inline Bytes ReadFile(const std::string& name) {
  std::ifstream f(std::string(ZR_SPLITTER_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<int64_t> ReadPts(const std::string& name) {
  std::ifstream f(std::string(ZR_SPLITTER_TEST_DATA) + "/" + name);
  std::vector<int64_t> pts;
  for (int64_t v; f >> v;) pts.push_back(v);
  return pts;
}

// The NAL units of an Annex B stream, each from its 00 00 01 up to the next.
inline std::vector<Bytes> NalUnits(const Bytes& es) {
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

inline int NalType(const Bytes& u) { return u[3] & 31; }

// slice_type of a slice NAL unit (its second ue(v); the first,
// first_mb_in_slice, is skipped), mapped as the frame types are.
inline int SliceFrameType(const Bytes& u) {
  size_t bit = 32;
  auto Bit = [&] {
    const int b = (u[bit / 8] >> (7 - bit % 8)) & 1;
    ++bit;
    return b;
  };
  auto Ue = [&] {
    int zeros = 0;
    while (Bit() == 0) ++zeros;
    uint32_t v = 0;
    for (int i = 0; i < zeros; ++i) v = v << 1 | static_cast<uint32_t>(Bit());
    return (1u << zeros) - 1 + v;
  };
  Ue();
  switch (Ue() % 5) {
    case 0:
      return ZRMedia::FRAME_P;
    case 2:
      return ZRMedia::FRAME_I;
    default:
      return ZRMedia::FRAME_B;
  }
}

struct Picture {
  Bytes es;        // its NAL units as the stream has them, delimiter first
  Bytes expected;  // what a demuxer hands out: its slices, key pictures
                   // with the latest SPS and PPS in front
  int type = 0;
  int slices = 0;
};

// The pictures of an encoder's stream, cut at its access unit delimiters
// (what comes before the first is dropped).
inline std::vector<Picture> Pictures(const Bytes& es) {
  std::vector<Picture> out;
  Bytes sps, pps;
  for (const Bytes& u : NalUnits(es)) {
    const int t = NalType(u);
    if (t == 9) out.emplace_back();
    if (out.empty()) continue;
    Picture& p = out.back();
    fixture::Append(p.es, u);
    if (t == 7) sps = u;
    if (t == 8) pps = u;
    if (t != 1 && t != 5) continue;
    if (p.slices++ == 0) {
      p.type = t == 5 ? ZRMedia::FRAME_I : SliceFrameType(u);
      if (t == 5) {
        fixture::Append(p.expected, sps);
        fixture::Append(p.expected, pps);
      }
    }
    fixture::Append(p.expected, u);
  }
  return out;
}

// The stream without its access unit delimiters.
inline Bytes WithoutDelimiters(const Bytes& es) {
  Bytes out;
  for (const Bytes& u : NalUnits(es))
    if (NalType(u) != 9) fixture::Append(out, u);
  return out;
}

// A camera-like Program Stream of the pictures: one pack a picture, the
// system header and map in front of key pictures, the picture in video PES
// of at most maxPes bytes (the first with the PTS), 40 ms of G.711 after
// each picture; pts in ms. Nothing marks the end.
inline Bytes CameraStream(const std::vector<Picture>& pictures, const std::vector<int64_t>& ptsMs,
                          int maxPes, bool delimiters = true) {
  std::vector<fixture::Unit> units;
  for (size_t k = 0; k < pictures.size(); ++k) {
    fixture::Unit v;
    v.payload = delimiters ? pictures[k].es : WithoutDelimiters(pictures[k].es);
    v.pts = 90000 + 90 * ptsMs[k];
    units.push_back(v);
    fixture::Unit a;
    a.video = false;
    a.payload = fixture::G711(320, static_cast<int>(k));
    a.pts = 90000 + 3600LL * static_cast<int64_t>(k);
    units.push_back(a);
  }
  fixture::StreamOptions o;
  o.maxPes = maxPes;
  return fixture::BuildStream(units, o);
}

}  // namespace slices
