#include "ZRPlayerDemuxerBase.h"

#include <cstdint>
#include <cstring>

ZRPlayerDemuxerBase::ZRPlayerDemuxerBase()
    : haveVideoHeader(0),
      haveAudioHeader(0),
      bufferLimit(DEFAULT_BUFFER_LIMIT),
      inputEnded(0),
      inputHeld(0) {}

ZRPlayerDemuxerBase::~ZRPlayerDemuxerBase() = default;

ZRMedia::AudioHeader* ZRPlayerDemuxerBase::GetAudioHeader() {
  return haveAudioHeader ? &audioHeader : nullptr;
}

ZRMedia::VideoHeader* ZRPlayerDemuxerBase::GetVideoHeader() {
  return haveVideoHeader ? &videoHeader : nullptr;
}

int ZRPlayerDemuxerBase::GetFrame(ZRMedia::FrameC*) { return 0; }

int ZRPlayerDemuxerBase::PutData(ZRData* d) {
  if (d == nullptr) return 0;
  return PutData(d->data, d->size);
}

int ZRPlayerDemuxerBase::PutData(const uint8* p, long n) {
  if (n < 0 || (p == nullptr && n > 0)) return 0;
  if (n == 0) return 1;
  inputEnded = 0;
  return AppendInput(p, n);
}

void ZRPlayerDemuxerBase::PutEndOfStream() { inputEnded = 1; }

int ZRPlayerDemuxerBase::AppendInput(const uint8* p, long n) {
  if (!inputHeld) return Append(input, p, n);
  if (n <= 0) return 1;
  if (input.data != nullptr && static_cast<long>(input.size) + n <= input.capacity) {
    return input.Add(p, n);  // fits: nothing moves
  }
  // A new block for the live bytes and the new ones; the old one stays
  // until ReleaseInput (unless an earlier one already holds the frame).
  const long live = LiveSize(input);
  const long need = live + n;
  long want = need + need / 2;
  if (want > INT32_MAX) want = need;
  if (need > INT32_MAX) return 0;
  ZRBuffer fresh;
  if (!fresh.Alloc(want)) return 0;
  if (live > 0) std::memcpy(fresh.data, LiveData(input), static_cast<size_t>(live));
  std::memcpy(fresh.data + live, p, static_cast<size_t>(n));
  fresh.size = static_cast<int>(need);
  if (heldInput.data == nullptr) heldInput.Exchange(&input);
  input.Exchange(&fresh);  // fresh now holds the block no frame lies in
  return 1;
}

void ZRPlayerDemuxerBase::ReleaseInput() {
  inputHeld = 0;
  heldInput.Free();
}

void ZRPlayerDemuxerBase::SetBufferLimit(long n) {
  bufferLimit = n < (64L << 10) ? (64L << 10) : n;
}

void ZRPlayerDemuxerBase::DropFront(ZRBuffer& b, long n) {
  if (n <= 0) return;
  if (n >= LiveSize(b)) {
    b.Reset();
    return;
  }
  b.readPos += static_cast<int>(n);
}

int ZRPlayerDemuxerBase::Append(ZRBuffer& b, const uint8* p, long n) {
  if (b.readPos > 0 && static_cast<long>(b.size) + n > b.capacity && b.readPos >= LiveSize(b)) {
    b.Rewind();
  }
  return b.Add(p, n);
}
