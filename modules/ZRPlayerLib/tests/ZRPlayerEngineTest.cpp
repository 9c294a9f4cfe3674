// The player engine driven by hand: pictures decoded or delivered on the
// test's thread, display ticks called by the test (the player's timer item is
// paused), in-memory renderers, and a scripted audio clock where timing
// matters.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ZRPlayerTestSupport.h"
#include "ZRVideoMemoryDisplay.h"

using namespace zrtest;
using ZRPlayerMedia::DecodedVideoFrame;

namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryBackEnds();
    ZRVideoMemoryDisplay::Reset();
    ASSERT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, m_window.Handle()), 1);
    ASSERT_EQ(ZRPlayerManagerInit(1), 1);  // the test presents
    ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  }
  void TearDown() override {
    ZRPlayerManagerRelease();
    ZRPlayerVideoDisplayTimerRelease();
    ZRPlayerVideoRenderDX92DReleaseWall();
  }
  ZRVideoCanvas m_window{0, 0, 352, 288};
};

// A player whose audio clock is scripted: it reads the last shown picture's
// time plus an offset, or a time set by the test.
class ScriptedClockPlayer : public EnginePlayer {
 public:
  int ReadAudioClock(int64_t* timeMs) override {
    if (!audioPlays) return 0;
    *timeMs = absolute >= 0 ? absolute : GetTimeOnScreen() + offsetMs;
    return 1;
  }
  bool audioPlays = false;
  int64_t offsetMs = 0;
  int64_t absolute = -1;
};

TEST_F(Engine, IntervalFollowsThePictureTimesAndAJumpStartsOver) {
  struct Case {
    const char* name;
    std::vector<int64_t> times;
    std::vector<int> intervals;  // display interval after each tick
  } cases[] = {
      // The first tick has no previous picture: 40.
      {"25 per second", {0, 40, 80, 120, 160}, {40, 40, 40, 40, 40}},
      {"30 per second", {0, 33, 66, 100, 133}, {40, 33, 33, 34, 33}},
      // A jump (40 -> 400) restarts the measurement: 40 for that tick and
      // for the next (no previous picture), then the new spacing.
      {"jump", {0, 40, 80, 400, 440, 480}, {40, 40, 40, 40, 40, 40}},
      {"jump to 60 spacing", {0, 40, 80, 400, 460, 520}, {40, 40, 40, 40, 40, 60}},
  };
  for (const Case& c : cases) {
    EnginePlayer p;
    ZRMedia::SystemHeader h = VideoHeader();
    ASSERT_EQ(p.Open(&h), 1) << c.name;
    p.SetStatus(ZR_PLAYER_STATUS_PLAY);
    for (int64_t t : c.times) ASSERT_EQ(p.Deliver(t), 1);
    std::vector<int> got;
    for (size_t i = 0; i < c.times.size(); ++i) {
      p.Tick();
      EXPECT_EQ(p.GetTimeOnScreen(), c.times[i]) << c.name;
      got.push_back(p.GetDisplayInterval());
      if (c.times[i] == 400) {
        EXPECT_EQ(p.SampleCount(), 0u) << c.name << ": statistics reset";
      }
    }
    EXPECT_EQ(got, c.intervals) << c.name;
  }
}

TEST_F(Engine, PauseShowsNothingAndKeepsTheReadyList) {
  EnginePlayer p;
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);
  for (int status : {ZR_PLAYER_STATUS_STOP, ZR_PLAYER_STATUS_PAUSE}) {
    p.SetStatus(status);
    for (int i = 0; i < 10; ++i) p.Tick();
    EXPECT_EQ(p.ReadyCount(), 5) << status;
    EXPECT_EQ(p.GetTimeOnScreen(), -1) << status;
  }
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  p.Tick();
  EXPECT_EQ(p.ReadyCount(), 4);
  EXPECT_EQ(p.GetTimeOnScreen(), 0);
  EXPECT_EQ(p.FreeCount(), ZRPlayerBase::QUEUE_NODE_NUM - 4);
}

TEST_F(Engine, FastAndSlowScaleTheInterval) {
  struct Case {
    int status, speed, interval;
  } cases[] = {{ZR_PLAYER_STATUS_PLAY, 1, 40},      {ZR_PLAYER_STATUS_FAST, 2, 20},
               {ZR_PLAYER_STATUS_SLOW, 2, 80},      {ZR_PLAYER_STATUS_FAST, 4, 10},
               {ZR_PLAYER_STATUS_BACK_FAST, 2, 20}, {ZR_PLAYER_STATUS_BACK_SLOW, 3, 120}};
  for (const Case& c : cases) {
    EnginePlayer p;
    ZRMedia::SystemHeader h = VideoHeader();
    ASSERT_EQ(p.Open(&h), 1);
    p.SetStatus(c.status, c.speed);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);
    for (int i = 0; i < 3; ++i) p.Tick();
    EXPECT_EQ(p.GetDisplayInterval(), c.interval) << c.status << " x" << c.speed;
  }
}

TEST_F(Engine, PicturesKeepTheirScheduleWhenTicksRunLate) {
  // Display-timer ticks every 2 ms, except for a stall from 118 to 150 ms
  // (a busy machine): only the picture due at 120 is late; the next one is
  // due 40 ms after 120, not after 150.
  EnginePlayer p;
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);
  std::vector<int64_t> shownAtMs;
  int64_t onScreen = -1;
  for (int64_t ms = 0; ms <= 300; ms += 2) {
    if (ms > 116 && ms < 150) continue;
    p.OnTimerTick(1000000 + ms * 1000);
    if (p.GetTimeOnScreen() != onScreen) {
      onScreen = p.GetTimeOnScreen();
      shownAtMs.push_back(ms);
    }
  }
  EXPECT_EQ(shownAtMs, (std::vector<int64_t>{0, 40, 80, 150, 160, 200, 240, 280}));
}

TEST_F(Engine, AudioClockCorrectsTheInterval) {
  struct Case {
    const char* name;
    std::vector<int64_t> offsets;  // audio clock minus the picture shown, per tick
    std::vector<int> intervals;
  } cases[] = {
      {"in step", {0, 30, -30, 40}, {40, 40, 40, 40}},
      // Audio ahead: pictures come faster (40 * 80 / 100) until the two are
      // within one picture.
      {"audio 500 ms ahead", {500, 400, 200, 60, 20}, {32, 32, 32, 32, 40}},
      // Audio behind: pictures come slower (40 * 100 / 80).
      {"audio 500 ms behind", {-500, -300, -100, -10}, {50, 50, 50, 40}},
  };
  for (const Case& c : cases) {
    ScriptedClockPlayer p;
    ZRMedia::SystemHeader h = VideoHeader();
    ASSERT_EQ(p.Open(&h), 1);
    p.SetStatus(ZR_PLAYER_STATUS_PLAY);
    p.audioPlays = true;
    for (size_t i = 0; i < c.offsets.size() + 1; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);
    p.Tick();  // the first picture: nothing to compare with yet
    std::vector<int> got;
    for (int64_t off : c.offsets) {
      // The clock is read after the picture of this tick is shown.
      p.offsetMs = off;
      p.Tick();
      got.push_back(p.GetDisplayInterval());
    }
    EXPECT_EQ(got, c.intervals) << c.name;
  }
}

TEST_F(Engine, LipSyncWithinOneAudioBlock) {
  // Simulated playback: the display timer ticks every 2 ms and fires the
  // player's item at its display interval; the audio clock moves in 40 ms
  // blocks from a start apart from the video. After the correction the
  // picture on screen stays within one block of the audio clock.
  for (int64_t start : {300, -300, 1000, -1000}) {
    ScriptedClockPlayer p;
    ZRMedia::SystemHeader h = VideoHeader();
    ASSERT_EQ(p.Open(&h), 1);
    p.SetStatus(ZR_PLAYER_STATUS_PLAY);
    p.audioPlays = true;
    int64_t next = 0;
    int sinceFire = 0;
    int64_t worstLate = 0;
    for (int64_t now = 0; now < 20000; now += 2) {
      p.absolute = std::max<int64_t>(0, start + now / 40 * 40);
      while (p.ReadyCount() < 3) ASSERT_EQ(p.Deliver(next += 40), 1);
      sinceFire += 2;
      if (sinceFire < p.GetDisplayInterval()) continue;
      sinceFire = 0;
      p.Tick();
      const int64_t apart = p.absolute - p.GetTimeOnScreen();
      if (now > 10000) worstLate = std::max(worstLate, apart < 0 ? -apart : apart);
    }
    EXPECT_LE(worstLate, 40) << "start " << start;
  }
}

// Records every picture as it enters the display queue and as the renderer
// draws it.
class Recorder : public ZRPlayerCallback {
 public:
  void OnVideoFrame(DecodedVideoFrame* f, void*) override {
    queued[f->time] = f->image.planes[0];
    positions[f->time] = f->filePos;
    buffers.insert(f->image.planes[0]);
  }
  void DrawOnImage(void*, DecodedVideoFrame* f, const CRect&, void*) override {
    drawn[f->time] = f->image.planes[0];
    width = f->image.width;
  }
  std::map<int64_t, uint8_t*> queued, drawn;
  std::map<int64_t, int64_t> positions;
  std::set<uint8_t*> buffers;
  int width = 0;
};

TEST_F(Engine, PicturesAreCopiedOnceAndThenExchanged) {
  Stream s = MakeH264(60);
  ASSERT_EQ(s.frames.size(), 60u);
  Recorder rec;
  EnginePlayer p;
  p.SetCallback(&rec, nullptr);
  p.SetWindow(m_window.Handle());
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    ZRPlayerMedia::FrameCContext c = Context(s, i, 1000 + 100 * static_cast<int64_t>(i));
    p.DecodeFrame(&c);
    EXPECT_LE(p.Lent(), ZRPlayerBase::DECODER_SLOT_NUM);
    // Show and present as they come, so the queue never fills.
    while (p.ReadyCount() > 0) {
      p.Tick();
      ZRPlayerManagerRenderOnTimer();
      // The shown picture reports its own frame's file position.
      EXPECT_EQ(p.LastShownFrame().filePos, 1000 + p.GetTimeOnScreen() / 40 * 100);
      EXPECT_EQ(p.LastShownFrame().frameOrder, p.GetTimeOnScreen() / 40);
    }
  }
  p.DrainDecoder();
  while (p.ReadyCount() > 0) {
    p.Tick();
    ZRPlayerManagerRenderOnTimer();
  }
  EXPECT_EQ(rec.queued.size(), 60u);
  EXPECT_EQ(rec.width, 352);
  ASSERT_GE(rec.drawn.size(), 50u);
  // The renderer draws the very buffer that entered the queue: no copy after
  // the decoder's.
  for (const auto& [time, pixels] : rec.drawn) {
    ASSERT_TRUE(rec.queued.count(time)) << time;
    EXPECT_EQ(pixels, rec.queued[time]) << time;
  }
  // And the buffers go round: a fixed set (queue nodes, lent wrappers and the
  // renderer's two), not one per picture.
  EXPECT_LE(rec.buffers.size(),
            static_cast<size_t>(ZRPlayerBase::QUEUE_NODE_NUM + ZRPlayerBase::DECODER_SLOT_NUM + 2));
}

TEST_F(Engine, FullRangePicturesKeepTheirColours) {
  // Motion JPEG pictures decode as full-range 4:2:0 (Cb in plane 1, like
  // YUV420): a red picture must reach the window red, not blue.
  ZRMedia::VideoEncodeParams params;
  params.GetMJPGDefaultParams();
  params.width = 64;
  params.height = 64;
  void* enc = ZRFFMpegVideoEncoderCreate(&params);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> pic(64 * 64 * 3 / 2);
  std::fill(pic.begin(), pic.begin() + 64 * 64, 76);            // Y of red, full range
  std::fill(pic.begin() + 64 * 64, pic.begin() + 64 * 80, 85);  // Cb
  std::fill(pic.begin() + 64 * 80, pic.end(), 255);             // Cr
  ZRMedia::VideoFrameR f;
  f.SetFrameYUV420J(pic.data(), 64, 64);
  f.time = 0;
  ZRMedia::FrameC c;
  ASSERT_EQ(ZRFFMpegVideoEncoderPutFrame(enc, &f), 1);
  ASSERT_EQ(ZRFFMpegVideoEncoderGetFrame(enc, &c), 1);
  std::vector<uint8_t> jpeg(c.data, c.data + c.size);
  ZRFFMpegVideoEncoderDestroy(enc);

  Recorder rec;
  EnginePlayer p;
  p.SetCallback(&rec, nullptr);
  ZRMedia::SystemHeader h;
  h.videoHeader.type = ZRMedia::MTV_MJPG;
  h.SetMaskVideoHeader();
  p.SetWindow(m_window.Handle());
  ASSERT_EQ(p.Open(&h), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  ZRPlayerMedia::FrameCContext ctx;
  ctx.frame.data = jpeg.data();
  ctx.frame.size = static_cast<int>(jpeg.size());
  ctx.frame.type = ZRMedia::FRAME_I;
  ctx.frame.time = 0;
  p.DecodeFrame(&ctx);
  p.DrainDecoder();
  ASSERT_EQ(p.ReadyCount(), 1);
  p.Tick();
  ZRPlayerManagerRenderOnTimer();
  ZRImage shown;
  ASSERT_EQ(m_window.Read(&shown), 1);
  const uint8_t* px = shown.planes[0] + (shown.height / 2) * shown.pitches[0] + shown.width / 2 * 3;
  EXPECT_GT(px[2], 200) << "red";  // CS_RGB24 bytes: B, G, R
  EXPECT_LT(px[1], 60) << "green";
  EXPECT_LT(px[0], 60) << "blue";
}

TEST_F(Engine, AHeaderChangeRecreatesOnlyWhatChanged) {
  EnginePlayer p;
  p.SetWindow(m_window.Handle());
  ZRMedia::SystemHeader h = VideoHeader(352, 288);
  AddPcmAudio(&h);
  ASSERT_EQ(p.Open(&h), 1);
  void* audioDecoder = p.AudioDecoder();
  void* audioRender = p.AudioRender();
  void* videoRender = p.GetVideoRender();
  ASSERT_NE(audioDecoder, nullptr);
  ASSERT_NE(audioRender, nullptr);
  ASSERT_NE(videoRender, nullptr);
  // The same header again changes nothing.
  void* videoDecoder = p.VideoDecoder();
  p.ApplyHeader(&h);
  EXPECT_EQ(p.VideoDecoder(), videoDecoder);

  // A smaller picture, carried by the frames themselves (flat form with the
  // header, as the stream players queue them).
  Recorder rec;
  p.SetCallback(&rec, nullptr);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  Stream small = MakeH264(5, 176, 144);
  ASSERT_EQ(small.frames.size(), 5u);
  ZRMedia::SystemHeader h2 = VideoHeader(176, 144);
  AddPcmAudio(&h2);
  for (size_t i = 0; i < small.frames.size(); ++i) {
    ZRPlayerMedia::FrameCContext c = Context(small, i);
    c.systemHeader = &h2;
    std::vector<uint8_t> flat(c.GetBufferLength());
    c.CopyToBuffer(flat.data(), static_cast<long>(flat.size()));
    ZRPlayerMedia::FrameCContext queued;
    queued.CopyFromBuffer(flat.data(), static_cast<long>(flat.size()));
    p.DecodeFrame(&queued);
  }
  p.DrainDecoder();
  EXPECT_EQ(rec.queued.size(), 5u);
  EXPECT_NE(p.VideoDecoder(), nullptr);
  EXPECT_EQ(p.AudioDecoder(), audioDecoder);
  EXPECT_EQ(p.AudioRender(), audioRender);
  EXPECT_EQ(p.GetVideoRender(), videoRender);
  p.Tick();
  ZRPlayerManagerRenderOnTimer();
  EXPECT_EQ(rec.width, 176);

  // An audio change leaves the video decoder alone.
  videoDecoder = p.VideoDecoder();
  ZRMedia::SystemHeader h3 = h2;
  h3.audioHeader.sampleRate = 16000;
  p.ApplyHeader(&h3);
  EXPECT_EQ(p.VideoDecoder(), videoDecoder);
  EXPECT_NE(p.AudioRender(), nullptr);
}

TEST_F(Engine, FlushDrainAndFileEnd) {
  Stream s = MakeH264(10);
  ASSERT_EQ(s.frames.size(), 10u);
  struct EndCounter : EnginePlayer {
    void OnFileEnd() override { ++ends; }
    int ends = 0;
  } p;
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  for (size_t i = 0; i < 6; ++i) {
    ZRPlayerMedia::FrameCContext c = Context(s, i);
    p.DecodeFrame(&c);
  }
  p.DrainDecoder();
  EXPECT_EQ(p.Lent(), 0);
  EXPECT_EQ(p.ReadyCount(), 6);
  // A seek: everything waiting goes back, nothing is shown.
  p.FlushVideo();
  EXPECT_EQ(p.ReadyCount(), 0);
  EXPECT_EQ(p.FreeCount(), ZRPlayerBase::QUEUE_NODE_NUM);
  EXPECT_EQ(p.Lent(), 0);
  // Decoding resumes at a key frame after the flush.
  ASSERT_EQ(s.types[0], ZRMedia::FRAME_I);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    // At the new position the frames come from other file offsets.
    ZRPlayerMedia::FrameCContext c = Context(s, i, 50000 + 10 * static_cast<int64_t>(i));
    p.DecodeFrame(&c);
  }
  p.DrainDecoder();
  EXPECT_EQ(p.ReadyCount(), 10);
  ASSERT_EQ(p.QueueFileEnd(), 1);
  EXPECT_EQ(p.IsEndQueued(), 1);
  for (int i = 0; i < 11; ++i) {
    p.Tick();
    if (i < 10) {
      // The position a file player reports: the shown picture's own.
      EXPECT_EQ(p.LastShownFrame().filePos, 50000 + 10 * i);
    }
  }
  EXPECT_EQ(p.ends, 1);
  EXPECT_EQ(p.GetTimeOnScreen(), 360);  // the end picture is not shown
  EXPECT_EQ(p.ReadyCount(), 0);
}

TEST_F(Engine, AFullQueueHoldsTheDecoderUntilThePlayerStops) {
  EnginePlayer p;
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  p.stopping = 0;
  for (int i = 0; i < ZRPlayerBase::QUEUE_NODE_NUM; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);
  std::atomic<int> result{-1};
  ZRThread worker;
  struct Arg {
    EnginePlayer* p;
    std::atomic<int>* result;
  } arg{&p, &result};
  worker.BeginThread(
      [](void* a) -> unsigned int {
        Arg* x = static_cast<Arg*>(a);
        x->result->store(x->p->Deliver(9999));
        return 0;
      },
      &arg);
  ZRSleep(50);
  EXPECT_EQ(result.load(), -1);  // still waiting for a free node
  p.stopping = 1;
  ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);  // gave up: the picture stays with its owner
  worker.EndThread();
}

TEST_F(Engine, TheEngineAloneIsInactive) {
  ZRPlayerBase base;
  ZRMedia::SystemHeader h = VideoHeader();
  EXPECT_EQ(base.OpenBySystemHeader(&h), 0);
  EXPECT_EQ(base.OpenByFileName("x"), 0);
  EXPECT_EQ(base.Start(), 1);
  int64_t t = 5;
  EXPECT_EQ(base.GetPosition(&t, 0), 0);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(base.IsStopping(), 1);
  EXPECT_EQ(base.IsStreamEmpty(), 1);
  EXPECT_EQ(base.PutFrameC(nullptr, nullptr), 0);
  EXPECT_EQ(base.GetVideoRender(), nullptr);
  base.ShowNextFrame();  // no queue: nothing happens
  base.Release();
}

}  // namespace
