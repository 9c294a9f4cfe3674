// The Program Stream demuxer as it was first written: a plain pipeline that
// scans every buffer for start codes and copies each pack and each PES
// payload on. Kept as the model that the optimised demuxer must match call
// for call (same frames, bytes, types and times in the same GetFrame calls);
// only the tests and the fuzzer use it. Where the rules of the output change
// (pictures of several slices, program end code, end of stream, picture
// times), the model changes with them, written as plainly as the rest.
#pragma once

#include <new>
#include <utility>
#include <vector>

#include "ZRMediaH264.h"
#include "ZRPlayerDemuxerBase.h"
#include "ZRPlayerDemuxerPS.h"

namespace reference {

class RefDemuxerH264 : public ZRPlayerDemuxerBase {
 public:
  RefDemuxerH264();
  ~RefDemuxerH264() override;
  int GetFrame(ZRMedia::FrameC* out) override;
  void PutEndOfStream() override { inputEnded = 1; }
  int64 GetStreamBytes() const { return consumed + LiveSize(input); }
  int64 frameOffset = 0;  // stream offset of the last frame's first slice

  int started;
  ZRBuffer pps;
  ZRBuffer sps;
  ZRBuffer frameBuffer;
  int spsPending;

 private:
  void ProcessNALBufer(uint8* p, long n);
  int PutOut(ZRMedia::FrameC* out, long end);
  void Drop(long n) {
    if (n > LiveSize(input)) n = LiveSize(input);
    consumed += n;
    input.readPos += static_cast<int>(n);
  }
  ZRBuffer keyBuffer;
  long scanPos;
  long pendingNal;
  long auStart = -1;
  int auKey = 0;
  int64 consumed = 0;
};

class RefDemuxerPS : public ZRPlayerDemuxerBase {
 public:
  static constexpr uint32 CODE_PACK = 0x1BA;
  static constexpr uint32 CODE_SYSTEM_HEADER = 0x1BB;
  static constexpr uint32 CODE_PSM = 0x1BC;
  static constexpr long PES_LOOKAHEAD = 260;

  RefDemuxerPS();
  ~RefDemuxerPS() override;

  ZRMedia::AudioHeader* GetAudioHeader() override;
  ZRMedia::VideoHeader* GetVideoHeader() override;
  int GetFrame(ZRMedia::FrameC* out) override;
  void PutEndOfStream() override { inputEnded = 1; }

  int64 lastAudioTime;
  int64 lastVideoTime;
  int64 firstTime;
  ZRBuffer psBuffer;
  ZRBuffer audioBuffer;
  int audioStreamId;
  int audioStreamType;
  int videoStreamId;
  int videoStreamType;
  RefDemuxerH264* esDemuxer;

 private:
  int SetMediaHeaderByStreamType(int streamType);
  int ParsePSPacket(uint8* p, long n);
  long ContentOffset(uint8* p, long n);
  int ParsePSSystemHeader(ZRBitStream& bs);
  int ParseProgramStreamMap(uint8* p, long n);
  int GetTimeStamp(ZRBitStream& bs, int& prefix, int64& ms);
  int DemuxPESPacket(int64& ms);
  int GetFrameFromPESPacket(ZRMedia::FrameC* out);
  int ParsePESPacket(uint8* p, long n, int64& ms);
  int GatherPacks();
  void ResetPSScan();
  void TakePsm(uint8* p, long n);

  int flushing = 0;
  std::vector<std::pair<int64, int64>> videoTimes;  // (ES offset, ms), oldest first
  int64 videoTimeNow = -1;
  long packScanPos;
  int packPending;
  long psScanPos;
  long psPending;
};

inline bool IsAudioCode(uint32 code) {
  return code >= ZRPlayerDemuxerPS::CODE_AUDIO_FIRST && code <= ZRPlayerDemuxerPS::CODE_AUDIO_LAST;
}

inline bool IsVideoCode(uint32 code) {
  return code >= ZRPlayerDemuxerPS::CODE_VIDEO_FIRST && code <= ZRPlayerDemuxerPS::CODE_VIDEO_LAST;
}

// Codes that begin a packet DemuxPESPacket cuts out: the map and the audio
// and video PES packets. Every other code (padding, private streams, codes
// inside payload) is stepped over.
inline bool IsPacketCode(uint32 code) {
  return code == ZRPlayerDemuxerPS::CODE_PSM || IsAudioCode(code) || IsVideoCode(code);
}

// The end of data[0 .. size) without the last bytes from `from` on that may
// begin a start code (00, 00 00, 00 00 01).
inline long ContentsEnd(const uint8* data, long size, long from) {
  long end = size;
  for (long i = from; i < size; ++i) {
    bool prefix = true;
    for (long j = i; j < size; ++j) prefix = prefix && data[j] == (j - i == 2 ? 1 : 0);
    if (prefix) {
      end = i;
      break;
    }
  }
  return end;
}

// The end of the packets from data[from] on that are complete by their
// lengths before limit (stopping at anything else).
inline long CompletePackets(const uint8* data, long from, long limit) {
  long pos = from;
  for (;;) {
    if (pos + 6 > limit) return pos;
    if (data[pos] != 0 || data[pos + 1] != 0 || data[pos + 2] != 1) return pos;
    const int id = data[pos + 3];
    if (id < 0xBB) return pos;  // (a system header has a length too)
    const long length = data[pos + 4] * 256L + data[pos + 5];
    if (length == 0 && id >= 0xC0) return pos;
    if (pos + 6 + length > limit) return pos;
    pos = pos + 6 + length;
  }
}

inline RefDemuxerH264::RefDemuxerH264() : started(0), spsPending(0), scanPos(0), pendingNal(-1) {
  videoHeader.type = ZRMedia::MTV_H264;
}

inline RefDemuxerH264::~RefDemuxerH264() = default;

// The NAL unit p[0 .. n) is complete: parameter sets are kept, a slice
// opens the picture when none is open.
inline void RefDemuxerH264::ProcessNALBufer(uint8* p, long n) {
  if (p == nullptr || n < 4) return;
  const int nalType = p[3] & ZRMediaH264::NAL_MASK;
  if (nalType == ZRMediaH264::NAL_SLICE || nalType == ZRMediaH264::NAL_IDR) {
    if (auStart < 0) {
      auStart = static_cast<long>(p - LiveData(input));
      auKey = nalType == ZRMediaH264::NAL_IDR ||
              (spsPending && ZRMediaH264::GetFrameType(p, n) == ZRMedia::FRAME_I);
    }
    spsPending = 0;
  } else if (nalType == ZRMediaH264::NAL_SPS) {
    sps.CopyFrom(p, n);
    ZRMediaH264::SPS parsed;
    parsed.Parser(p, n);
    videoHeader.width = parsed.width;
    videoHeader.height = parsed.height;
    haveVideoHeader = 1;
    spsPending = 1;
  } else if (nalType == ZRMediaH264::NAL_PPS) {
    pps.CopyFrom(p, n);
  } else {
    spsPending = 0;
  }
}

inline int RefDemuxerH264::PutOut(ZRMedia::FrameC* out, long end) {
  uint8* p = LiveData(input) + auStart;
  const long n = end - auStart;
  frameOffset = consumed + auStart;
  auStart = -1;
  if (auKey) {
    keyBuffer.Reset();
    if (!keyBuffer.Add(sps) || !keyBuffer.Add(pps) || !keyBuffer.Add(p, n)) return 0;
    frameBuffer.SetData(keyBuffer.data, keyBuffer.size);
  } else {
    frameBuffer.SetData(p, n);
  }
  out->data = frameBuffer.data;
  out->size = frameBuffer.size;
  out->type = ZRMediaH264::GetFrameType(frameBuffer.data, frameBuffer.size);
  return 1;
}

inline int RefDemuxerH264::GetFrame(ZRMedia::FrameC* out) {
  if (out == nullptr) return 0;
  uint8* const data = LiveData(input);
  const long size = LiveSize(input);
  ZRStartCode sc(data, size, 0);
  sc.pos = static_cast<int>(scanPos);
  for (;;) {
    const uint32 code = sc.Next();
    if (code == 0) break;
    const long pos = sc.pos;
    const int t = code & ZRMediaH264::NAL_MASK;
    if (!started) {
      if (t != ZRMediaH264::NAL_SPS) {
        sc.Skip();
        continue;
      }
      started = 1;
    }
    const bool slice = t == ZRMediaH264::NAL_SLICE || t == ZRMediaH264::NAL_IDR;
    if (slice && pos + 4 >= size && !inputEnded) break;
    if (pendingNal >= 0) ProcessNALBufer(data + pendingNal, pos - pendingNal);
    pendingNal = pos;
    sc.Skip();
    // A new picture begins (H.264 7.4.1.2.3): delimiter, SEI, SPS, PPS, end
    // of sequence or stream, types 14 to 18, or first_mb_in_slice 0.
    const bool begins = slice ? pos + 4 < size && (data[pos + 4] & 0x80) != 0
                              : (t >= 6 && t <= 11) || (t >= 14 && t <= 18);
    if (auStart >= 0 && begins) {
      const int ok = PutOut(out, pos);
      Drop(pos);
      scanPos = 0;
      pendingNal = -1;
      return ok ? 1 : GetFrame(out);
    }
  }
  if (inputEnded && started) {
    inputEnded = 0;
    if (pendingNal >= 0) ProcessNALBufer(data + pendingNal, size - pendingNal);
    const int ok = auStart >= 0 && PutOut(out, size);
    auStart = -1;
    pendingNal = -1;
    Drop(size);
    scanPos = 0;
    return ok;
  }
  inputEnded = 0;
  const long keepFrom = auStart >= 0 ? auStart : pendingNal;
  if (keepFrom >= 0) {
    Drop(keepFrom);
    scanPos = sc.pos - keepFrom;
    pendingNal -= keepFrom;
    if (auStart >= 0) auStart -= keepFrom;
    if (LiveSize(input) > bufferLimit) {
      Drop(LiveSize(input) - 3);
      scanPos = 0;
      pendingNal = -1;
      auStart = -1;
    }
  } else {
    Drop(sc.pos);
    scanPos = 0;
  }
  return 0;
}

inline RefDemuxerPS::RefDemuxerPS()
    : lastAudioTime(-1),
      lastVideoTime(-1),
      firstTime(-1),
      audioStreamId(0),
      audioStreamType(0),
      videoStreamId(0),
      videoStreamType(0),
      esDemuxer(nullptr),
      packScanPos(0),
      packPending(0),
      psScanPos(0),
      psPending(-1) {}

inline RefDemuxerPS::~RefDemuxerPS() { delete esDemuxer; }

inline ZRMedia::AudioHeader* RefDemuxerPS::GetAudioHeader() {
  return haveAudioHeader ? &audioHeader : nullptr;
}

inline ZRMedia::VideoHeader* RefDemuxerPS::GetVideoHeader() {
  if (esDemuxer != nullptr) return esDemuxer->GetVideoHeader();
  return haveVideoHeader ? &videoHeader : nullptr;
}

inline int RefDemuxerPS::SetMediaHeaderByStreamType(int streamType) {
  switch (streamType) {
    case 0x01:
      videoHeader.type = ZRMedia::MTV_MPEG1;
      break;
    case 0x02:
      videoHeader.type = ZRMedia::MTV_MPEG2;
      break;
    case 0x03:
    case 0x04:
      audioHeader.type = ZRMedia::MTA_MPA;
      break;
    case 0x06:
    case 0x81:
      audioHeader.type = ZRMedia::MTA_AC3;
      break;
    case 0x0F:
    case 0x11:
      audioHeader.type = ZRMedia::MTA_AAC;
      break;
    case 0x10:
      videoHeader.type = ZRMedia::MTV_MPEG4;
      break;
    case 0x1B:
      videoHeader.type = ZRMedia::MTV_H264;
      break;
    case 0x80:
      audioHeader.type = ZRMedia::MTA_PCM;
      break;
    case 0x90:
      audioHeader.type = ZRMedia::MTA_G711A;
      audioHeader.sampleRate = 8000;
      audioHeader.format = ZRMedia::AFMT_S16;
      audioHeader.layout = ZRMedia::AL_MONO;
      haveAudioHeader = 1;
      break;
    default:
      break;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Packs.

inline int RefDemuxerPS::GetFrame(ZRMedia::FrameC* out) {
  if (out == nullptr) return 0;
  for (;;) {
    const int deferred = GatherPacks();
    const int wasFlushing = flushing;
    if (GetFrameFromPESPacket(out)) return 1;
    if (LiveSize(psBuffer) >= bufferLimit) {
      // Nothing more can be cut out of this much: it is one packet longer
      // than the bound, or no packet at all. Drop it.
      psBuffer.Reset();
      ResetPSScan();
    }
    if (wasFlushing && !flushing && LiveSize(input) > 0) continue;
    // Packs left in input while psBuffer was full can move on now.
    if (!deferred) return 0;
  }
}

inline int RefDemuxerPS::GatherPacks() {
  if (flushing) return 0;
  uint8* const data = LiveData(input);
  const long size = LiveSize(input);
  if (packScanPos > size) packScanPos = 0;
  ZRStartCode sc(data, size, 0);
  sc.pos = static_cast<int>(packScanPos);
  // input begins with the pending pack's start code (packPending 1), or
  // with more contents of the open pack (2).
  long packStart = packPending == 1 ? 0 : -1;
  int open = packPending == 2;
  int deferred = 0;
  for (;;) {
    const uint32 code = sc.Next();
    if (code == 0) break;
    if (code == CODE_PACK || code == 0x1B9) {
      if (packStart >= 0 || open) {
        if (LiveSize(psBuffer) >= bufferLimit) {
          // psBuffer is full: this pack and the ones after it wait in input.
          deferred = 1;
          break;
        }
        if (open) {
          Append(psBuffer, data, sc.pos);
          open = 0;
        } else {
          ParsePSPacket(data + packStart, sc.pos - packStart);
        }
      }
      if (code == 0x1B9) {
        // Program end code: ends the last pack and everything before it.
        DropFront(input, sc.pos + 4);
        packScanPos = 0;
        packPending = 0;
        flushing = 1;
        return 0;
      }
      packStart = sc.pos;
    }
    sc.Skip();
  }
  if (inputEnded && !deferred) {
    inputEnded = 0;
    if (open) {
      Append(psBuffer, data, size);
    } else if (packStart >= 0) {
      ParsePSPacket(data + packStart, size - packStart);
    }
    DropFront(input, size);
    packScanPos = 0;
    packPending = 0;
    flushing = 1;
    return 0;
  }
  if (open) {
    if (deferred || LiveSize(psBuffer) >= bufferLimit) {
      packScanPos = sc.pos;
      return deferred;
    }
    // The complete packets of the open pack go on (all of it once it
    // outgrows the bound).
    const long limit = ContentsEnd(data, size, sc.pos);
    long end = CompletePackets(data, 0, limit);
    if (end == 0 && size > bufferLimit) end = limit;
    Append(psBuffer, data, end);
    DropFront(input, end);
    packScanPos = sc.pos > end ? sc.pos - end : 0;
    return 0;
  }
  if (packStart >= 0) {
    // Once the last pack's header is here whole, its contents go on as they
    // arrive.
    if (!deferred && LiveSize(psBuffer) < bufferLimit) {
      const long n = sc.pos - packStart;
      const long off = n >= 14 && 14 + (data[packStart + 13] & 7) + 4 <= n
                           ? ContentOffset(data + packStart, n)
                           : -1;
      if (off > 0 && off < n && n - off <= bufferLimit) {
        // Its complete packets go on now, the rest as it completes.
        const long end = CompletePackets(data, packStart + off, ContentsEnd(data, size, sc.pos));
        if (end > packStart + off) {
          ParsePSPacket(data + packStart, end - packStart);
          DropFront(input, end);
          packScanPos = sc.pos > end ? sc.pos - end : 0;
          packPending = 2;
          return 0;
        }
      }
    }
    // The last, possibly incomplete pack waits for more data.
    DropFront(input, packStart);
    packScanPos = sc.pos - packStart;
    packPending = 1;
    if (!deferred && LiveSize(input) > bufferLimit) {
      // A pack larger than the bound: drop it.
      DropFront(input, LiveSize(input) - 3);
      packScanPos = 0;
      packPending = 0;
    }
  } else {
    // No pack start code: these bytes are never parsed. Keep only what the
    // scan has not examined (the start of a code cut by the chunk end).
    DropFront(input, sc.pos);
    packScanPos = 0;
    packPending = 0;
  }
  return deferred;
}

// Where the contents of the pack p[0 .. n) begin (n when it has none), or -1
// for an MPEG-1 pack or one cut inside its header.
inline long RefDemuxerPS::ContentOffset(uint8* p, long n) {
  // Pack header: start code, '01', SCR and its extension, mux rate, stuffing
  // length (ISO/IEC 13818-1 2.5.3.3): 14 bytes plus the stuffing.
  if (p == nullptr || n < 14) return -1;
  ZRBitStream bs(p, static_cast<int>(n), 0);
  bs.ClearBits(32);
  if (bs.GetBits(2) != 1) return -1;      // MPEG-1 pack header: ignored
  bs.ClearBits(3 + 1 + 15 + 1 + 15 + 1);  // system_clock_reference_base
  bs.ClearBits(9 + 1);                    // its extension and a marker
  bs.ClearBits(22 + 2);                   // program_mux_rate, markers
  bs.ClearBits(5);                        // reserved
  const long stuffing = static_cast<long>(bs.GetBits(3));
  long off = 14 + stuffing;
  if (off > n) return -1;
  if (off + 4 <= n && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 &&
      p[off + 3] == (CODE_SYSTEM_HEADER & 0xFF)) {
    bs.NewBytesPos(static_cast<int>(off + 4));
    ParsePSSystemHeader(bs);
    off = bs.BytesPos();
  }
  return off < n ? off : n;
}

inline int RefDemuxerPS::ParsePSPacket(uint8* p, long n) {
  const long off = ContentOffset(p, n);
  if (off < 0) return 0;
  const long rest = n - off;
  if (rest <= 0) return 1;
  if (rest > bufferLimit) return 0;  // a pack larger than the bound: dropped
  if (!Append(psBuffer, p + off, rest)) return 0;
  return 1;
}

inline int RefDemuxerPS::ParsePSSystemHeader(ZRBitStream& bs) {
  bs.ClearBits(16);      // header_length
  bs.ClearBits(1 + 22);  // marker, rate_bound
  bs.ClearBits(1 + 6);   // marker, audio_bound
  bs.ClearBits(5);       // fixed, CSPS, audio lock, video lock, marker
  bs.ClearBits(5);       // video_bound
  bs.ClearBits(1 + 7);   // packet_rate_restriction_flag, reserved
  // Stream entries while the next bit (the top bit of a stream_id) is 1; a
  // byte whose top bit is 0 is the first byte of the next start code.
  while (bs.cur < bs.end && (*bs.cur & 0x80) != 0) {
    bs.ClearBits(8);  // stream_id
    if (bs.GetBits(2) != 3) {
      bs.ResetLeft();
      break;
    }
    bs.ClearBits(1 + 13);  // P-STD buffer bound scale and size
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Packets inside the packs.

inline int RefDemuxerPS::GetTimeStamp(ZRBitStream& bs, int& prefix, int64& ms) {
  ms = 0;
  const int read = static_cast<int>(bs.GetBits(4));
  if (prefix != -1 && read != prefix) return 0;
  prefix = read;
  uint64 t = static_cast<uint64>(bs.GetBits(3)) << 30;
  bs.ClearBits(1);
  t |= static_cast<uint64>(bs.GetBits(15)) << 15;
  bs.ClearBits(1);
  t |= bs.GetBits(15);
  bs.ClearBits(1);
  ms = static_cast<int64>(t / 90);
  return 1;
}

inline int RefDemuxerPS::ParseProgramStreamMap(uint8* p, long n) {
  // ISO/IEC 13818-1 2.5.4.1: start code, length, current_next_indicator,
  // version, marker, program_stream_info_length and the info, then the
  // elementary stream map.
  if (p == nullptr || n < 12) return 1;
  long off = 8;
  const long infoLength = (static_cast<long>(p[off]) << 8) | p[off + 1];
  off += 2 + infoLength;
  if (off + 2 > n) return 1;
  const long mapLength = (static_cast<long>(p[off]) << 8) | p[off + 1];
  off += 2;
  // The map's entries lie in [off, mapEnd); the CRC after them is not read.
  const long mapEnd = off + mapLength;
  for (long i = 0; i < mapLength / 4; ++i) {
    if (off + 4 > n || off + 4 > mapEnd) break;
    const int streamType = p[off];
    const int streamId = p[off + 1];
    const long esInfoLength = (static_cast<long>(p[off + 2]) << 8) | p[off + 3];
    if (streamId >= 0xE0 && streamId <= 0xEF) {
      videoStreamId = streamId;
      videoStreamType = streamType;
      SetMediaHeaderByStreamType(streamType);
    } else if (streamId >= 0xC0 && streamId <= 0xDF) {
      audioStreamId = streamId;
      audioStreamType = streamType;
      SetMediaHeaderByStreamType(streamType);
    }
    off += 4 + esInfoLength;
  }
  return 1;
}

inline int RefDemuxerPS::ParsePESPacket(uint8* p, long n, int64& ms) {
  // ISO/IEC 13818-1 2.4.3.6. The fixed part of the header is 9 bytes.
  if (n < 9) return 0;
  const uint32 code = 0x100u | p[3];
  long length = (static_cast<long>(p[4]) << 8) | p[5];
  if (length == 0) length = n - 6;  // unbounded (video): up to the next code
  ZRBitStream bs(p, static_cast<int>(n), 0);
  bs.NewBytesPos(6);
  bs.ClearBits(2);  // '10'
  bs.ClearBits(2);  // scrambling control
  bs.ClearBits(4);  // priority, data alignment, copyright, original
  const int ptsDtsFlags = static_cast<int>(bs.GetBits(2));
  bs.ClearBits(6);  // ESCR, ES_rate, DSM trick mode, copy info, CRC, extension
  const long headerLength = static_cast<long>(bs.GetBits(8));
  if (ptsDtsFlags == 2) {
    int prefix = 2;
    GetTimeStamp(bs, prefix, ms);
  } else if (ptsDtsFlags == 3) {
    int prefix = 3;
    GetTimeStamp(bs, prefix, ms);
    int64 dts = 0;
    prefix = 1;
    GetTimeStamp(bs, prefix, dts);
  }
  // The remaining optional fields do not move the payload, which starts at
  // 9 + H and ends with the packet (never beyond the bytes at hand).
  if (headerLength + 3 >= length) return 0;
  const long payloadStart = 9 + headerLength;
  long payloadEnd = length + 6;
  if (payloadEnd > n) payloadEnd = n;
  if (payloadStart >= payloadEnd) return 0;
  uint8* payload = p + payloadStart;
  const long payloadSize = payloadEnd - payloadStart;
  if (IsAudioCode(code)) {
    if (audioHeader.type != ZRMedia::MT_INVALID) {
      audioBuffer.Add(payload, payloadSize);
      if (ms != -1) lastAudioTime = ms;
    }
    return 0;
  }
  if (IsVideoCode(code) && videoHeader.type != ZRMedia::MT_INVALID && esDemuxer != nullptr) {
    const int64 at = esDemuxer->GetStreamBytes();
    if (!esDemuxer->PutData(payload, payloadSize)) return 0;
    if (ms != -1) {
      lastVideoTime = ms;
      // (As the demuxer, which keeps the 64 latest.)
      if (videoTimes.size() == 64) {
        videoTimeNow = videoTimes.front().second;
        videoTimes.erase(videoTimes.begin());
      }
      videoTimes.emplace_back(at, ms);
    }
    return 1;
  }
  return 0;
}

inline void RefDemuxerPS::ResetPSScan() {
  psScanPos = 0;
  psPending = -1;
}

inline void RefDemuxerPS::TakePsm(uint8* p, long n) {
  ParseProgramStreamMap(p, n);
  if (esDemuxer == nullptr && videoHeader.type == ZRMedia::MTV_H264) {
    esDemuxer = new (std::nothrow) RefDemuxerH264();
    if (esDemuxer != nullptr) esDemuxer->SetBufferLimit(bufferLimit);
  }
}

inline int RefDemuxerPS::DemuxPESPacket(int64& ms) {
  uint8* const data = LiveData(psBuffer);
  const long size = LiveSize(psBuffer);
  if (psScanPos > size || psPending > size) ResetPSScan();
  ZRStartCode sc(data, size, 0);
  sc.pos = static_cast<int>(psScanPos);
  long pending = psPending;
  long handledEnd = -1;
  int video = 0;
  for (;;) {
    const uint32 code = sc.Next();
    const long pos = code != 0 ? sc.pos : size;
    // An audio or video PES whose length ends it before the next start code
    // is taken apart as soon as its bytes are here.
    if (pending >= 0 && pending + 6 <= size &&
        (IsAudioCode(0x100u | data[pending + 3]) || IsVideoCode(0x100u | data[pending + 3]))) {
      const long length = (static_cast<long>(data[pending + 4]) << 8) | data[pending + 5];
      const long end = pending + 6 + length;
      if (length > 0 && end <= pos) {
        const int handed = ParsePESPacket(data + pending, end - pending, ms);
        pending = -1;
        handledEnd = end;
        sc.pos = static_cast<int>(end);
        if (handed) {
          video = 1;
          break;
        }
        continue;
      }
    }
    if (code == 0) break;
    if (!IsPacketCode(code)) {
      sc.Skip();
      continue;
    }
    if (pending < 0) {
      pending = pos;
      sc.Skip();
      continue;
    }
    if (!flushing && size - pos < PES_LOOKAHEAD) break;  // wait for more data
    uint8* start = data + pending;
    if ((0x100u | start[3]) == CODE_PSM) {
      TakePsm(start, pos - pending);
      pending = pos;
      sc.Skip();
      continue;
    }
    const int handed = ParsePESPacket(start, pos - pending, ms);
    pending = pos;
    handledEnd = pos;
    sc.Skip();
    if (handed) {
      video = 1;
      break;
    }
  }
  long scanPos = sc.pos;
  if (flushing && !video && pending >= 0) {
    // After an end the last packet runs to the end of the data.
    uint8* start = data + pending;
    if ((0x100u | start[3]) == CODE_PSM) {
      TakePsm(start, size - pending);
    } else {
      video = ParsePESPacket(start, size - pending, ms);
    }
    pending = -1;
    handledEnd = size;
    scanPos = size;
  }
  if (handledEnd >= 0) {
    DropFront(psBuffer, handledEnd);
    scanPos -= handledEnd;
    if (pending >= 0) pending -= handledEnd;
  }
  psScanPos = scanPos;
  psPending = pending;
  return video;
}

inline int RefDemuxerPS::GetFrameFromPESPacket(ZRMedia::FrameC* out) {
  if (audioBuffer.size > 0) {
    if (audioStreamId != 0 && audioStreamType != 0) {
      out->data = audioBuffer.data;
      out->size = audioBuffer.size;
      out->type = ZRMedia::FRAME_A;
      out->time = lastAudioTime - firstTime;
      // Emptied; the bytes stay in place until the next append.
      audioBuffer.Reset();
      return 1;
    }
    audioBuffer.Reset();  // no stream announced for it: dropped
  }
  // A picture's time: that of the latest timed PES whose payload began at or
  // before its first slice.
  auto video = [&] {
    while (!videoTimes.empty() && videoTimes.front().first <= esDemuxer->frameOffset) {
      videoTimeNow = videoTimes.front().second;
      videoTimes.erase(videoTimes.begin());
    }
    out->time = (videoTimeNow != -1 ? videoTimeNow : lastVideoTime) - firstTime;
    return 1;
  };
  if (esDemuxer != nullptr && esDemuxer->GetFrame(out)) return video();
  for (;;) {
    int64 ms = -1;
    const int handed = DemuxPESPacket(ms);
    if (ms != -1 && firstTime == -1) firstTime = ms;
    if (!handed) break;
    if (esDemuxer->GetFrame(out)) return video();
  }
  if (!flushing) return 0;
  if (esDemuxer != nullptr) {
    esDemuxer->PutEndOfStream();
    if (esDemuxer->GetFrame(out)) return video();
  }
  if (audioBuffer.size > 0) return GetFrameFromPESPacket(out);
  flushing = 0;
  return 0;
}

}  // namespace reference
