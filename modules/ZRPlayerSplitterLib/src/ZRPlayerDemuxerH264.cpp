#include "ZRPlayerDemuxerH264.h"

#include <cstring>
#include <new>

#include "ZRMediaH264.h"
#include "ZRPlayerCodeScan.h"

ZRPlayerDemuxerH264::ZRPlayerDemuxerH264()
    : started(0),
      spsPending(0),
      inputCodes(new (std::nothrow) ZRPlayerCodeIndex()),
      scanPos(0),
      pendingNal(-1) {
  videoHeader.type = ZRMedia::MTV_H264;
}

ZRPlayerDemuxerH264::~ZRPlayerDemuxerH264() { delete inputCodes; }

int ZRPlayerDemuxerH264::PutSearchedData(const uint8* p, long n, const long* codes, size_t count) {
  if (n < 0 || (p == nullptr && n > 0)) return 0;
  if (n == 0) return 1;
  const long size0 = LiveSize(input);
  if (!Append(input, p, n)) return 0;
  if (inputCodes != nullptr) {
    inputCodes->Appended(LiveData(input), size0, LiveSize(input), true, codes, count);
  }
  return 1;
}

void ZRPlayerDemuxerH264::Consume(long n) {
  DropFront(input, n);
  if (inputCodes != nullptr) inputCodes->Drop(n);
}

int ZRPlayerDemuxerH264::ProcessNALBufer(uint8* p, long n) {
  if (p == nullptr || n < 4) return 0;
  const int nalType = p[3] & ZRMediaH264::NAL_MASK;
  switch (nalType) {
    case ZRMediaH264::NAL_SLICE:
    case ZRMediaH264::NAL_IDR: {
      const bool withParameterSets =
          nalType == ZRMediaH264::NAL_IDR ||
          (spsPending && ZRMediaH264::GetFrameType(p, n) == ZRMedia::FRAME_I);
      spsPending = 0;
      if (!withParameterSets) {
        // The slice alone: handed out where it lies in input.
        frameBuffer.SetData(p, n);
        return 1;
      }
      // The parameter sets usually lie right in front of the slice in input
      // (consumed or not, the bytes are still there): then the frame is
      // handed out where it lies, too.
      const long sets = static_cast<long>(sps.size) + pps.size;
      if (p - sets >= input.data && p + n <= input.data + input.size &&
          (sps.size == 0 || std::memcmp(p - sets, sps.data, static_cast<size_t>(sps.size)) == 0) &&
          (pps.size == 0 ||
           std::memcmp(p - pps.size, pps.data, static_cast<size_t>(pps.size)) == 0)) {
        frameBuffer.SetData(p - sets, n + sets);
        return 1;
      }
      keyBuffer.Reset();
      if (!keyBuffer.Add(sps) || !keyBuffer.Add(pps) || !keyBuffer.Add(p, n)) return 0;
      frameBuffer.SetData(keyBuffer.data, keyBuffer.size);
      return 1;
    }
    case ZRMediaH264::NAL_SPS: {
      sps.CopyFrom(p, n);
      ZRMediaH264::SPS parsed;
      parsed.Parser(p, n);
      videoHeader.width = parsed.width;
      videoHeader.height = parsed.height;
      haveVideoHeader = 1;
      return 0;
    }
    case ZRMediaH264::NAL_PPS:
      pps.CopyFrom(p, n);
      return 0;
    default:
      spsPending = 0;
      return 0;
  }
}

int ZRPlayerDemuxerH264::GetFrame(ZRMedia::FrameC* out) {
  if (out == nullptr) return 0;
  uint8* const data = LiveData(input);
  const long size = LiveSize(input);
  if (scanPos > size) scanPos = 0;
  ZRPlayerCodeScanner sc(data, size, scanPos, inputCodes);
  for (;;) {
    const uint32 code = sc.Next();
    if (code == 0) break;
    const long pos = sc.pos;
    if ((code & ZRMediaH264::NAL_MASK) == ZRMediaH264::NAL_SPS) {
      started = 1;
      spsPending = 1;
    } else if (!started) {
      sc.Skip();
      continue;
    }
    if (pendingNal >= 0 && ProcessNALBufer(data + pendingNal, pos - pendingNal)) {
      out->data = frameBuffer.data;
      out->size = frameBuffer.size;
      out->type = ZRMediaH264::GetFrameType(frameBuffer.data, frameBuffer.size);
      // The code that ended the frame is found again by the next call.
      Consume(pos);
      scanPos = 0;
      pendingNal = -1;
      return 1;
    }
    pendingNal = pos;
    sc.Skip();
  }
  if (pendingNal >= 0) {
    // The pending unit waits for the next start code.
    Consume(pendingNal);
    scanPos = sc.pos - pendingNal;
    pendingNal = 0;
    if (LiveSize(input) > bufferLimit) {
      // A NAL unit longer than any the bound allows: drop it, keeping the
      // last bytes in case they begin a start code.
      Consume(LiveSize(input) - 3);
      scanPos = 0;
      pendingNal = -1;
    }
  } else {
    // Nothing pending: what was scanned belongs to no unit in use.
    Consume(sc.pos);
    scanPos = 0;
  }
  return 0;
}
