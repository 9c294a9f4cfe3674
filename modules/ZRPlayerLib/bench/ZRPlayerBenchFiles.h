// What the file player benchmarks share: camera-like H.264 (noise at a
// set bit rate, so the pictures keep the size a real scene would have),
// written as a ZRG file of our muxer and, from the same bytes, as an H.264
// elementary stream for the FFmpeg tool to make the anchor's MP4 from.
#ifndef ZRPLAYERLIB_BENCH_ZRPLAYERBENCHFILES_H
#define ZRPLAYERLIB_BENCH_ZRPLAYERBENCHFILES_H

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ZRFFMpegLib.h"
#include "ZRPlayerZRGFile.h"

namespace zrbench {

inline double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// User plus system time of the whole process (every thread, FFmpeg's too).
inline double ProcessCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Encoded pictures, a key frame every `gop`, 40 ms apart (25 pictures/s).
struct Encoded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> types;
};

// `count` noisy pictures at `bitRateBps` (the encoder's rate control keeps
// each GOP near the rate, like a camera's stream). No B frames: decode
// order is display order, as in the streams our cameras send.
inline Encoded EncodeNoise(int count, int width, int height, int gop, int bitRateBps) {
  Encoded e;
  ZRMedia::VideoEncodeParams p;
  p.GetH264DefaultParams();
  p.width = width;
  p.height = height;
  p.gopSize = gop;
  p.maxBFrames = 0;
  p.bitRate = bitRateBps;
  void* enc = ZRFFMpegVideoEncoderCreate(&p);
  if (!enc) return e;
  std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
  uint32_t seed = 2463534242u;
  for (int i = 0; i < count; ++i) {
    for (size_t k = 0; k < pic.size(); ++k) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      // A moving gradient under the noise, so P frames have motion too.
      pic[k] = static_cast<uint8_t>((k % width) + i * 3 + (seed & 0x3F));
    }
    ZRMedia::VideoFrameR f;
    f.SetFrameYUV420(pic.data(), width, height);
    f.time = i * 40;
    ZRMedia::FrameC c;
    if (ZRFFMpegVideoEncoderPutFrame(enc, &f) && ZRFFMpegVideoEncoderGetFrame(enc, &c)) {
      e.frames.emplace_back(c.data, c.data + c.size);
      e.types.push_back(c.type == ZRMedia::FRAME_I ? ZRMedia::FRAME_I : ZRMedia::FRAME_P);
    }
  }
  ZRFFMpegVideoEncoderDestroy(enc);
  return e;
}

// Writes the encoded GOPs over and over (picture n at n * 40 ms) until the
// ZRG file holds at least `bytes` (one pass at least); the same H.264 goes to `esPath` when
// not empty. The encoded set must start with a key frame and hold whole
// GOPs (each key frame carries its parameter sets, so the repeats decode).
// Answers the number of pictures written, 0 on failure.
inline int64_t WriteFiles(const Encoded& e, int width, int height, int64_t bytes,
                          const std::string& zrgPath, const std::string& esPath) {
  FILE* zrg = std::fopen(zrgPath.c_str(), "wb");
  FILE* es = esPath.empty() ? nullptr : std::fopen(esPath.c_str(), "wb");
  if (!zrg || (!esPath.empty() && !es)) {
    if (zrg) std::fclose(zrg);
    if (es) std::fclose(es);
    return 0;
  }
  ZRPlayerZRGFile::Muxer m;
  ZRMedia::VideoHeader v;
  v.type = ZRMedia::MTV_H264;
  v.width = width;
  v.height = height;
  m.SetVideoHeader(&v);
  ZRData out;
  bool ok = m.GeHeaderFrame(out, 1) &&
            std::fwrite(out.data, 1, out.size, zrg) == static_cast<size_t>(out.size);
  int64_t written = ok ? out.size : 0, n = 0;
  // At least one pass.
  while (ok && (n == 0 || written < bytes)) {
    for (size_t i = 0; ok && i < e.frames.size(); ++i, ++n) {
      ZRData d(const_cast<uint8_t*>(e.frames[i].data()), static_cast<long>(e.frames[i].size()));
      ok = m.PutFrame(d, e.types[i], n * 40, -1) && m.GetVideoFrame(out) &&
           std::fwrite(out.data, 1, out.size, zrg) == static_cast<size_t>(out.size);
      written += out.size;
      if (ok && es) {
        ok = std::fwrite(e.frames[i].data(), 1, e.frames[i].size(), es) == e.frames[i].size();
      }
    }
  }
  ok = std::fclose(zrg) == 0 && ok;
  if (es) ok = std::fclose(es) == 0 && ok;
  return ok ? n : 0;
}

}  // namespace zrbench

#endif  // ZRPLAYERLIB_BENCH_ZRPLAYERBENCHFILES_H
