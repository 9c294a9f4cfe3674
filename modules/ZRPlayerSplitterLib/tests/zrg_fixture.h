// ZRG files for the splitter tests, written with the ZRG muxer, and what
// was written where.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZRPlayerZRGFile.h"

namespace zrgfile {

using Bytes = std::vector<uint8_t>;

struct Written {
  int64_t pos;
  int size;
  int type;
  int64_t time;  // as muxed
  Bytes payload;
};

struct Options {
  bool headerFrame = true;  // a FRAME_H frame first
  bool audio = true;        // a G.711 frame after every video frame
  bool video = true;        // false: audio frames only (every 40 ms)
  int64_t startTime = 0;    // time of the first video frame
  int seconds = 20;
  int keyEvery = 25;       // video frames (40 ms each) per key frame
  size_t leadingJunk = 0;  // bytes of no frame in front of the first one
};

inline std::string TempPath(const char* tag) {
  return std::string("/tmp/zr_splitter_") + tag + "_" + std::to_string(::getpid()) + ".zrg";
}

// A payload with some bytes that the format has to escape (00 00 01 F5).
inline Bytes Payload(int n, int seed) {
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 13 + seed * 7 + 1);
  if (n > 40) {
    b[10] = 0;
    b[11] = 0;
    b[12] = 1;
    b[13] = 0xF5;
  }
  return b;
}

class File {
 public:
  explicit File(const char* tag) : path(TempPath(tag)) {}
  ~File() { std::remove(path.c_str()); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Writes the whole file.
  bool Write(const Options& o) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    Bytes junk(o.leadingJunk, 0x5A);
    std::fwrite(junk.data(), 1, junk.size(), f);
    size = static_cast<int64_t>(junk.size());
    ZRPlayerZRGFile::Muxer m;
    ZRMedia::VideoHeader v;
    v.type = ZRMedia::MTV_H264;
    v.width = 352;
    v.height = 288;
    if (o.video) m.SetVideoHeader(&v);
    if (o.audio) {
      ZRMedia::AudioHeader a;
      a.type = ZRMedia::MTA_G711A;
      a.sampleRate = 8000;
      a.format = ZRMedia::AFMT_S16;
      a.layout = ZRMedia::AL_MONO;
      m.SetAudioHeader(&a);
    }
    ZRData out;
    if (o.headerFrame) {
      if (!m.GeHeaderFrame(out, 1)) return false;
      Put(f, out, ZRMedia::FRAME_H, 0, {});
    }
    const int frames = o.seconds * 25;
    for (int i = 0; i < frames; ++i) {
      const int64_t t = o.startTime + 40LL * i;
      const int type = i % o.keyEvery == 0 ? ZRMedia::FRAME_I : ZRMedia::FRAME_P;
      Bytes p = Payload(type == ZRMedia::FRAME_I ? 1500 : 200 + (i % 7) * 30, i);
      ZRData pd(p.data(), static_cast<long>(p.size()));
      if (o.video) {
        if (!m.PutFrame(pd, type, t, -1) || !m.GetVideoFrame(out)) return false;
        Put(f, out, type, t, p);
      }
      if (o.audio) {
        Bytes a = Payload(160, i + 1000);
        ZRData ad(a.data(), static_cast<long>(a.size()));
        if (!m.PutFrame(ad, ZRMedia::FRAME_A, t + 20, -1) || !m.GetAudioFrame(out)) return false;
        Put(f, out, ZRMedia::FRAME_A, t + 20, a);
      }
    }
    std::fclose(f);
    return true;
  }

  // Makes the file `bytes` longer with zeros (a preallocated or
  // zero-filled tail; sparse, so nothing is written).
  bool ExtendWithZeros(int64_t bytes) {
    return ::truncate(path.c_str(), static_cast<off_t>(size + bytes)) == 0;
  }

  // Overwrites bytes of the file.
  bool Patch(int64_t at, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr) return false;
    ::fseeko(f, static_cast<off_t>(at), SEEK_SET);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return true;
  }

  // Reads the whole file.
  Bytes Read() const {
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
  }

  bool Rewrite(const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return true;
  }

  std::string path;
  std::vector<Written> frames;
  int64_t size = 0;

 private:
  void Put(FILE* f, const ZRData& d, int type, int64_t time, const Bytes& payload) {
    std::fwrite(d.data, 1, static_cast<size_t>(d.size), f);
    frames.push_back({size, d.size, type, time, payload});
    size += d.size;
  }
};

// Marked 30-bit integer (value bits 29..15, 1, bits 14..0, 1).
inline void PutMarked30(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 22);
  p[1] = static_cast<uint8_t>(((v >> 15) & 0x7F) << 1 | 1);
  p[2] = static_cast<uint8_t>(v >> 7);
  p[3] = static_cast<uint8_t>((v & 0x7F) << 1 | 1);
}

}  // namespace zrgfile
