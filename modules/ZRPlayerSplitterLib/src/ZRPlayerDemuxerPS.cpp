#include "ZRPlayerDemuxerPS.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "ZRPlayerCodeScan.h"

namespace {

bool IsAudioCode(uint32 code) {
  return code >= ZRPlayerDemuxerPS::CODE_AUDIO_FIRST && code <= ZRPlayerDemuxerPS::CODE_AUDIO_LAST;
}

bool IsVideoCode(uint32 code) {
  return code >= ZRPlayerDemuxerPS::CODE_VIDEO_FIRST && code <= ZRPlayerDemuxerPS::CODE_VIDEO_LAST;
}

// Codes that begin a packet DemuxPESPacket cuts out: the map and the audio
// and video PES packets. Every other code (padding, private streams, codes
// inside payload) is stepped over.
bool IsPacketCode(uint32 code) {
  return code == ZRPlayerDemuxerPS::CODE_PSM || IsAudioCode(code) || IsVideoCode(code);
}

// Makes room for n more bytes at the end of b the way the demuxers' Append
// does (compacting first when that saves a reallocation, else growing by
// half again). 0 on failure (b unchanged).
int Reserve(ZRBuffer& b, long n) {
  const long live = static_cast<long>(b.size) - b.readPos;
  if (b.readPos > 0 && static_cast<long>(b.size) + n > b.capacity && b.readPos >= live) b.Rewind();
  const long need = static_cast<long>(b.size) + n;
  if (need > INT_MAX) return 0;
  if (b.data != nullptr && need <= b.capacity) return 1;
  long want = static_cast<long>(b.capacity) + b.capacity / 2;
  if (want < need) want = need;
  if (want > INT_MAX) want = INT_MAX;
  return b.Realloc(want) || b.Realloc(need);
}

// How far the contents of an open pack may go on from data[0 .. size) when
// data[from ..) was not searched for a start code: all but the last bytes
// that may begin the start code of the next pack (00, 00 00 or 00 00 01).
long ContentsEnd(const uint8* data, long size, long from) {
  for (long t = size - from < 3 ? size - from : 3; t > 0; --t) {
    static const uint8 prefix[3] = {0, 0, 1};
    if (std::memcmp(data + size - t, prefix, static_cast<size_t>(t)) == 0) return size - t;
  }
  return size;
}

// The end of the run of packets from data[from] on that are complete by
// their length fields within data[0 .. limit) (a system header counts as
// one): it stops at anything else (a pack header, an audio or video PES of
// length 0, other bytes).
// need receives how many bytes data must hold before the run can grow.
long CompletePackets(const uint8* data, long from, long limit, long& need) {
  long pos = from;
  for (;;) {
    need = pos + 6;
    if (need > limit) break;
    const uint8* p = data + pos;
    need = LONG_MAX;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] < 0xBB) break;
    const long length = (static_cast<long>(p[4]) << 8) | p[5];
    if (length == 0 && p[3] >= 0xC0) break;  // a PES that runs to the next code
    need = pos + 6 + length;
    if (need > limit) break;
    pos = need;
  }
  return pos;
}

// Where the audio or video PES packet at data[at] ends by its
// PES_packet_length, or -1 (another packet, length 0, or not all of its
// 6-byte start here).
long PesEnd(const uint8* data, long size, long at) {
  if (at + 6 > size) return -1;
  const uint32 code = 0x100u | data[at + 3];
  if (!IsAudioCode(code) && !IsVideoCode(code)) return -1;
  const long length = (static_cast<long>(data[at + 4]) << 8) | data[at + 5];
  return length > 0 ? at + 6 + length : -1;
}

// The time stamp in the 5 bytes t, in ms, as GetTimeStamp reads it.
int64 TimeStampMs(const uint8* t) {
  // 4-bit prefix, bits 32..30, marker, bits 29..15, marker, bits 14..0,
  // marker.
  const uint64 v = (static_cast<uint64>((t[0] >> 1) & 0x07) << 30) |
                   (static_cast<uint64>(t[1]) << 22) | (static_cast<uint64>(t[2] >> 1) << 15) |
                   (static_cast<uint64>(t[3]) << 7) | (static_cast<uint64>(t[4]) >> 1);
  return static_cast<int64>(v / 90);
}

}  // namespace

// The start-code prefixes already found, so that no byte is searched twice:
// those PutData notes in input while copying, and those known in psBuffer.
struct ZRPlayerDemuxerPS::Indexes {
  ZRPlayerCodeIndex input;
  ZRPlayerCodeIndex ps;
  std::vector<long> list;  // scratch
};

int ZRPlayerDemuxerPS::PutData(ZRData* d) {
  if (d == nullptr) return 0;
  return PutData(d->data, d->size);
}

int ZRPlayerDemuxerPS::PutData(const uint8* p, long n) {
  if (n < 0 || (p == nullptr && n > 0)) return 0;
  if (n == 0) return 1;
  inputEnded = 0;
  const bool own = p >= input.data && p < input.data + input.capacity;
  if (indexes == nullptr || own) return ZRPlayerDemuxerBase::PutData(p, n);
  if (!Reserve(input, n)) return 0;
  const long size0 = LiveSize(input);
  indexes->list.clear();
  ZRPlayerCodeScan::CopyFindPrefixes(input.data + input.size, p, n, indexes->list);
  input.size += static_cast<int>(n);
  indexes->input.Appended(LiveData(input), size0, LiveSize(input), true, indexes->list.data(),
                          indexes->list.size());
  return 1;
}

ZRPlayerDemuxerPS::ZRPlayerDemuxerPS()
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
      packWaitUntil(0),
      psScanPos(0),
      psPending(-1),
      indexes(new (std::nothrow) Indexes()),
      flushing(0),
      videoTimeOffset(),
      videoTimeMs(),
      videoTimeFirst(0),
      videoTimeCount(0),
      videoTimeNow(-1) {}

void ZRPlayerDemuxerPS::PutEndOfStream() { inputEnded = 1; }

void ZRPlayerDemuxerPS::AddVideoTime(int64 offset, int64 ms) {
  if (videoTimeCount == VIDEO_TIMES) {
    // Full (a picture spread over very many timed packets): the oldest is
    // taken as passed.
    videoTimeNow = videoTimeMs[videoTimeFirst];
    videoTimeFirst = (videoTimeFirst + 1) % VIDEO_TIMES;
    --videoTimeCount;
  }
  const int k = (videoTimeFirst + videoTimeCount) % VIDEO_TIMES;
  videoTimeOffset[k] = offset;
  videoTimeMs[k] = ms;
  ++videoTimeCount;
}

int64 ZRPlayerDemuxerPS::VideoTimeAt(int64 offset) {
  while (videoTimeCount > 0 && videoTimeOffset[videoTimeFirst] <= offset) {
    videoTimeNow = videoTimeMs[videoTimeFirst];
    videoTimeFirst = (videoTimeFirst + 1) % VIDEO_TIMES;
    --videoTimeCount;
  }
  return videoTimeNow != -1 ? videoTimeNow : lastVideoTime;
}

int ZRPlayerDemuxerPS::PutOutVideo(ZRMedia::FrameC* out) {
  out->time = VideoTimeAt(esDemuxer->GetFrameStreamOffset()) - firstTime;
  return 1;
}

ZRPlayerDemuxerPS::~ZRPlayerDemuxerPS() {
  delete esDemuxer;
  delete indexes;
}

ZRMedia::AudioHeader* ZRPlayerDemuxerPS::GetAudioHeader() {
  return haveAudioHeader ? &audioHeader : nullptr;
}

ZRMedia::VideoHeader* ZRPlayerDemuxerPS::GetVideoHeader() {
  if (esDemuxer != nullptr) return esDemuxer->GetVideoHeader();
  return haveVideoHeader ? &videoHeader : nullptr;
}

int ZRPlayerDemuxerPS::SetMediaHeaderByStreamType(int streamType) {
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

int ZRPlayerDemuxerPS::GetFrame(ZRMedia::FrameC* out) {
  if (out == nullptr) return 0;
  for (;;) {
    const int deferred = GatherPacks();
    const int wasFlushing = flushing;
    if (GetFrameFromPESPacket(out)) return 1;
    if (LiveSize(psBuffer) >= bufferLimit) {
      // Nothing more can be cut out of this much: it is one packet longer
      // than the bound, or no packet at all. Drop it.
      psBuffer.Reset();
      if (indexes != nullptr) indexes->ps.Clear();
      ResetPSScan();
    }
    // What followed an end code can be gathered now.
    if (wasFlushing && !flushing && LiveSize(input) > 0) continue;
    // Packs left in input while psBuffer was full can move on now.
    if (!deferred) return 0;
  }
}

int ZRPlayerDemuxerPS::GatherPacks() {
  // After an end, what follows waits until everything before it is out.
  if (flushing) return 0;
  uint8* data = LiveData(input);
  long size = LiveSize(input);
  if (packScanPos > size) packScanPos = 0;
  ZRPlayerCodeScanner sc(data, size, packScanPos, indexes != nullptr ? &indexes->input : nullptr);
  // input begins with the pending pack's start code (packPending 1), or
  // with more contents of the open pack whose header went on before (2).
  long packStart = packPending == 1 ? 0 : -1;
  int open = packPending == 2;
  int deferred = 0;
  // What the last call found about the packets of that pack: none can be
  // complete before input holds waitUntil bytes (while no pack code comes).
  const long waitUntil = packWaitUntil;
  packWaitUntil = 0;
  int found = 0;
  for (;;) {
    const uint32 code = sc.Next();
    if (code == 0) break;
    if (code == CODE_PACK || code == CODE_END) {
      found = 1;
      if (packStart >= 0 || open) {
        if (LiveSize(psBuffer) >= bufferLimit) {
          // psBuffer is full: this pack and the ones after it wait in input.
          deferred = 1;
          break;
        }
        if (open) {
          MoveContents(0, sc.pos);
          open = 0;
        } else if (MovePack(packStart, sc.pos)) {
          // input now holds only what followed the pack, from this code on.
          data = LiveData(input);
          size = LiveSize(input);
          sc = ZRPlayerCodeScanner(data, size, 0, indexes != nullptr ? &indexes->input : nullptr);
        }
      }
      if (code == CODE_END) {
        // The program end code (ISO/IEC 13818-1 2.5.3.1) ends the last pack
        // and the stream: what lies before it is handed out first.
        ConsumeInput(sc.pos + 4);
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
    // The end of the data ends the last pack.
    inputEnded = 0;
    if (open) {
      MoveContents(0, size);
    } else if (packStart >= 0) {
      MovePack(packStart, size);
    }
    ConsumeInput(LiveSize(input));
    packScanPos = 0;
    packPending = 0;
    flushing = 1;
    return 0;
  }
  if (open) {
    if (deferred || LiveSize(psBuffer) >= bufferLimit) {
      // The code that ends the open pack is found again by the next call.
      packScanPos = sc.pos;
      return deferred;
    }
    if (size < waitUntil && size <= bufferLimit) {
      packWaitUntil = waitUntil;
      packScanPos = sc.pos;
      return 0;
    }
    // No pack start code: the packets of the open pack that are complete go
    // on (all of it once it outgrows the bound, which psBuffer then keeps).
    const long limit = ContentsEnd(data, size, sc.pos);
    long need = 0;
    long end = CompletePackets(data, 0, limit, need);
    if (end == 0 && size > bufferLimit) end = limit;
    MoveContents(0, end);
    ConsumeInput(end);
    packScanPos = sc.pos > end ? sc.pos - end : 0;
    packWaitUntil = need > end ? need - end : 0;
    return 0;
  }
  if (packStart >= 0) {
    // The last pack: once its header is here, the packets in it that are
    // complete go on to psBuffer (a large run handed over), so that they
    // need not wait for the next pack; the rest follows as it completes.
    const bool waiting = !found && size < waitUntil;
    const long off = deferred || waiting || LiveSize(psBuffer) >= bufferLimit
                         ? -1
                         : OpenPackContentOffset(data + packStart, sc.pos - packStart);
    long need = 0;
    const long end =
        off > 0 ? CompletePackets(data, packStart + off, ContentsEnd(data, size, sc.pos), need)
                : -1;
    if (off > 0 && end > packStart + off) {
      if (!MovePack(packStart, end)) ConsumeInput(end);
      packScanPos = sc.pos > end ? sc.pos - end : 0;
      packPending = 2;
      packWaitUntil = need > end ? need - end : 0;
      return 0;
    }
    // No packet of it is complete yet: the pack waits for more data.
    ConsumeInput(packStart);
    packScanPos = sc.pos - packStart;
    packPending = 1;
    packWaitUntil = waiting ? waitUntil : off > 0 && need > packStart ? need - packStart : 0;
    if (!deferred && LiveSize(input) > bufferLimit) {
      // A pack larger than the bound: drop it.
      ConsumeInput(LiveSize(input) - 3);
      packScanPos = 0;
      packPending = 0;
      packWaitUntil = 0;
    }
  } else {
    // No pack start code: these bytes are never parsed. Keep only what the
    // scan has not examined (the start of a code cut by the chunk end).
    ConsumeInput(sc.pos);
    packScanPos = 0;
    packPending = 0;
  }
  return deferred;
}

long ZRPlayerDemuxerPS::OpenPackContentOffset(uint8* p, long n) {
  // The header, its stuffing and the 4 bytes that tell whether a system
  // header follows must be here; a system header must be here whole (its
  // reading must stop before n).
  if (n < 14 || (p[4] >> 6) != 1) return -1;  // (an MPEG-1 pack waits to be dropped whole)
  if (14 + (p[13] & 0x07) + 4 > n) return -1;
  const long off = PackContentOffset(p, n);
  return off > 0 && off < n ? off : -1;
}

int ZRPlayerDemuxerPS::MoveContents(long begin, long end) {
  if (end <= begin) return 1;
  uint8* const data = LiveData(input);
  const bool exact = indexes != nullptr && indexes->input.Slice(begin, end, indexes->list);
  const long size0 = LiveSize(psBuffer);
  if (!Append(psBuffer, data + begin, end - begin)) return 0;
  if (indexes != nullptr) {
    indexes->ps.Appended(LiveData(psBuffer), size0, LiveSize(psBuffer), exact, indexes->list.data(),
                         indexes->list.size());
  }
  return 1;
}

long ZRPlayerDemuxerPS::PackContentOffset(uint8* p, long n) {
  // Pack header: start code, '01', SCR and its extension, mux rate, stuffing
  // length (ISO/IEC 13818-1 2.5.3.3): 14 bytes plus the stuffing.
  // Read byte by byte: this runs for every pack.
  if (p == nullptr || n < 14) return -1;
  if ((p[4] >> 6) != 1) return -1;     // '01' missing: an MPEG-1 pack header, ignored
  const long stuffing = p[13] & 0x07;  // after SCR, mux rate and 5 reserved bits
  long off = 14 + stuffing;
  if (off > n) return -1;
  if (off + 4 <= n && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 &&
      p[off + 3] == (CODE_SYSTEM_HEADER & 0xFF)) {
    ZRBitStream bs(p, static_cast<int>(n), 0);
    bs.NewBytesPos(static_cast<int>(off + 4));
    ParsePSSystemHeader(bs);
    off = bs.BytesPos();
  }
  if (off > n) off = n;
  if (n - off > bufferLimit) return -1;  // a pack larger than the bound: dropped
  return off;
}

int ZRPlayerDemuxerPS::ParsePSPacket(uint8* p, long n) {
  const long off = PackContentOffset(p, n);
  if (off < 0) return 0;
  if (off == n) return 1;
  return Append(psBuffer, p + off, n - off);
}

void ZRPlayerDemuxerPS::ConsumeInput(long n) {
  DropFront(input, n);
  if (indexes != nullptr) indexes->input.Drop(n);
}

int ZRPlayerDemuxerPS::MovePack(long packStart, long packEnd) {
  uint8* const data = LiveData(input);
  const long off = PackContentOffset(data + packStart, packEnd - packStart);
  if (off < 0 || off == packEnd - packStart) return 0;
  const long begin = packStart + off;
  // The prefixes inside the contents, when PutData noted them all.
  const bool exact = indexes != nullptr && indexes->input.Slice(begin, packEnd, indexes->list);
  const long size0 = LiveSize(psBuffer);
  const int handed = HandOverPack(packStart, off, packEnd);
  if (!handed && !Append(psBuffer, data + begin, packEnd - begin)) return 0;
  if (indexes != nullptr) {
    indexes->ps.Appended(LiveData(psBuffer), size0, LiveSize(psBuffer), exact, indexes->list.data(),
                         indexes->list.size());
    if (handed) indexes->input.Drop(packEnd);
  }
  return handed;
}

int ZRPlayerDemuxerPS::HandOverPack(long packStart, long contentsAt, long packEnd) {
  // Appending a large pack's contents to psBuffer would copy them once more.
  // Instead, when input's block has room in front of the contents for what
  // psBuffer still holds, that block becomes psBuffer (those bytes put in
  // front, the contents staying where they are) and psBuffer's block takes
  // the few bytes after the pack as the new input.
  const long contents = packEnd - packStart - contentsAt;
  const long held = LiveSize(psBuffer);
  const long tail = LiveSize(input) - packEnd;
  const long begin = input.readPos + packStart + contentsAt;  // offsets in input's block
  const long end = input.readPos + packEnd;
  if (contents < HAND_OVER_MIN || begin < held || tail > contents || input.capacity > bufferLimit ||
      (input.flags & ZRBuffer::FLAGS_DELETE) == 0 ||
      (psBuffer.flags & ZRBuffer::FLAGS_DELETE) == 0) {
    return 0;
  }
  // The new input keeps room in front of the next pack for what psBuffer
  // will then still hold.
  const long room = HAND_OVER_ROOM;
  if (psBuffer.capacity < room + tail && !psBuffer.Realloc(room + tail)) return 0;
  if (held > 0)
    std::memcpy(input.data + begin - held, LiveData(psBuffer), static_cast<size_t>(held));
  if (tail > 0) std::memcpy(psBuffer.data + room, input.data + end, static_cast<size_t>(tail));
  input.Exchange(&psBuffer);
  psBuffer.readPos = static_cast<int>(begin - held);
  psBuffer.size = static_cast<int>(end);
  input.readPos = static_cast<int>(room);
  input.size = static_cast<int>(room + tail);
  return 1;
}

int ZRPlayerDemuxerPS::ParsePSSystemHeader(ZRBitStream& bs) {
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

int ZRPlayerDemuxerPS::GetTimeStamp(ZRBitStream& bs, int& prefix, int64& ms) {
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

int ZRPlayerDemuxerPS::ParseProgramStreamMap(uint8* p, long n) {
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

int ZRPlayerDemuxerPS::ParsePESPacket(uint8* p, long n, int64& ms) {
  // ISO/IEC 13818-1 2.4.3.6. The fixed part of the header is 9 bytes.
  if (n < 9) return 0;
  const uint32 code = 0x100u | p[3];
  long length = (static_cast<long>(p[4]) << 8) | p[5];
  if (length == 0) length = n - 6;  // unbounded (video): up to the next code
  // Byte 6: '10', scrambling control, priority, data alignment, copyright,
  // original; byte 7: the PTS/DTS flags in its top bits; byte 8: the header
  // length. Read byte by byte: this runs for every packet.
  const int ptsDtsFlags = p[7] >> 6;
  const long headerLength = p[8];
  if (ptsDtsFlags == 2 || ptsDtsFlags == 3) {
    // The PTS; a DTS after it is not used. A PTS cut by the end of the
    // packet reads as zeros past the end; one with the wrong prefix gives 0.
    uint8 t[5] = {0, 0, 0, 0, 0};
    for (long i = 0; i < 5 && 9 + i < n; ++i) t[i] = p[9 + i];
    ms = (t[0] >> 4) == ptsDtsFlags ? TimeStampMs(t) : 0;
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
    // Hand over the prefixes already found in the payload with it.
    const long at = static_cast<long>(payload - LiveData(psBuffer));
    const int64 esOffset = esDemuxer->GetStreamBytes();
    const int put = indexes != nullptr && indexes->ps.Slice(at, at + payloadSize, indexes->list)
                        ? esDemuxer->PutSearchedData(payload, payloadSize, indexes->list.data(),
                                                     indexes->list.size())
                        : esDemuxer->PutData(payload, payloadSize);
    if (!put) return 0;
    if (ms != -1) {
      lastVideoTime = ms;
      AddVideoTime(esOffset, ms);
    }
    return 1;
  }
  return 0;
}

void ZRPlayerDemuxerPS::ResetPSScan() {
  psScanPos = 0;
  psPending = -1;
}

void ZRPlayerDemuxerPS::TakeProgramStreamMap(uint8* p, long n) {
  ParseProgramStreamMap(p, n);
  if (esDemuxer == nullptr && videoHeader.type == ZRMedia::MTV_H264) {
    esDemuxer = new (std::nothrow) ZRPlayerDemuxerH264();
    if (esDemuxer != nullptr) esDemuxer->SetBufferLimit(bufferLimit);
  }
}

int ZRPlayerDemuxerPS::DemuxPESPacket(int64& ms) {
  uint8* const data = LiveData(psBuffer);
  const long size = LiveSize(psBuffer);
  if (psScanPos > size || psPending > size) ResetPSScan();
  ZRPlayerCodeScanner sc(data, size, psScanPos, indexes != nullptr ? &indexes->ps : nullptr);
  long pending = psPending;
  long handledEnd = -1;
  int video = 0;
  for (;;) {
    const uint32 code = sc.Next();
    const long pos = code != 0 ? sc.pos : size;
    if (pending >= 0) {
      // A PES packet whose PES_packet_length ends it before the next start
      // code is taken apart as soon as its bytes are here.
      const long end = PesEnd(data, size, pending);
      if (end >= 0 && end <= pos) {
        const int handed = ParsePESPacket(data + pending, end - pending, ms);
        pending = -1;
        handledEnd = end;
        sc.pos = end;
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
    // The code ends the pending packet: wait until 260 bytes follow it
    // (after an end, none come).
    if (!flushing && size - pos < PES_LOOKAHEAD) break;
    uint8* start = data + pending;
    if ((0x100u | start[3]) == CODE_PSM) {
      TakeProgramStreamMap(start, pos - pending);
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
    // The end of the stream ends the last packet.
    uint8* start = data + pending;
    if ((0x100u | start[3]) == CODE_PSM) {
      TakeProgramStreamMap(start, size - pending);
    } else {
      video = ParsePESPacket(start, size - pending, ms);
    }
    pending = -1;
    handledEnd = size;
    scanPos = size;
  }
  if (handledEnd >= 0) {
    DropFront(psBuffer, handledEnd);
    if (indexes != nullptr) indexes->ps.Drop(handledEnd);
    scanPos -= handledEnd;
    if (pending >= 0) pending -= handledEnd;
  }
  psScanPos = scanPos;
  psPending = pending;
  return video;
}

int ZRPlayerDemuxerPS::GetFrameFromPESPacket(ZRMedia::FrameC* out) {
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
  // Pictures the H.264 demuxer completed in an earlier pass come first, so
  // that none piles up inside it.
  if (esDemuxer != nullptr && esDemuxer->GetFrame(out)) return PutOutVideo(out);
  for (;;) {
    int64 ms = -1;
    const int video = DemuxPESPacket(ms);
    if (ms != -1 && firstTime == -1) firstTime = ms;
    if (!video) break;
    if (esDemuxer->GetFrame(out)) return PutOutVideo(out);
  }
  if (!flushing) return 0;
  // Every packet before the end is taken apart: the end also ends the last
  // picture, and then the audio of the last packets comes out.
  if (esDemuxer != nullptr) {
    esDemuxer->PutEndOfStream();
    if (esDemuxer->GetFrame(out)) return PutOutVideo(out);
  }
  if (audioBuffer.size > 0) return GetFrameFromPESPacket(out);
  flushing = 0;
  return 0;
}
