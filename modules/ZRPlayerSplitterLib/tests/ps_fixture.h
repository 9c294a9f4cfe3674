// Builders of small H.264 and Program Stream fixtures for the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// Most significant bit first; Exp-Golomb codes.
class BitWriter {
 public:
  void Put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((v >> i) & 1);
  }
  void PutBit(uint32_t b) {
    if (used_ == 0) out_.push_back(0);
    if (b) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void UE(uint32_t v) {
    const uint32_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Put(0, len);
    Put(x, len + 1);
  }
  // rbsp_stop_one_bit and alignment.
  Bytes Finish() {
    PutBit(1);
    while (used_ != 0) PutBit(0);
    return out_;
  }

 private:
  Bytes out_;
  int used_ = 0;
};

// 00 00 01, the NAL header, and the RBSP with emulation prevention.
inline Bytes Nal(uint8_t header, const Bytes& rbsp) {
  Bytes out = {0, 0, 1, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Baseline SPS of a width x height picture (multiples of 16).
inline Bytes Sps(int width, int height) {
  BitWriter w;
  w.Put(66, 8);  // profile_idc
  w.Put(0, 8);   // constraint flags
  w.Put(30, 8);  // level_idc
  w.UE(0);       // seq_parameter_set_id
  w.UE(0);       // log2_max_frame_num_minus4
  w.UE(2);       // pic_order_cnt_type
  w.UE(1);       // max_num_ref_frames
  w.Put(0, 1);   // gaps_in_frame_num_value_allowed_flag
  w.UE(static_cast<uint32_t>(width / 16 - 1));
  w.UE(static_cast<uint32_t>(height / 16 - 1));
  w.Put(1, 1);  // frame_mbs_only_flag
  w.Put(1, 1);  // direct_8x8_inference_flag
  w.Put(0, 1);  // frame_cropping_flag
  w.Put(0, 1);  // vui_parameters_present_flag
  return Nal(0x67, w.Finish());
}

inline Bytes Pps() {
  BitWriter w;
  w.UE(0);  // pic_parameter_set_id
  w.UE(0);  // seq_parameter_set_id
  w.Put(0, 2);
  w.UE(0);
  return Nal(0x68, w.Finish());
}

inline Bytes Sei() { return Nal(0x06, {0x05, 0x01, 0x42, 0x80}); }
inline Bytes Aud() { return Nal(0x09, {0xF0}); }

// A slice: first_mb_in_slice 0, the slice type, then `size` filler bytes
// that start with the tag (no zero bytes, so no start code can occur).
inline Bytes Slice(int nalType, int sliceType, int tag, int size) {
  BitWriter w;
  w.UE(0);
  w.UE(static_cast<uint32_t>(sliceType));
  w.Put(static_cast<uint32_t>(tag & 0xFF) | 1, 8);
  Bytes rbsp = w.Finish();
  for (int i = 0; i < size; ++i) rbsp.push_back(static_cast<uint8_t>(0x11 + (i * 7 + tag) % 200));
  return Nal(static_cast<uint8_t>((nalType == 5 ? 0x60 : 0x40) | nalType), rbsp);
}
inline Bytes IdrSlice(int tag, int size) { return Slice(5, 7, tag, size); }
inline Bytes PSlice(int tag, int size) { return Slice(1, 5, tag, size); }
inline Bytes ISlice(int tag, int size) { return Slice(1, 7, tag, size); }
inline Bytes BSlice(int tag, int size) { return Slice(1, 6, tag, size); }

// --- Program Stream (ISO/IEC 13818-1 2.5.3).

inline Bytes PackHeader(uint64_t scr, int stuffing = 0) {
  const uint64_t base = scr & 0x1FFFFFFFFull;
  Bytes b = {0, 0, 1, 0xBA};
  BitWriter w;
  w.Put(1, 2);
  w.Put(static_cast<uint32_t>(base >> 30), 3);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>((base >> 15) & 0x7FFF), 15);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(base & 0x7FFF), 15);
  w.Put(1, 1);
  w.Put(0, 9);  // extension
  w.Put(1, 1);
  w.Put(20000, 22);  // program_mux_rate
  w.Put(3, 2);
  w.Put(0x1F, 5);  // reserved
  w.Put(static_cast<uint32_t>(stuffing), 3);
  const Bytes fields = w.Finish();
  // Finish added a stop byte: the fields are 80 bits.
  b.insert(b.end(), fields.begin(), fields.begin() + 10);
  for (int i = 0; i < stuffing; ++i) b.push_back(0xFF);
  return b;
}

inline Bytes SystemHeader(const std::vector<uint8_t>& streamIds) {
  Bytes b = {0, 0, 1, 0xBB};
  const int len = 6 + 3 * static_cast<int>(streamIds.size());
  b.push_back(static_cast<uint8_t>(len >> 8));
  b.push_back(static_cast<uint8_t>(len));
  Append(b, {0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF});
  for (uint8_t id : streamIds) Append(b, {id, 0xE0, 0x80});
  return b;
}

struct PsmEntry {
  uint8_t streamType;
  uint8_t streamId;
  int descriptorBytes;  // bytes of (opaque) descriptors after the entry
};

inline uint32_t Crc32Mpeg(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t x : b) {
    crc ^= static_cast<uint32_t>(x) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// With entryLikeCrc the CRC field holds 10 E0 00 00 instead of the CRC:
// bytes that a reader going past the map's entries would take for an entry
// announcing MPEG-4 video (the CRC itself is not checked by the demuxer).
inline Bytes Psm(const std::vector<PsmEntry>& entries, int infoBytes = 0,
                 bool entryLikeCrc = false) {
  Bytes map;
  for (const PsmEntry& e : entries) {
    Append(map, {e.streamType, e.streamId, static_cast<uint8_t>(e.descriptorBytes >> 8),
                 static_cast<uint8_t>(e.descriptorBytes)});
    // Descriptor bytes chosen so that, read as entries, they would announce
    // streams (a reader must not take them for entries).
    for (int i = 0; i < e.descriptorBytes; ++i) map.push_back(i % 2 == 0 ? 0x10 : 0xE0);
  }
  Bytes body = {0x80, 0x01, static_cast<uint8_t>(infoBytes >> 8), static_cast<uint8_t>(infoBytes)};
  for (int i = 0; i < infoBytes; ++i) body.push_back(0x0A);
  body.push_back(static_cast<uint8_t>(map.size() >> 8));
  body.push_back(static_cast<uint8_t>(map.size()));
  Append(body, map);
  const int length = static_cast<int>(body.size()) + 4;
  Bytes b = {0, 0, 1, 0xBC, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  Append(b, body);
  const uint32_t crc = entryLikeCrc ? 0x10E00000u : Crc32Mpeg(b);
  Append(b, {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
  return b;
}

inline void PutTimeStamp(Bytes& b, int prefix, uint64_t t) {
  b.push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
  b.push_back(static_cast<uint8_t>(t >> 22));
  b.push_back(static_cast<uint8_t>(((t >> 15) & 0x7F) << 1 | 1));
  b.push_back(static_cast<uint8_t>(t >> 7));
  b.push_back(static_cast<uint8_t>((t & 0x7F) << 1 | 1));
}

// A PES packet with the given 90 kHz PTS and DTS (-1: absent). With
// zeroLength the PES_packet_length field is 0 (allowed for video).
inline Bytes Pes(uint8_t streamId, const Bytes& payload, int64_t pts, int64_t dts = -1,
                 bool zeroLength = false) {
  Bytes header;
  int flags = 0;
  if (pts >= 0 && dts >= 0) {
    flags = 3;
    PutTimeStamp(header, 3, static_cast<uint64_t>(pts));
    PutTimeStamp(header, 1, static_cast<uint64_t>(dts));
  } else if (pts >= 0) {
    flags = 2;
    PutTimeStamp(header, 2, static_cast<uint64_t>(pts));
  }
  const int length = zeroLength ? 0 : static_cast<int>(3 + header.size() + payload.size());
  Bytes b = {0,
             0,
             1,
             streamId,
             static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length),
             0x80,
             static_cast<uint8_t>(flags << 6),
             static_cast<uint8_t>(header.size())};
  Append(b, header);
  Append(b, payload);
  return b;
}

// --- A camera-like stream: one pack per frame; key frames carry a system
// header and the map; video PES packets carry at most maxPes payload bytes.

struct Unit {
  bool video = true;
  Bytes payload;    // NAL units (video) or G.711 bytes (audio)
  int64_t pts = 0;  // 90 kHz
};

struct StreamOptions {
  uint8_t videoType = 0x1B;
  uint8_t audioType = 0x90;
  int maxPes = 65000;
  bool dts = false;              // video PES carry PTS and DTS
  bool zeroLengthVideo = false;  // video PES_packet_length 0
  int psmDescriptorBytes = 0;
  bool psmEntryLikeCrc = false;
};

// An SPS comes before the first slice (a delimiter may come first).
inline bool StartsKeyFrame(const Bytes& payload) {
  for (size_t i = 0; i + 3 < payload.size(); ++i) {
    if (payload[i] != 0 || payload[i + 1] != 0 || payload[i + 2] != 1) continue;
    const int t = payload[i + 3] & 31;
    if (t == 7) return true;
    if (t == 1 || t == 5) return false;
  }
  return false;
}

inline Bytes BuildStream(const std::vector<Unit>& units, const StreamOptions& o = {}) {
  Bytes out;
  for (const Unit& u : units) {
    Append(out, PackHeader(static_cast<uint64_t>(u.pts)));
    if (u.video && StartsKeyFrame(u.payload)) {
      Append(out, SystemHeader({0xE0, 0xC0}));
      Append(out, Psm({{o.videoType, 0xE0, o.psmDescriptorBytes}, {o.audioType, 0xC0, 0}}, 0,
                      o.psmEntryLikeCrc));
    }
    if (!u.video) {
      Append(out, Pes(0xC0, u.payload, u.pts));
      continue;
    }
    size_t off = 0;
    bool first = true;
    while (off < u.payload.size()) {
      const size_t n = std::min(u.payload.size() - off, static_cast<size_t>(o.maxPes));
      Bytes piece(u.payload.begin() + static_cast<long>(off),
                  u.payload.begin() + static_cast<long>(off + n));
      const int64_t pts = first ? u.pts : -1;
      Append(out, Pes(0xE0, piece, pts, first && o.dts ? u.pts - 3600 : -1, o.zeroLengthVideo));
      off += n;
      first = false;
    }
  }
  return out;
}

// What makes the last frames of a stream come out: a video PES with an
// access unit delimiter (it ends the last NAL unit), one more video PES to
// end that packet, and a pack start code to end its pack.
inline Bytes FlushTail(int64_t pts) {
  Bytes out = PackHeader(static_cast<uint64_t>(pts));
  Append(out, Pes(0xE0, Aud(), pts));
  Append(out, PackHeader(static_cast<uint64_t>(pts)));
  Bytes filler = Aud();
  filler.resize(400, 0x55);
  Append(out, Pes(0xE0, filler, pts));
  Append(out, PackHeader(static_cast<uint64_t>(pts)));
  return out;
}

// G.711 A-law bytes (no zero bytes: 0xD5 is A-law silence).
inline Bytes G711(int n, int seed) {
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(0xD5 ^ ((i + seed) % 13));
  return b;
}

}  // namespace fixture
