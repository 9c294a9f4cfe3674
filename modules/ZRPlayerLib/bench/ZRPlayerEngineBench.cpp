// Engine benchmark (not a test; run on demand):
//   ZRPlayerLib_bench [--seconds 60] [--width 1920 --height 1080]
//
// A 25 pictures/s H.264 stream (made first with the binding's encoder) goes
//   1. through FFmpeg's decoder alone (libavcodec, the same threading as the
//      player's decoder), as fast as it runs: the anchor;
//   2. through the player engine in real time: decode on a feeder thread,
//      display queue, the 2 ms display timer and the in-memory video renderer
//      presented by the manager every 40 ms;
//   3. the same with nobody presenting (the renderer's upload and drawing
//      left out), to tell the engine's own cost from the renderer's.
// It prints the process CPU time per picture of each, their ratios, and the
// distribution of the presentation-time error: when each picture reached the
// renderer against when its time stamp says it is due (the first picture
// sets the origin).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "ZRFFMpegLib.h"
#include "ZRImage.h"
#include "ZRPThread.h"
#include "ZRPlayerBase.h"
#include "ZRPlayerManager.h"
#include "ZRThread.h"
#include "ZRVideoMemoryDisplay.h"

namespace {

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Stream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int64_t> times;
  std::vector<int> types;
};

// A moving picture: gradients and a square that crosses the frame.
Stream Encode(int width, int height, int count) {
  Stream s;
  ZRMedia::VideoEncodeParams p;
  p.GetH264DefaultParams();
  p.width = width;
  p.height = height;
  p.bitRate = 4000000;
  p.gopSize = 50;
  void* enc = ZRFFMpegVideoEncoderCreate(&p);
  if (!enc) return s;
  std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
  for (int i = 0; i < count; ++i) {
    uint8_t* y = pic.data();
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        bool square = std::abs(c - (i * 7) % width) < 80 && std::abs(r - height / 2) < 80;
        y[r * width + c] = square ? 235 : static_cast<uint8_t>((r + c + i) & 0xFF);
      }
    }
    std::memset(pic.data() + width * height, 128 + (i & 15),
                static_cast<size_t>(width) * height / 2);
    ZRMedia::VideoFrameR f;
    f.SetFrameYUV420(pic.data(), width, height);
    f.time = static_cast<int64_t>(i) * 40;
    ZRMedia::FrameC c;
    if (ZRFFMpegVideoEncoderPutFrame(enc, &f) && ZRFFMpegVideoEncoderGetFrame(enc, &c)) {
      s.frames.emplace_back(c.data, c.data + c.size);
      s.times.push_back(c.time);
      s.types.push_back(c.type == ZRMedia::FRAME_I ? ZRMedia::FRAME_I : ZRMedia::FRAME_P);
    }
  }
  ZRFFMpegVideoEncoderDestroy(enc);
  return s;
}

// FFmpeg alone, threaded as the player's decoder is (slice threads).
double DecodeAloneCpu(const Stream& s, int* pictures) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = 0;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const double t0 = ProcessCpuSeconds();
  *pictures = 0;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    pkt->data = const_cast<uint8_t*>(s.frames[i].data());
    pkt->size = static_cast<int>(s.frames[i].size());
    pkt->pts = s.times[i];
    avcodec_send_packet(ctx, pkt);
    while (avcodec_receive_frame(ctx, frame) >= 0) ++*pictures;
  }
  avcodec_send_packet(ctx, nullptr);
  while (avcodec_receive_frame(ctx, frame) >= 0) ++*pictures;
  const double cpu = ProcessCpuSeconds() - t0;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return cpu;
}

// The pipeline's one pixel copy alone: every decoded picture copied into a
// wrapper's image, as the engine does (the decode is not counted).
double CopyAloneCpu(const Stream& s) {
  void* dec = ZRFFMpegVideoDecoderCreate(ZRMedia::MTV_H264);
  ZRImage wrapper;
  double cpu = 0;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    ZRMedia::FrameC c;
    c.data = const_cast<uint8_t*>(s.frames[i].data());
    c.size = static_cast<int>(s.frames[i].size());
    c.time = s.times[i];
    ZRMedia::VideoFrameR view;
    if (!ZRFFMpegVideoDecoderPutFrame(dec, &c) || !ZRFFMpegVideoDecoderGetFrame(dec, &view)) {
      continue;
    }
    const double t0 = ProcessCpuSeconds();
    wrapper.CopyFromVideoFrameR(&view);
    cpu += ProcessCpuSeconds() - t0;
  }
  ZRFFMpegVideoDecoderDestroy(dec);
  return cpu;
}

// What the 2 ms display timer costs with one registered player and nothing
// to show, per second.
double IdleTimerCpuPerSecond(int seconds) {
  ZRPlayerManagerInit(1);
  ZRPlayerVideoDisplayTimerInit();
  double cpu;
  {
    struct Idle : ZRPlayerBase {
      int Join() { return Register(); }
    } idle;
    idle.Join();
    idle.RequestStatus(ZR_PLAYER_STATUS_PLAY, 1);
    const double t0 = ProcessCpuSeconds();
    ZRSleep(static_cast<unsigned int>(seconds) * 1000);
    cpu = (ProcessCpuSeconds() - t0) / seconds;
    idle.Release();
  }
  ZRPlayerManagerRelease();
  ZRPlayerVideoDisplayTimerRelease();
  return cpu;
}

// The engine with a feeder thread and a record of when each picture went to
// the renderer.
class BenchPlayer : public ZRPlayerBase {
 public:
  BenchPlayer() : ZRPlayerBase(ZR_PLAYER_TYPE_FILE) { shown.reserve(1 << 16); }
  ~BenchPlayer() override { Release(); }
  int Open(ZRMedia::SystemHeader* h) { return CreateMediaObjects(h) && Register(); }
  void Play() {
    RequestStatus(ZR_PLAYER_STATUS_PLAY, 1);
    ApplyRequestedStatus();
  }
  int IsStopping() override { return stop.load(); }
  void ShowNextFrame() override {
    const int64_t before = GetTimeOnScreen();
    ZRPlayerBase::ShowNextFrame();
    const int64_t t = GetTimeOnScreen();
    if (t != before) shown.push_back({NowUs(), t});
  }
  void Feed(const Stream& s) {
    for (size_t i = 0; i < s.frames.size() && !stop.load(); ++i) {
      ZRPlayerMedia::FrameCContext c;
      c.frame.data = const_cast<uint8_t*>(s.frames[i].data());
      c.frame.size = static_cast<int>(s.frames[i].size());
      c.frame.time = s.times[i];
      c.frame.type = s.types[i];
      DecodeFrame(&c);
    }
    DrainDecoder();
    fed.store(1);
  }
  struct Shown {
    int64_t atUs;
    int64_t timeMs;
  };
  std::vector<Shown> shown;  // display timer's thread only
  std::atomic<int> stop{0};
  std::atomic<int> fed{0};
};

struct EngineResult {
  double cpu = 0;
  int shown = 0;
  std::vector<double> errorsMs;  // against the first picture's schedule
  std::vector<double> jitterMs;  // around the median lateness
};

EngineResult RunEngine(const Stream& s, int present, ZRVideoCanvas* window) {
  EngineResult r;
  ZRPlayerManagerInit(present ? 0 : 1);
  ZRPlayerVideoDisplayTimerInit();
  ZRMedia::SystemHeader h;
  h.videoHeader.type = ZRMedia::MTV_H264;
  h.SetMaskVideoHeader();
  BenchPlayer p;
  p.SetWindow(window->Handle());
  if (!p.Open(&h)) {
    std::fprintf(stderr, "engine: open failed\n");
    return r;
  }
  p.Play();
  const double t0 = ProcessCpuSeconds();
  ZRThread feeder;
  feeder.BeginThread(
      [](void* a) -> unsigned int {
        auto* x = static_cast<std::pair<BenchPlayer*, const Stream*>*>(a);
        x->first->Feed(*x->second);
        return 0;
      },
      new std::pair<BenchPlayer*, const Stream*>(&p, &s));
  const int64_t last = s.times.empty() ? 0 : *std::max_element(s.times.begin(), s.times.end());
  while (!(p.fed.load() && p.GetTimeOnScreen() >= last)) ZRSleep(16);
  ZRSleep(80);  // the last picture's presentation
  r.cpu = ProcessCpuSeconds() - t0;
  p.stop.store(1);
  feeder.EndThread();
  p.Release();
  ZRPlayerManagerRelease();
  ZRPlayerVideoDisplayTimerRelease();
  r.shown = static_cast<int>(p.shown.size());
  if (!p.shown.empty()) {
    const auto& first = p.shown.front();
    std::vector<double> late;
    for (const auto& x : p.shown) {
      const double due = (x.timeMs - first.timeMs) * 1000.0;
      late.push_back(((x.atUs - first.atUs) - due) / 1000.0);
      r.errorsMs.push_back(std::abs(late.back()));
    }
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double l : late) r.jitterMs.push_back(std::abs(l - median));
  }
  return r;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60, width = 1920, height = 1080;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--seconds") seconds = std::atoi(argv[i + 1]);
    if (a == "--width") width = std::atoi(argv[i + 1]);
    if (a == "--height") height = std::atoi(argv[i + 1]);
  }
  setenv("ZR_VIDEO_BACKEND", "memory", 1);
  setenv("ZR_AUDIO_BACKEND", "memory", 1);
  ZRFFMpegInit();
  av_log_set_level(AV_LOG_QUIET);
  std::printf("encoding %d s of %dx%d at 25 pictures/s...\n", seconds, width, height);
  Stream s = Encode(width, height, seconds * 25);
  if (s.frames.empty()) {
    std::fprintf(stderr, "no H.264 encoder\n");
    return 1;
  }
  ZRVideoCanvas window(0, 0, 960, 540);
  ZRPlayerVideoRenderDX92DInitWall(0, window.Handle());

  int decoded = 0;
  const double alone = DecodeAloneCpu(s, &decoded);
  const double copy = CopyAloneCpu(s);
  const double idleTimer = IdleTimerCpuPerSecond(5);
  EngineResult full = RunEngine(s, 1, &window);
  EngineResult bare = RunEngine(s, 0, &window);
  ZRPlayerVideoRenderDX92DReleaseWall();

  const double n = static_cast<double>(s.frames.size());
  const double aloneMs = alone / n * 1000, bareMs = bare.cpu / n * 1000,
               fullMs = full.cpu / n * 1000;
  std::printf("pictures: %zu (FFmpeg alone decoded %d; engine showed %d and %d)\n", s.frames.size(),
              decoded, full.shown, bare.shown);
  std::printf("CPU per picture: FFmpeg decode alone %.3f ms\n", aloneMs);
  std::printf("                 engine without presentation %.3f ms (%.3f x the decode, +%.1f%%)\n",
              bareMs, bareMs / aloneMs, (bareMs / aloneMs - 1) * 100);
  std::printf("                 engine with in-memory renderer %.3f ms (%.3f x the decode)\n",
              fullMs, fullMs / aloneMs);
  std::printf(
      "of which: the one pixel copy %.3f ms; the display timer's ticks %.3f ms "
      "(%.1f ms CPU a second with nothing to show)\n",
      copy / n * 1000, idleTimer * 1000 / 25, idleTimer * 1000);
  for (const EngineResult* r : {&full, &bare}) {
    const char* name = r == &full ? "with renderer" : "no presentation";
    std::printf(
        "presentation-time error (%s) against the first picture: p50 %.2f ms, p99 %.2f ms, "
        "max %.2f ms\n",
        name, Percentile(r->errorsMs, 0.5), Percentile(r->errorsMs, 0.99),
        Percentile(r->errorsMs, 1.0));
    std::printf(
        "presentation-time error (%s) around the median lateness: p50 %.2f ms, p99 %.2f "
        "ms, max %.2f ms\n",
        name, Percentile(r->jitterMs, 0.5), Percentile(r->jitterMs, 0.99),
        Percentile(r->jitterMs, 1.0));
  }
  return 0;
}
