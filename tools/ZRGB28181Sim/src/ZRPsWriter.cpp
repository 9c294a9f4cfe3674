// Program Stream writer: 13818-1 2.5.3 (pack, system header, PES) and 2.5.4
// (program stream map).
#include "ZRPsWriter.h"

namespace {

void Put32(uint32_t v, ZRBytes* out) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void StartCode(uint8_t id, ZRBytes* out) { Put32(0x00000100u | id, out); }

// A 33-bit time in the 5-byte form of a PES header with the given 4-bit prefix.
void PutTimeStamp(uint8_t prefix, uint64_t t, ZRBytes* out) {
  t &= 0x1FFFFFFFFull;
  out->push_back(static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1));
  out->push_back(static_cast<uint8_t>(t >> 22));
  out->push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
  out->push_back(static_cast<uint8_t>(t >> 7));
  out->push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
}

}  // namespace

uint32_t ZRMpegCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint32_t>(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

void ZRWriteRtpHeader(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc, uint8_t* out) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
  out[2] = static_cast<uint8_t>(sequence >> 8);
  out[3] = static_cast<uint8_t>(sequence);
  out[4] = static_cast<uint8_t>(timestamp >> 24);
  out[5] = static_cast<uint8_t>(timestamp >> 16);
  out[6] = static_cast<uint8_t>(timestamp >> 8);
  out[7] = static_cast<uint8_t>(timestamp);
  out[8] = static_cast<uint8_t>(ssrc >> 24);
  out[9] = static_cast<uint8_t>(ssrc >> 16);
  out[10] = static_cast<uint8_t>(ssrc >> 8);
  out[11] = static_cast<uint8_t>(ssrc);
}

ZRPsWriter::ZRPsWriter(uint32_t muxRateBytesPerSecond)
    : muxRate50_((muxRateBytesPerSecond + 49) / 50 & 0x3FFFFF) {
  if (muxRate50_ == 0) muxRate50_ = 1;  // 0 is forbidden (2.5.3.4)
}

// pack_header (2.5.3.3): '01', SCR base in 3+15+15 bits with markers, a
// 9-bit SCR extension (0: the SCR is a 90 kHz value), the mux rate, no stuffing.
void ZRPsWriter::WritePackHeader(uint64_t scr, ZRBytes* out) const {
  scr &= 0x1FFFFFFFFull;
  StartCode(0xBA, out);
  out->push_back(static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)));
  out->push_back(static_cast<uint8_t>(scr >> 20));
  out->push_back(static_cast<uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03)));
  out->push_back(static_cast<uint8_t>(scr >> 5));
  out->push_back(static_cast<uint8_t>(0x04 | ((scr << 3) & 0xF8)));  // ext bits 8..7 = 0
  out->push_back(0x01);                                              // ext 6..0 = 0, marker
  out->push_back(static_cast<uint8_t>(muxRate50_ >> 14));
  out->push_back(static_cast<uint8_t>(muxRate50_ >> 6));
  out->push_back(static_cast<uint8_t>((muxRate50_ << 2) | 0x03));
  out->push_back(0xF8);  // reserved, pack_stuffing_length 0
}

// system_header (2.5.3.5): one video and one audio stream, both locked to
// the system clock; buffer bounds 232 KiB (video, 1024-byte units) and 4 KiB
// (audio, 128-byte units).
void ZRPsWriter::WriteSystemHeader(ZRBytes* out) const {
  StartCode(0xBB, out);
  out->push_back(0x00);
  out->push_back(12);  // header_length: 6 + 3 per stream
  out->push_back(static_cast<uint8_t>(0x80 | (muxRate50_ >> 15)));
  out->push_back(static_cast<uint8_t>(muxRate50_ >> 7));
  out->push_back(static_cast<uint8_t>((muxRate50_ << 1) | 0x01));
  out->push_back(0x04);  // audio_bound 1, fixed_flag 0, CSPS_flag 0
  out->push_back(0xE1);  // audio lock, video lock, marker, video_bound 1
  out->push_back(0xFF);  // packet_rate_restriction, reserved
  out->push_back(kPsVideoStreamId);
  out->push_back(0xE0);  // '11', scale 1 (1024 bytes), size bound high bits
  out->push_back(0xE8);  // 232
  out->push_back(kPsAudioStreamId);
  out->push_back(0xC0);  // '11', scale 0 (128 bytes)
  out->push_back(0x20);  // 32
}

// program_stream_map (2.5.4.1): H.264 video on E0, G.711 A-law audio on C0.
void ZRPsWriter::WriteProgramStreamMap(ZRBytes* out) {
  const size_t start = out->size();
  StartCode(0xBC, out);
  out->push_back(0x00);
  out->push_back(18);    // program_stream_map_length
  out->push_back(0xE0);  // current_next_indicator 1, reserved, version 0
  out->push_back(0xFF);  // reserved, marker
  out->push_back(0x00);  // program_stream_info_length
  out->push_back(0x00);
  out->push_back(0x00);  // elementary_stream_map_length 8
  out->push_back(0x08);
  const uint8_t entries[] = {kPsStreamTypeH264,  kPsVideoStreamId, 0, 0,
                             kPsStreamTypeG711A, kPsAudioStreamId, 0, 0};
  out->insert(out->end(), entries, entries + sizeof entries);
  Put32(ZRMpegCrc32(out->data() + start, out->size() - start), out);
}

// PES_packet (2.4.3.6) with a PTS; data longer than one packet continues in
// packets without a PTS.
void ZRPsWriter::WritePes(uint8_t streamId, const uint8_t* data, size_t size, uint64_t pts,
                          ZRBytes* out) {
  bool first = true;
  size_t at = 0;
  do {
    const size_t header = first ? 5 : 0;
    size_t n = size - at;
    if (n > kPesMaxPayload + 5 - header) n = kPesMaxPayload + 5 - header;
    StartCode(streamId, out);
    const size_t length = 3 + header + n;
    out->push_back(static_cast<uint8_t>(length >> 8));
    out->push_back(static_cast<uint8_t>(length));
    out->push_back(first ? 0x84 : 0x80);  // '10', data_alignment on the first
    out->push_back(first ? 0x80 : 0x00);  // PTS only
    out->push_back(static_cast<uint8_t>(header));
    if (first) PutTimeStamp(0x2, pts, out);
    out->insert(out->end(), data + at, data + at + n);
    at += n;
    first = false;
  } while (at < size);
}

void ZRPsWriter::WriteVideoPack(const uint8_t* au, size_t size, bool keyFrame, uint64_t pts,
                                ZRBytes* out) const {
  WritePackHeader(pts, out);
  if (keyFrame) {
    WriteSystemHeader(out);
    WriteProgramStreamMap(out);
  }
  WritePes(kPsVideoStreamId, au, size, pts, out);
}

void ZRPsWriter::WriteAudioPack(const uint8_t* frame, size_t size, uint64_t pts,
                                ZRBytes* out) const {
  WritePackHeader(pts, out);
  WritePes(kPsAudioStreamId, frame, size, pts, out);
}
