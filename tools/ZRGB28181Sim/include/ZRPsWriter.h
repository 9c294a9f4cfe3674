// Camera-style MPEG-2 Program Stream (ISO/IEC 13818-1, 2.5) and its RTP
// packetisation as GB/T 28181 devices send it: one pack per picture, the
// system header and the program stream map in front of every key frame,
// G.711 audio in packs of its own, the pack's SCR as the RTP timestamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using ZRBytes = std::vector<uint8_t>;

// Stream IDs and the stream types the map announces (13818-1 table 2-34;
// 0x90 is the G.711 A-law type GB/T 28181 cameras use).
constexpr uint8_t kPsVideoStreamId = 0xE0;
constexpr uint8_t kPsAudioStreamId = 0xC0;
constexpr uint8_t kPsStreamTypeH264 = 0x1B;
constexpr uint8_t kPsStreamTypeG711A = 0x90;

// A PES packet carries at most 65535 bytes after its length field; a
// picture larger than one PES goes on in further PES packets of the same pack.
constexpr size_t kPesMaxPayload = 65535 - 3 - 5;  // minus the flags and a PTS

class ZRPsWriter {
 public:
  // muxRateBytesPerSecond goes into program_mux_rate (units of 50 bytes/s).
  explicit ZRPsWriter(uint32_t muxRateBytesPerSecond = 500000);

  // Appends one pack with the picture (an H.264 access unit in Annex B form)
  // to *out; pts90k is the presentation time in 90 kHz units (33 bits used),
  // and the SCR of the pack equals it.
  void WriteVideoPack(const uint8_t* au, size_t size, bool keyFrame, uint64_t pts90k,
                      ZRBytes* out) const;
  // Appends one pack with one audio frame.
  void WriteAudioPack(const uint8_t* frame, size_t size, uint64_t pts90k, ZRBytes* out) const;

  // The pieces, exposed for the tests.
  void WritePackHeader(uint64_t scr90k, ZRBytes* out) const;
  void WriteSystemHeader(ZRBytes* out) const;
  static void WriteProgramStreamMap(ZRBytes* out);
  static void WritePes(uint8_t streamId, const uint8_t* data, size_t size, uint64_t pts90k,
                       ZRBytes* out);

 private:
  uint32_t muxRate50_;
};

// CRC-32 of MPEG-2 systems (polynomial 0x04C11DB7, initial value all ones,
// no final inversion; 13818-1 annex A), as carried by the program stream map.
uint32_t ZRMpegCrc32(const uint8_t* data, size_t size);

// The RTP header of RFC 3550 (version 2, no padding, extension or CSRC).
void ZRWriteRtpHeader(bool marker, uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                      uint32_t ssrc, uint8_t* out12);

// Splits one pack into RTP packets of at most maxPayload payload bytes; the
// marker is set on the last packet of the pack. *sequence advances by the
// number of packets. Each packet is handed to send(data, size).
template <typename Send>
void ZRPacketizePack(const uint8_t* pack, size_t size, size_t maxPayload, uint8_t payloadType,
                     uint16_t* sequence, uint32_t timestamp, uint32_t ssrc, Send&& send) {
  uint8_t packet[12 + 1500];
  if (maxPayload > 1500) maxPayload = 1500;
  for (size_t at = 0; at < size;) {
    size_t n = size - at < maxPayload ? size - at : maxPayload;
    ZRWriteRtpHeader(at + n == size, payloadType, (*sequence)++, timestamp, ssrc, packet);
    std::memcpy(packet + 12, pack + at, n);
    send(packet, 12 + n);
    at += n;
  }
}
