#include "ZRPlayerDemuxerH264.h"

#include <cstring>
#include <new>

#include "ZRMediaH264.h"
#include "ZRPlayerCodeScan.h"

namespace {

bool IsSlice(int nalType) {
  return nalType == ZRMediaH264::NAL_SLICE || nalType == ZRMediaH264::NAL_IDR;
}

// 1 when the NAL unit at q (avail bytes at hand, at least 4) begins a new
// access unit once a picture's slices have been seen (H.264 7.4.1.2.3): a
// delimiter, SEI, SPS, PPS, end of sequence or stream, types 14 to 18, or
// the first slice of a picture. first_mb_in_slice is the first ue(v) of
// the slice header: it is 0 exactly when the bit after the NAL header is 1.
bool BeginsAccessUnit(const uint8* q, long avail) {
  const int t = q[3] & ZRMediaH264::NAL_MASK;
  if (IsSlice(t)) return avail > 4 && (q[4] & 0x80) != 0;
  return (t >= ZRMediaH264::NAL_SEI && t <= 11) || (t >= 14 && t <= 18);
}

}  // namespace

ZRPlayerDemuxerH264::ZRPlayerDemuxerH264()
    : started(0),
      spsPending(0),
      inputCodes(new (std::nothrow) ZRPlayerCodeIndex()),
      scanPos(0),
      pendingNal(-1),
      auStart(-1),
      auKey(0),
      consumedBytes(0),
      frameStreamOffset(0) {
  videoHeader.type = ZRMedia::MTV_H264;
}

ZRPlayerDemuxerH264::~ZRPlayerDemuxerH264() { delete inputCodes; }

int ZRPlayerDemuxerH264::PutSearchedData(const uint8* p, long n, const long* codes, size_t count) {
  if (n < 0 || (p == nullptr && n > 0)) return 0;
  if (n == 0) return 1;
  inputEnded = 0;
  const long size0 = LiveSize(input);
  if (!AppendInput(p, n)) return 0;
  if (inputCodes != nullptr) {
    inputCodes->Appended(LiveData(input), size0, LiveSize(input), true, codes, count);
  }
  return 1;
}

void ZRPlayerDemuxerH264::PutEndOfStream() { inputEnded = 1; }

void ZRPlayerDemuxerH264::Consume(long n) {
  if (n <= 0) return;
  if (n > LiveSize(input)) n = LiveSize(input);
  consumedBytes += n;
  if (inputHeld) {
    input.readPos += static_cast<int>(n);  // (emptying it would let PutData overwrite the frame)
  } else {
    DropFront(input, n);
  }
  if (inputCodes != nullptr) inputCodes->Drop(n);
}

int ZRPlayerDemuxerH264::ProcessNALBufer(uint8* p, long n) {
  if (p == nullptr || n < 4) return 0;
  const int nalType = p[3] & ZRMediaH264::NAL_MASK;
  switch (nalType) {
    case ZRMediaH264::NAL_SLICE:
    case ZRMediaH264::NAL_IDR: {
      const int first = auStart < 0;
      if (first) {
        auStart = static_cast<long>(p - LiveData(input));
        auKey = nalType == ZRMediaH264::NAL_IDR ||
                (spsPending && ZRMediaH264::GetFrameType(p, n) == ZRMedia::FRAME_I);
      }
      spsPending = 0;
      return first;
    }
    case ZRMediaH264::NAL_SPS: {
      sps.CopyFrom(p, n);
      ZRMediaH264::SPS parsed;
      parsed.Parser(p, n);
      videoHeader.width = parsed.width;
      videoHeader.height = parsed.height;
      haveVideoHeader = 1;
      spsPending = 1;
      return 0;
    }
    case ZRMediaH264::NAL_PPS:
      pps.CopyFrom(p, n);
      return 0;
    default:
      // Delimiters and SEI end a picture before they are handled here;
      // other units inside a picture (filler, partitions) stay in it.
      spsPending = 0;
      return 0;
  }
}

int ZRPlayerDemuxerH264::PutOutPicture(ZRMedia::FrameC* out, long end) {
  uint8* const p = LiveData(input) + auStart;
  const long n = end - auStart;
  frameStreamOffset = consumedBytes + auStart;
  auStart = -1;
  int inInput = 1;
  if (auKey) {
    // The parameter sets usually lie right in front of the picture in input
    // (consumed or not, the bytes are still there): then the frame is handed
    // out where it lies. Otherwise they are put together in keyBuffer.
    const long sets = static_cast<long>(sps.size) + pps.size;
    if (!(p - sets >= input.data &&
          (sps.size == 0 || std::memcmp(p - sets, sps.data, static_cast<size_t>(sps.size)) == 0) &&
          (pps.size == 0 ||
           std::memcmp(p - pps.size, pps.data, static_cast<size_t>(pps.size)) == 0))) {
      keyBuffer.Reset();
      if (!keyBuffer.Add(sps) || !keyBuffer.Add(pps) || !keyBuffer.Add(p, n)) return 0;
      frameBuffer.SetData(keyBuffer.data, keyBuffer.size);
      inInput = 0;
    } else {
      frameBuffer.SetData(p - sets, n + sets);
    }
  } else {
    frameBuffer.SetData(p, n);
  }
  // Until the next GetFrame, PutData must not move the frame's bytes.
  inputHeld = inInput;
  out->data = frameBuffer.data;
  out->size = frameBuffer.size;
  out->type = ZRMediaH264::GetFrameType(frameBuffer.data, frameBuffer.size);
  return 1;
}

int ZRPlayerDemuxerH264::GetFrame(ZRMedia::FrameC* out) {
  if (out == nullptr) return 0;
  ReleaseInput();
  uint8* const data = LiveData(input);
  const long size = LiveSize(input);
  if (scanPos > size || pendingNal > size || auStart > size) {
    scanPos = 0;
    pendingNal = auStart = -1;
  }
  ZRPlayerCodeScanner sc(data, size, scanPos, inputCodes);
  for (;;) {
    const uint32 code = sc.Next();
    if (code == 0) break;
    const long pos = sc.pos;
    const int nalType = static_cast<int>(code) & ZRMediaH264::NAL_MASK;
    if (!started) {
      if (nalType != ZRMediaH264::NAL_SPS) {
        sc.Skip();
        continue;
      }
      started = 1;
    }
    // Whether a slice begins a picture shows in the byte after its header.
    if (IsSlice(nalType) && pos + 4 >= size && !inputEnded) break;
    if (pendingNal >= 0) ProcessNALBufer(data + pendingNal, pos - pendingNal);
    pendingNal = pos;
    sc.Skip();
    if (auStart >= 0 && BeginsAccessUnit(data + pos, size - pos)) {
      // The picture ends where the unit at pos begins; that unit is found
      // again by the next call.
      const int ok = PutOutPicture(out, pos);
      Consume(pos);
      scanPos = 0;
      pendingNal = -1;
      if (ok) return 1;
      return GetFrame(out);
    }
  }
  if (inputEnded && started) {
    // The end of the stream ends the last unit and the last picture.
    inputEnded = 0;
    if (pendingNal >= 0) ProcessNALBufer(data + pendingNal, size - pendingNal);
    const int ok = auStart >= 0 && PutOutPicture(out, size);
    auStart = -1;
    pendingNal = -1;
    Consume(size);
    scanPos = 0;
    return ok;
  }
  inputEnded = 0;
  const long keepFrom = auStart >= 0 ? auStart : pendingNal;
  if (keepFrom >= 0) {
    // The picture being gathered and the pending unit wait for more data.
    Consume(keepFrom);
    scanPos = sc.pos - keepFrom;
    pendingNal -= keepFrom;
    if (auStart >= 0) auStart -= keepFrom;
    if (LiveSize(input) > bufferLimit) {
      // A picture or NAL unit longer than any the bound allows: drop it,
      // keeping the last bytes in case they begin a start code.
      Consume(LiveSize(input) - 3);
      scanPos = 0;
      pendingNal = -1;
      auStart = -1;
    }
  } else {
    // Nothing pending: what was scanned belongs to no unit in use.
    Consume(sc.pos);
    scanPos = 0;
  }
  return 0;
}
