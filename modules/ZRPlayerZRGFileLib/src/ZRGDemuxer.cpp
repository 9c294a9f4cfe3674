#include <cstring>

#include "ZRPlayerZRGFile.h"

namespace ZRPlayerZRGFile {

namespace {

constexpr uint32 kAnyStartCode = 0x00000100u;
constexpr uint32 kStartCodeMask = 0xFFFFFF00u;
constexpr uint32 kFrameStartCode = 0x00000100u | FrameC::MAGIC_CHAR3;

}  // namespace

Demuxer::Demuxer()
    : startSeen(0),
      pendingStart(0),
      mode(DEMUXER_MODE_FORWARD),
      frameOffset(0),
      lastPutSize(0),
      frameLimit(MAX_FRAME_BYTES) {}

void Demuxer::SetFrameLimit(long bytes) {
  frameLimit = bytes < (64L << 10)       ? (64L << 10)
               : bytes > MAX_FRAME_BYTES ? MAX_FRAME_BYTES
                                         : bytes;
}

int Demuxer::PutData(const uint8* p, long n) {
  if (n < 0 || (p == nullptr && n > 0)) return 0;
  if (n == 0) {
    lastPutSize = 0;
    return 1;
  }
  const int ok = mode == DEMUXER_MODE_BACKWARD ? ReverseAdd(p, n) : Add(p, n);
  if (!ok) return 0;
  lastPutSize = static_cast<int>(n);
  return 1;
}

int Demuxer::GetFrame(ZRData& out) {
  out.data = nullptr;
  out.size = 0;
  if (data == nullptr || size <= 0) return 0;
  return mode == DEMUXER_MODE_BACKWARD ? GetFrameBackward(out) : GetFrameForward(out);
}

// Forward: the buffered bytes are data[0 .. size); readPos is the scan
// position and pendingStart - 1 the offset where the frame being gathered
// begins. A frame ends where the next frame's start code begins.
int Demuxer::GetFrameForward(ZRData& out) {
  for (;;) {
    const long left = static_cast<long>(size) - readPos;
    if (left < 4) break;
    long off = 0;
    const uint32 code =
        ZRStartCode::Next(data + readPos, left, off, 4, kAnyStartCode, kStartCodeMask);
    if (code == 0) {
      // The last three bytes stay unexamined until more data arrives.
      readPos += static_cast<int>(off);
      break;
    }
    const int at = readPos + static_cast<int>(off);
    if (code != kFrameStartCode) {
      // A frame start code may begin in the fourth byte of another code.
      readPos = at + 3;
      continue;
    }
    if (startSeen && pendingStart) {
      const int start = pendingStart - 1;
      out.data = data + start;
      out.size = at - start;
      readPos = at;
      pendingStart = at + 1;
      frameOffset = size - start;
      startSeen = 0;
      return 1;
    }
    if (!pendingStart) pendingStart = at + 1;
    startSeen = 1;
    readPos = at + 4;
  }

  if (pendingStart && static_cast<long>(size) - (pendingStart - 1) > frameLimit) {
    // Longer than any frame can be: what was gathered is not a frame.
    pendingStart = 0;
    startSeen = 0;
  }
  // Keep only what may still become a frame: from the pending start on, or
  // without one the bytes not yet scanned.
  const int keepFrom = pendingStart ? pendingStart - 1 : readPos;
  if (keepFrom > 0) {
    const int keep = size - keepFrom;
    if (keep > 0) std::memmove(data, data + keepFrom, static_cast<size_t>(keep));
    size = keep > 0 ? keep : 0;
    readPos -= keepFrom;
    if (pendingStart) pendingStart = 1;
  }
  return 0;
}

// Backward: the buffered bytes are the last `size` bytes of the block, in
// stream order, ending at End(). readPos is the scan position and
// pendingStart - 1 the end of the next frame, both counted back from End().
// A frame runs from its start code to the start of the frame handed out
// before it (or to End() for the first one).
int Demuxer::GetFrameBackward(ZRData& out) {
  uint8* const e = End();
  for (;;) {
    const long n = static_cast<long>(size) - readPos;
    if (n < 4) break;
    long back = 0;
    const uint32 code = ZRStartCode::Last(e - readPos, n, back, 4, kAnyStartCode, kStartCodeMask);
    if (code == 0) {
      // The first three bytes stay unexamined until more data is prepended.
      readPos += static_cast<int>(back);
      break;
    }
    const int at = readPos + static_cast<int>(back);
    if (code != kFrameStartCode) {
      readPos = at;
      continue;
    }
    const int endBack = pendingStart ? pendingStart - 1 : 0;
    out.data = e - at;
    out.size = at - endBack;
    readPos = at;
    pendingStart = at + 1;
    // Distance of the frame start from the first buffered byte.
    frameOffset = lastPutSize - (size - at);
    return 1;
  }

  if (pendingStart) {
    // Drop the frames already handed out; the rest moves up to End().
    const int drop = pendingStart - 1;
    if (drop > 0) {
      const int keep = size - drop;
      std::memmove(e - keep, e - size, static_cast<size_t>(keep));
      size = keep;
      readPos -= drop;
    }
    pendingStart = 0;
  }
  if (static_cast<long>(readPos) > frameLimit) {
    // No frame can reach this far back from its start code: the scanned
    // bytes are not part of one.
    const int keep = size - readPos;
    std::memmove(e - keep, e - size, static_cast<size_t>(keep));
    size = keep;
    readPos = 0;
  }
  return 0;
}

void Demuxer::Reset() {
  size = 0;
  readPos = 0;
  startSeen = 0;
  pendingStart = 0;
  lastPutSize = 0;
  frameOffset = 0;
}

void Demuxer::SetMode(DEMUXER_MODE m) {
  mode = m == DEMUXER_MODE_BACKWARD ? DEMUXER_MODE_BACKWARD : DEMUXER_MODE_FORWARD;
  Reset();
}

int Demuxer::GetRestFrame(ZRData& out) {
  out.data = nullptr;
  out.size = 0;
  if (mode == DEMUXER_MODE_BACKWARD) return 0;
  if (data == nullptr || size <= 0) return 1;
  const int from = pendingStart ? pendingStart - 1 : 0;
  out.data = data + from;
  out.size = size - from;
  return 1;
}

}  // namespace ZRPlayerZRGFile
