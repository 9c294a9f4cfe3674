// Program Stream to picture latency through the Def interface (not a test;
// run on demand):
//   ZRPlayerLib_def_latency_bench [--pictures 250] [--width 704 --height 576]
//
// A camera-style Program Stream (one pack per picture, key frames with the
// system header and map, H.264 made first with the binding's encoder) is
// fed to a live Def player (type 1) one picture's bytes at a time, at 25
// pictures/s, as a receiver would. For each picture it measures the time
// from the call that brought its last byte to the first presentation that
// draws it (the in-memory renderer, presented by the manager every 40 ms).
// The floor, in the same run: the same pictures through the video decoder
// alone, from the frame handed in to the picture handed out.
// It prints p50 and p99 of both and the difference of the p50s against the
// target (one picture interval, 40 ms).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../../ZRPlayerSplitterLib/tests/ps_fixture.h"
#include "ZRPlayerLib.h"
#include "ZRPlayerTestSupport.h"
#include "ZRPlayerVideoDecoder.h"
#include "ZRVideoMemoryDisplay.h"

namespace {

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// First presentation of each picture time.
class Presented : public ZRPlayerCallback {
 public:
  void DrawOnImage(void*, ZRPlayerMedia::DecodedVideoFrame* f, const CRect&, void*) override {
    const double now = NowMs();
    std::lock_guard<std::mutex> g(m);
    if (!at.count(f->time)) at[f->time] = now;
  }
  void OnVideoFrame(ZRPlayerMedia::DecodedVideoFrame* f, void*) override {
    const double now = NowMs();
    std::lock_guard<std::mutex> g(m);
    queued[f->time] = now;
  }
  std::mutex m;
  std::map<int64_t, double> at;
  std::map<int64_t, double> queued;  // entered the display queue (decoded)
};

}  // namespace

int main(int argc, char** argv) {
  int pictures = 250, width = 704, height = 576;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--pictures")) pictures = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width")) width = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--height")) height = std::atoi(argv[i + 1]);
  }
  zrtest::UseMemoryBackEnds();
  ZRFFMpegInit();
  zrtest::Stream s = zrtest::MakeH264(pictures, width, height, 25);
  if (s.frames.size() != static_cast<size_t>(pictures)) {
    std::fprintf(stderr, "the encoder made %zu pictures\n", s.frames.size());
    return 1;
  }
  // One chunk of Program Stream per picture.
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    fixture::Unit u;
    u.payload = s.frames[i];
    u.pts = s.times[i] * 90;
    chunks.push_back(fixture::BuildStream({u}));
  }

  // Floor: the decoder alone.
  std::vector<double> floor;
  {
    ZRMedia::SystemHeader h = zrtest::VideoHeader(width, height);
    void* dec = ZRPlayerVideoDecoderCreate(&h);
    for (size_t i = 0; dec && i < s.frames.size(); ++i) {
      ZRMedia::FrameC f;
      f.data = s.frames[i].data();
      f.size = static_cast<int>(s.frames[i].size());
      f.type = s.types[i];
      f.time = s.times[i];
      const double t0 = NowMs();
      ZRMedia::VideoFrameR out;
      if (ZRPlayerVideoDecoderPutFrame(dec, &f) && ZRPlayerVideoDecoderGetFrame(dec, &out)) {
        floor.push_back(NowMs() - t0);
      }
    }
    ZRPlayerVideoDecoderDestroy(dec);
  }

  // The Def player, fed at 25 pictures/s.
  ZRVideoCanvas window{0, 0, width, height};
  ZRPlayerDefLibInit(window.Handle());
  ZRPlayerDefCreateParam param{ZR_PLAYER_TYPE_STREAM_REALTIME, window.Handle(), 0x200000};
  void* def = ZRPlayerDefCreate(&param);
  Presented presented;
  ZRPlayerDefSetCallback(def, &presented, nullptr);
  std::vector<double> lastByte(chunks.size());
  const double start = NowMs();
  for (size_t i = 0; i < chunks.size(); ++i) {
    const double due = start + 40.0 * static_cast<double>(i);
    while (NowMs() < due) ZRSleep(1);
    lastByte[i] = NowMs();
    ZRPlayerDefPutPSData(def, chunks[i].data(), static_cast<int>(chunks[i].size()), nullptr);
  }
  ZRPlayerDefPutEndOfStream(def);
  ZRSleep(500);
  std::vector<double> latency, toQueue;
  {
    std::lock_guard<std::mutex> g(presented.m);
    for (size_t i = 0; i < chunks.size(); ++i) {
      auto it = presented.at.find(s.times[i]);
      if (it != presented.at.end()) latency.push_back(it->second - lastByte[i]);
      auto q = presented.queued.find(s.times[i]);
      if (q != presented.queued.end()) toQueue.push_back(q->second - lastByte[i]);
    }
  }
  ZRPlayerDefDestroy(def);
  ZRPlayerDefLibRelease();

  const double f50 = Percentile(floor, 0.5), f99 = Percentile(floor, 0.99);
  const double l50 = Percentile(latency, 0.5), l99 = Percentile(latency, 0.99);
  std::printf("pictures %d (%dx%d, 25/s), presented %zu\n", pictures, width, height,
              latency.size());
  std::printf("floor (decoder alone)      p50 %7.2f ms  p99 %7.2f ms\n", f50, f99);
  std::printf("PS -> present (Def, live)  p50 %7.2f ms  p99 %7.2f ms\n", l50, l99);
  std::printf(
      "  of which to the display queue (demultiplexed, decoded) p50 %7.2f ms  p99 %7.2f ms\n",
      Percentile(toQueue, 0.5), Percentile(toQueue, 0.99));
  std::printf("p50 over the floor %.2f ms (target: within 40 ms): %s\n", l50 - f50,
              l50 - f50 <= 40.0 ? "reached" : "NOT reached");
  return 0;
}
