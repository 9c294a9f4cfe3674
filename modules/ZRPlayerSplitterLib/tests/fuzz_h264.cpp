// libFuzzer: the H.264 elementary-stream demuxer, fed in two chunks cut
// where the first byte says.
#include <cstddef>
#include <cstdint>

#include "ZRPlayerDemuxerH264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = size > 1 ? data[0] % size : 0;
  data += 1;
  size -= 1;
  ZRPlayerDemuxerH264 d;
  ZRMedia::FrameC f;
  const size_t parts[2][2] = {{0, cut < size ? cut : size}, {cut < size ? cut : size, size}};
  for (const auto& p : parts) {
    d.PutData(data + p[0], static_cast<long>(p[1] - p[0]));
    while (d.GetFrame(&f)) {
      uint8_t sum = 0;
      for (int i = 0; i < f.size; ++i) sum = static_cast<uint8_t>(sum ^ f.data[i]);
      volatile uint8_t sink = sum;
      (void)sink;
    }
  }
  d.PutEndOfStream();
  while (d.GetFrame(&f)) {
    volatile uint8_t sink = f.size > 0 ? f.data[f.size - 1] : 0;
    (void)sink;
  }
  d.GetVideoHeader();
  return 0;
}
