// libFuzzer: the Program Stream demuxer fed in chunks whose sizes the input
// chooses. The first bytes pick the chunk sizes; the rest is the stream.
// The plain model of ps_reference.h is fed alongside: every call must give
// the same frames, and a difference stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ZRPlayerDemuxerPS.h"
#include "ps_reference.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint8_t sizes[4] = {data[0], data[1], data[2], data[3]};
  data += 4;
  size -= 4;
  ZRPlayerDemuxerPS d;
  reference::RefDemuxerPS r;
  d.SetBufferLimit(64 << 10);
  r.SetBufferLimit(64 << 10);
  size_t off = 0;
  unsigned k = 0;
  ZRMedia::FrameC f, g;
  auto drain = [&] {
    for (int guard = 0; guard < 100000; ++guard) {
      const int got = d.GetFrame(&f);
      Check(got == r.GetFrame(&g));
      if (!got) break;
      // The whole frame must lie in valid memory and equal the model's.
      Check(f.size == g.size && f.type == g.type && f.time == g.time);
      Check(f.size == 0 || std::memcmp(f.data, g.data, static_cast<size_t>(f.size)) == 0);
    }
  };
  while (off < size) {
    size_t n = static_cast<size_t>(sizes[k++ % 4]) * 7 + 1;
    if (n > size - off) n = size - off;
    // Odd sizes go in through the base class, as a caller holding a base
    // pointer puts them (the demuxer then searches those bytes itself).
    ZRPlayerDemuxerBase& base = d;
    const int put = sizes[(k - 1) % 4] & 1 ? base.PutData(data + off, static_cast<long>(n))
                                           : d.PutData(data + off, static_cast<long>(n));
    Check(put == r.PutData(data + off, static_cast<long>(n)));
    off += n;
    drain();
  }
  // The end of the stream hands out the rest, in the same calls.
  d.PutEndOfStream();
  r.PutEndOfStream();
  drain();
  Check((d.GetVideoHeader() != nullptr) == (r.GetVideoHeader() != nullptr));
  Check((d.GetAudioHeader() != nullptr) == (r.GetAudioHeader() != nullptr));
  Check(d.firstTime == r.firstTime && d.audioStreamType == r.audioStreamType &&
        d.videoStreamType == r.videoStreamType);
  return 0;
}
