// The stream players: the ring of frame records, key-frame gating, the two
// overflow policies, status rules, and whole streams decoded by the player's
// own thread and shown by the display timer.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <random>

#include "ZRPlayerLib.h"
#include "ZRPlayerStream.h"
#include "ZRPlayerTestSupport.h"
#include "ZRPlayerZRGFile.h"
#include "ZRVideoMemoryDisplay.h"

using namespace zrtest;
using ZRPlayerMedia::DecodedVideoFrame;
using ZRPlayerMedia::FrameCContext;

namespace {

class StreamPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryBackEnds();
    ZRVideoMemoryDisplay::Reset();
    ASSERT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, m_window.Handle()), 1);
    ASSERT_EQ(ZRPlayerManagerInit(1), 1);
    ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  }
  void TearDown() override {
    ZRPlayerManagerRelease();
    ZRPlayerVideoDisplayTimerRelease();
    ZRPlayerVideoRenderDX92DReleaseWall();
  }
  ZRVideoCanvas m_window{0, 0, 352, 288};
};

// A stream player with its ring and display item in the test's hands.
template <class Base>
class Exposed : public Base {
 public:
  ~Exposed() override { this->Release(); }
  using Base::BuildRecord;
  using Base::RingRead;
  using Base::RingWrite;
  int64_t ReadPos() const { return this->m_nRingRead; }
  int64_t WritePos() const { return this->m_nRingWrite; }
  int64_t WrapMark() const { return this->m_nRingWrapMark; }
  const uint8_t* RingBytes() const { return this->m_pRing; }
  int Grow(int64_t bytes) { return this->RingGrow(bytes); }
  void PauseDisplay() { this->m_pDisplayTimer->Pause(this, this->m_nTimerIndex); }
  void ResumeDisplay() { this->m_pDisplayTimer->Resume(this, this->m_nTimerIndex); }
  void Apply() { this->ApplyStatus(); }
  // The frame types in the ring, oldest first (the ring is emptied).
  std::vector<int> TakeTypes() {
    ZRAutoLock guard(&this->m_lockRing);
    std::vector<int> types;
    std::vector<uint8_t> flat;
    while (this->RingRead(flat)) {
      FrameCContext c;
      c.CopyFromBuffer(flat.data(), static_cast<long>(flat.size()));
      types.push_back(c.frame.type);
    }
    return types;
  }
};
using RealTime = Exposed<ZRPlayerStreamRealTime>;
using Buffered = Exposed<ZRPlayerStreamFile>;

// A frame context of a type with `size` payload bytes (the same bytes each
// time: the ring does not look into them).
FrameCContext Frame(int type, int size, int64_t time = 0) {
  static std::vector<uint8_t> payload(1 << 20, 0x5A);
  FrameCContext c;
  c.frame.type = type;
  c.frame.data = payload.data();
  c.frame.size = size;
  c.frame.time = time;
  return c;
}

std::vector<uint8_t> Record(int flatBytes, uint8_t fill) {
  std::vector<uint8_t> r(static_cast<size_t>(flatBytes) + 8, fill);
  for (int i = 0; i < 4; ++i) {
    r[static_cast<size_t>(i)] = static_cast<uint8_t>(flatBytes >> (8 * i));
    r[static_cast<size_t>(flatBytes + 4 + i)] = static_cast<uint8_t>(flatBytes >> (8 * i));
  }
  return r;
}

TEST_F(StreamPlayers, TheRingNeverSplitsARecordAndTurnsBackAtTheWrapMark) {
  Buffered p;
  ASSERT_EQ(p.Grow(3 * 4096), 1);
  ASSERT_EQ(p.GetRingCapacity(), 3 * 4096);
  std::mt19937 rng(7);
  std::deque<std::vector<uint8_t>> model;
  int wraps = 0, refused = 0;
  for (int op = 0; op < 20000; ++op) {
    if (rng() % 2 == 0) {
      const int flat = 1 + static_cast<int>(rng() % 3000);
      std::vector<uint8_t> r = Record(flat, static_cast<uint8_t>(op));
      const int64_t w = p.WritePos();
      const bool wasEmpty = model.empty();
      if (!p.RingWrite(r.data(), static_cast<int>(r.size()))) {
        // Only a ring with records in it refuses a record that fits.
        EXPECT_FALSE(wasEmpty) << op;
        ++refused;
        continue;
      }
      // The record lies whole at one place, right before the write offset.
      const int64_t at = p.WritePos() - static_cast<int64_t>(r.size());
      ASSERT_GE(at, 0);
      ASSERT_LE(p.WritePos(), p.GetRingCapacity());
      EXPECT_TRUE(std::equal(r.begin(), r.end(), p.RingBytes() + at)) << op;
      if (at == 0 && !wasEmpty) {
        ++wraps;
        EXPECT_EQ(p.WrapMark(), w) << "the reader turns back where the writer did";
      }
      model.push_back(std::vector<uint8_t>(r.begin() + 4, r.end() - 4));
    } else {
      std::vector<uint8_t> got;
      if (!p.RingRead(got)) {
        EXPECT_TRUE(model.empty()) << op;
        continue;
      }
      ASSERT_FALSE(model.empty());
      EXPECT_EQ(got, model.front()) << op;
      model.pop_front();
    }
    EXPECT_EQ(p.GetRingRecordCount(), static_cast<int>(model.size()));
  }
  EXPECT_GT(wraps, 100);
  EXPECT_GT(refused, 100);
}

TEST_F(StreamPlayers, GrowingTheRingKeepsItsRecordsInOrder) {
  Buffered p;
  ASSERT_EQ(p.Grow(4096), 1);
  std::vector<std::vector<uint8_t>> written;
  // Fill, read some, write past the end so that the records wrap.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> r = Record(1000, static_cast<uint8_t>(i));
    ASSERT_EQ(p.RingWrite(r.data(), static_cast<int>(r.size())), 1);
    written.emplace_back(r.begin() + 4, r.end() - 4);
  }
  std::vector<uint8_t> got;
  ASSERT_EQ(p.RingRead(got), 1);
  ASSERT_EQ(p.RingRead(got), 1);
  written.erase(written.begin(), written.begin() + 2);
  for (int i = 3; i < 5; ++i) {
    std::vector<uint8_t> r = Record(1000, static_cast<uint8_t>(i));
    ASSERT_EQ(p.RingWrite(r.data(), static_cast<int>(r.size())), 1);
    written.emplace_back(r.begin() + 4, r.end() - 4);
  }
  ASSERT_LT(p.WritePos(), p.ReadPos()) << "wrapped";
  ASSERT_EQ(p.Grow(20000), 1);
  EXPECT_EQ(p.GetRingCapacity(), 20480);
  for (const auto& w : written) {
    ASSERT_EQ(p.RingRead(got), 1);
    EXPECT_EQ(got, w);
  }
  EXPECT_EQ(p.RingRead(got), 0);
}

TEST_F(StreamPlayers, KeyFrameGatingAndRingSize) {
  using namespace ZRMedia;
  struct Case {
    const char* name;
    int configured;
    std::vector<std::pair<int, int>> frames;  // type, payload bytes
    std::vector<int> inRing;                  // types accepted, in order
    int keyState;
    int capacity;
  } cases[] = {
      {"P before any I is dropped", 0, {{FRAME_P, 500}, {FRAME_B, 500}}, {}, 0, 0},
      // ((10000 x 20) / 4096 + 1) x 4096
      {"first I of 10,000 bytes", 0, {{FRAME_I, 10000}}, {FRAME_I}, 1, 200704},
      {"a larger configured size wins", 2 << 20, {{FRAME_I, 10000}}, {FRAME_I}, 1, 2 << 20},
      {"the estimate wins over a smaller one", 4096, {{FRAME_I, 10000}}, {FRAME_I}, 1, 200704},
      // Header frame, then after the I only I and P until the first P.
      {"start of a ZRG stream",
       0,
       {{FRAME_H, 40},
        {FRAME_P, 500},
        {FRAME_A, 160},
        {FRAME_I, 5000},
        {FRAME_B, 500},
        {FRAME_A, 160},
        {FRAME_P, 500},
        {FRAME_B, 500},
        {FRAME_A, 160}},
       {FRAME_H, FRAME_I, FRAME_P, FRAME_B, FRAME_A},
       2,
       // Sized at the header frame, grown at the key frame.
       (5000 * 20 / 4096 + 1) * 4096},
  };
  for (const Case& c : cases) {
    Buffered p;
    p.SetBufferSize(c.configured);
    for (auto [type, size] : c.frames) {
      FrameCContext f = Frame(type, size);
      EXPECT_EQ(p.PutFrameCContext(&f), 1) << c.name;
    }
    EXPECT_EQ(p.GetKeyState(), c.keyState) << c.name;
    EXPECT_EQ(p.GetRingCapacity(), c.capacity) << c.name;
    EXPECT_EQ(p.IsStreamEmpty(), c.inRing.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(p.TakeTypes(), c.inRing) << c.name;
  }
}

TEST_F(StreamPlayers, ARecordLargerThanTheRingMakesItGrow) {
  // A ring sized at a small key frame; a much larger picture later is
  // taken, not refused for ever.
  Buffered p;
  FrameCContext i = Frame(ZRMedia::FRAME_I, 1000);
  ASSERT_EQ(p.PutFrameCContext(&i), 1);
  const int small = p.GetRingCapacity();
  FrameCContext big = Frame(ZRMedia::FRAME_P, small * 2);
  ASSERT_EQ(p.PutFrameCContext(&big), 1);
  EXPECT_GT(p.GetRingCapacity(), small * 2);
  EXPECT_EQ(p.TakeTypes(), (std::vector<int>{ZRMedia::FRAME_I, ZRMedia::FRAME_P}));
}

TEST_F(StreamPlayers, RealTimeOverflowDropsVideoKeepsHeadersAndAudio) {
  using namespace ZRMedia;
  struct Case {
    const char* name;
    int newType;
    std::vector<int> ringAfter;  // types in the ring after the overflowing frame
    int keyState;
  } cases[] = {
      // The pictures go, the header frame and the audio stay; the new P has
      // lost its reference and goes too.
      {"new P", FRAME_P, {FRAME_H, FRAME_A, FRAME_A, FRAME_A}, 0},
      {"new audio", FRAME_A, {FRAME_H, FRAME_A, FRAME_A, FRAME_A}, 0},
      // A key frame starts decoding afresh.
      {"new I", FRAME_I, {FRAME_H, FRAME_A, FRAME_A, FRAME_A, FRAME_I}, 1},
  };
  for (const Case& c : cases) {
    RealTime p;
    // H, I, then P and A until the ring is full (nothing reads it).
    std::vector<int> sent;
    FrameCContext h = Frame(FRAME_H, 40);
    ASSERT_EQ(p.PutFrameCContext(&h), 1);
    FrameCContext i = Frame(FRAME_I, 10000);
    ASSERT_EQ(p.PutFrameCContext(&i), 1);
    for (int k = 0; k < 3; ++k) {
      FrameCContext v = Frame(FRAME_P, 10000);
      FrameCContext a = Frame(FRAME_A, 160);
      ASSERT_EQ(p.PutFrameCContext(&v), 1);
      ASSERT_EQ(p.PutFrameCContext(&a), 1);
    }
    // Fill the rest with pictures.
    while (p.GetDroppedFrameCount() == 0 &&
           p.GetRingBytesHeld() + 10000 + 200 < p.GetRingCapacity()) {
      FrameCContext v = Frame(FRAME_P, 10000);
      ASSERT_EQ(p.PutFrameCContext(&v), 1);
    }
    ASSERT_EQ(p.GetDroppedFrameCount(), 0) << c.name;
    FrameCContext last = Frame(c.newType, 10000);
    EXPECT_EQ(p.PutFrameCContext(&last), 1) << c.name;
    EXPECT_GT(p.GetDroppedFrameCount(), 0) << c.name;
    EXPECT_EQ(p.GetKeyState(), c.keyState) << c.name;
    std::vector<int> after = p.TakeTypes();
    EXPECT_EQ(after, c.ringAfter) << c.name;
    if (c.keyState == 0) {
      // Recovery: P frames wait for the next key frame.
      FrameCContext pf = Frame(FRAME_P, 500);
      FrameCContext kf = Frame(FRAME_I, 500);
      FrameCContext pf2 = Frame(FRAME_P, 500);
      EXPECT_EQ(p.PutFrameCContext(&pf), 1);
      EXPECT_EQ(p.PutFrameCContext(&kf), 1);
      EXPECT_EQ(p.PutFrameCContext(&pf2), 1);
      EXPECT_EQ(p.TakeTypes(), (std::vector<int>{FRAME_I, FRAME_P})) << c.name;
    }
  }
}

TEST_F(StreamPlayers, RealTimeOverflowOfAudioAloneStartsOverAtTheKeyFrame) {
  using namespace ZRMedia;
  RealTime p;
  FrameCContext i = Frame(FRAME_I, 2000);
  ASSERT_EQ(p.PutFrameCContext(&i), 1);
  FrameCContext pf = Frame(FRAME_P, 100);
  ASSERT_EQ(p.PutFrameCContext(&pf), 1);
  // Audio fills what the pictures left.
  (void)p.TakeTypes();
  FrameCContext a = Frame(FRAME_A, 500);
  std::vector<uint8_t> audioRecord;
  ASSERT_EQ(p.BuildRecord(&a, audioRecord), 1);
  const int64_t audioBytes = static_cast<int64_t>(audioRecord.size());
  while (p.GetRingCapacity() - p.GetRingBytesHeld() >= audioBytes) {
    ASSERT_EQ(p.PutFrameCContext(&a), 1);
  }
  ASSERT_EQ(p.GetDroppedFrameCount(), 0);
  // Nothing to discard but audio: a new key frame (no larger than the
  // first, so the ring does not grow) empties the ring.
  FrameCContext k = Frame(FRAME_I, 2000);
  ASSERT_EQ(p.PutFrameCContext(&k), 1);
  EXPECT_EQ(p.TakeTypes(), (std::vector<int>{FRAME_I}));
  EXPECT_EQ(p.GetKeyState(), 1);
}

TEST_F(StreamPlayers, ABufferedPlayerWithoutThreadDoesNotWaitForRoom) {
  Buffered p;
  FrameCContext i = Frame(ZRMedia::FRAME_I, 10000);
  ASSERT_EQ(p.PutFrameCContext(&i), 1);
  int result = 1;
  for (int k = 0; k < 100 && result == 1; ++k) {
    FrameCContext f = Frame(ZRMedia::FRAME_P, 10000);
    result = p.PutFrameCContext(&f);
  }
  EXPECT_EQ(result, 0) << "nobody would ever make room";
}

TEST_F(StreamPlayers, StatusRules) {
  struct Case {
    int type;
    int requested, speed;
    int status, currentSpeed;
  } cases[] = {
      // The live player always plays at normal speed.
      {ZR_PLAYER_TYPE_STREAM_REALTIME, ZR_PLAYER_STATUS_PAUSE, 1, ZR_PLAYER_STATUS_PLAY, 1},
      {ZR_PLAYER_TYPE_STREAM_REALTIME, ZR_PLAYER_STATUS_FAST, 4, ZR_PLAYER_STATUS_PLAY, 1},
      // The buffered one takes stop to slow; backward and steps keep the
      // previous status (fast x2 here).
      {ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_STATUS_PAUSE, 1, ZR_PLAYER_STATUS_PAUSE, 1},
      {ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_STATUS_SLOW, 3, ZR_PLAYER_STATUS_SLOW, 3},
      {ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_STATUS_BACK_PLAY, 1, ZR_PLAYER_STATUS_FAST, 2},
      {ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_STATUS_STEP, 1, ZR_PLAYER_STATUS_FAST, 2},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ZRPlayerStreamBase> owner;
    if (c.type == ZR_PLAYER_TYPE_STREAM_REALTIME) {
      auto* p = new RealTime();
      p->RequestStatus(ZR_PLAYER_STATUS_FAST, 2);
      p->Apply();
      p->RequestStatus(c.requested, c.speed);
      p->Apply();
      owner.reset(p);
    } else {
      auto* p = new Buffered();
      p->RequestStatus(ZR_PLAYER_STATUS_FAST, 2);
      p->Apply();
      p->RequestStatus(c.requested, c.speed);
      p->Apply();
      owner.reset(p);
    }
    EXPECT_EQ(owner->GetStatus(), c.status) << c.type << " " << c.requested;
    EXPECT_EQ(owner->GetSpeed(), c.currentSpeed) << c.type << " " << c.requested;
  }
}

// Pictures as they enter the display queue (the decoding thread's side).
class Collector : public ZRPlayerCallback {
 public:
  void OnVideoFrame(DecodedVideoFrame* f, void*) override {
    std::lock_guard<std::mutex> g(m);
    times.push_back(f->time);
  }
  std::vector<int64_t> Times() {
    std::lock_guard<std::mutex> g(m);
    return times;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(m);
    return times.size();
  }
  std::mutex m;
  std::vector<int64_t> times;
};

TEST_F(StreamPlayers, TheBufferedPlayerMakesThePusherWaitAndLosesNothing) {
  // Key frames only, so the ring holds about twenty of them; times 10 ms
  // apart so the pictures go by quickly.
  Stream s = MakeH264(80, 176, 144, 1);
  ASSERT_EQ(s.frames.size(), 80u);
  for (size_t i = 0; i < s.times.size(); ++i) s.times[i] = static_cast<int64_t>(i) * 10;
  ZRMedia::SystemHeader h = VideoHeader(176, 144);
  void* player = ZRPlayerCreateBySystemHeader(ZR_PLAYER_TYPE_STREAM_FILE, &h, m_window.Handle());
  ASSERT_NE(player, nullptr);
  Collector rec;
  ZRPlayerSetCallback(player, &rec, nullptr);
  ZRPlayerSetStatus(player, ZR_PLAYER_STATUS_PAUSE, 1);
  ASSERT_EQ(ZRPlayerStart(player), 1);

  std::atomic<int> pushed{0}, failed{0};
  struct Arg {
    void* player;
    Stream* s;
    std::atomic<int>* pushed;
    std::atomic<int>* failed;
  } arg{player, &s, &pushed, &failed};
  ZRThread pusher;
  pusher.BeginThread(
      [](void* a) -> unsigned int {
        Arg* x = static_cast<Arg*>(a);
        for (size_t i = 0; i < x->s->frames.size(); ++i) {
          ZRPlayerMedia::FrameCContext c = Context(*x->s, i);
          if (!ZRPlayerPutFrameCContext(x->player, &c)) x->failed->fetch_add(1);
          x->pushed->fetch_add(1);
        }
        ZRPlayerPutEndOfStream(x->player);
        return 0;
      },
      &arg);
  // Paused: the ring fills and the pusher waits.
  ASSERT_TRUE(WaitUntil([&] { return pushed.load() > 10; }));
  ZRSleep(200);
  const int whilePaused = pushed.load();
  ZRSleep(100);
  EXPECT_EQ(pushed.load(), whilePaused) << "the pusher waits";
  EXPECT_LT(whilePaused, 80);
  EXPECT_EQ(rec.Count(), 0u);

  ZRPlayerSetStatus(player, ZR_PLAYER_STATUS_PLAY, 1);
  ASSERT_TRUE(WaitUntil([&] {
    return pushed.load() == 80 && ZRPlayerGetPlayer(player)->GetTimeOnScreen() == 790;
  })) << rec.Count();
  pusher.EndThread();
  EXPECT_EQ(failed.load(), 0);
  std::vector<int64_t> want;
  for (int i = 0; i < 80; ++i) want.push_back(i * 10);
  EXPECT_EQ(rec.Times(), want) << "every frame in is a picture out, in order";
  EXPECT_EQ(ZRPlayerIsStreamEmpty(player), 1);
  ZRPlayerDestroy(player);
}

TEST_F(StreamPlayers, DestroyingABufferedPlayerReleasesAWaitingPusher) {
  Stream s = MakeH264(60, 176, 144, 1);
  ASSERT_EQ(s.frames.size(), 60u);
  ZRMedia::SystemHeader h = VideoHeader(176, 144);
  auto* p = new Buffered();
  ASSERT_EQ(p->OpenBySystemHeader(&h), 1);
  p->RequestStatus(ZR_PLAYER_STATUS_PAUSE, 1);
  ASSERT_EQ(p->Start(), 1);
  std::atomic<int> last{-1};
  struct Arg {
    Buffered* p;
    Stream* s;
    std::atomic<int>* last;
  } arg{p, &s, &last};
  ZRThread pusher;
  pusher.BeginThread(
      [](void* a) -> unsigned int {
        Arg* x = static_cast<Arg*>(a);
        for (size_t i = 0; i < x->s->frames.size(); ++i) {
          ZRPlayerMedia::FrameCContext c = Context(*x->s, i);
          if (!x->p->PutFrameCContext(&c)) break;
        }
        x->last->store(0);
        return 0;
      },
      &arg);
  ZRSleep(300);
  EXPECT_EQ(last.load(), -1) << "waiting for room";
  p->AbortWaits();
  ASSERT_TRUE(WaitUntil([&] { return last.load() == 0; }));
  pusher.EndThread();
  delete p;
}

TEST_F(StreamPlayers, TheLivePlayerDropsUnderOverflowAndResumesAtTheNextKeyFrame) {
  // Noisy pictures: every frame is about as large as a key frame, so the
  // ring holds about twenty.
  constexpr int kGop = 10;
  Stream s = MakeH264(100, 176, 144, kGop, true);
  ASSERT_EQ(s.frames.size(), 100u);
  for (size_t i = 0; i < s.times.size(); ++i) s.times[i] = static_cast<int64_t>(i) * 10;
  ZRMedia::SystemHeader h = VideoHeader(176, 144);
  RealTime p;
  p.SetWindow(m_window.Handle());
  Collector rec;
  p.SetCallback(&rec, nullptr);
  ASSERT_EQ(p.OpenBySystemHeader(&h), 1);
  // Nothing is shown: the display queue fills, the decoding thread waits,
  // and the ring overflows.
  p.PauseDisplay();
  p.RequestStatus(ZR_PLAYER_STATUS_PLAY, 1);
  ASSERT_EQ(p.Start(), 1);
  for (size_t i = 0; i < 60; ++i) {
    ZRPlayerMedia::FrameCContext c = Context(s, i);
    ASSERT_EQ(p.PutFrameCContext(&c), 1) << i;
    // The first pictures at a pace the decoder follows, until the display
    // queue is full.
    if (i < 25) ZRSleep(10);
  }
  EXPECT_GT(p.GetDroppedFrameCount(), 0);
  p.ResumeDisplay();
  ASSERT_TRUE(WaitUntil([&] { return p.IsStreamEmpty() == 1; }));
  for (size_t i = 60; i < 100; ++i) {
    ZRPlayerMedia::FrameCContext c = Context(s, i);
    ASSERT_EQ(p.PutFrameCContext(&c), 1) << i;
    ZRSleep(5);
  }
  ASSERT_EQ(p.PutEndOfStream(), 1);
  ASSERT_TRUE(WaitUntil([&] { return p.GetTimeOnScreen() == 990; }));
  const std::vector<int64_t> got = rec.Times();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 0);
  // In order; after each gap the next picture is a key frame: no picture
  // was decoded without its reference.
  int gaps = 0;
  for (size_t k = 1; k < got.size(); ++k) {
    ASSERT_GT(got[k], got[k - 1]);
    if (got[k] != got[k - 1] + 10) {
      ++gaps;
      EXPECT_EQ(got[k] / 10 % kGop, 0) << got[k];
    }
  }
  EXPECT_GE(gaps, 1);
  // Everything pushed after the overflow was shown.
  for (int64_t t = 600; t <= 990; t += 10) {
    EXPECT_NE(std::find(got.begin(), got.end(), t), got.end()) << t;
  }
}

TEST_F(StreamPlayers, ZRGStreamBytesCutAnywhere) {
  // A ZRG stream of the muxer's (header frame, key frames with the stream
  // header) pushed in uneven pieces; the last frame comes with the end of
  // the stream.
  Stream s = MakeH264(30, 176, 144, 10);
  ASSERT_EQ(s.frames.size(), 30u);
  ZRPlayerZRGFile::Muxer m;
  ZRMedia::VideoHeader v;
  v.type = ZRMedia::MTV_H264;
  v.width = 176;
  v.height = 144;
  m.SetVideoHeader(&v);
  std::vector<uint8_t> zrg;
  ZRData out;
  ASSERT_EQ(m.GeHeaderFrame(out, 1), 1);
  zrg.insert(zrg.end(), out.data, out.data + out.size);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    ZRData d(s.frames[i].data(), static_cast<long>(s.frames[i].size()));
    ASSERT_EQ(m.PutFrame(d, s.types[i], 1000 + s.times[i], -1), 1);
    ASSERT_EQ(m.GetVideoFrame(out), 1);
    zrg.insert(zrg.end(), out.data, out.data + out.size);
  }
  for (bool buffered : {false, true}) {
    ZRMedia::SystemHeader h;  // the stream brings its own header
    void* player = ZRPlayerCreateBySystemHeader(
        buffered ? ZR_PLAYER_TYPE_STREAM_FILE : ZR_PLAYER_TYPE_STREAM_REALTIME, &h,
        m_window.Handle());
    ASSERT_NE(player, nullptr);
    Collector rec;
    ZRPlayerSetCallback(player, &rec, nullptr);
    ZRPlayerSetStatus(player, ZR_PLAYER_STATUS_PLAY, 1);
    ASSERT_EQ(ZRPlayerStart(player), 1);
    for (size_t off = 0, piece = 1; off < zrg.size(); off += piece, piece = piece * 3 % 1999 + 1) {
      ZRData d(zrg.data() + off, static_cast<long>(std::min(piece, zrg.size() - off)));
      ASSERT_EQ(ZRPlayerPutData(player, d), 1);
    }
    ASSERT_EQ(ZRPlayerPutEndOfStream(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 30u; })) << rec.Count();
    // Times from the stream's first frame (the header frame's).
    EXPECT_LE(rec.Times().front(), 1000);
    EXPECT_EQ(rec.Times().back() - rec.Times().front(), 29 * 40);
    ZRMedia::SystemHeader* current = nullptr;
    ASSERT_EQ(ZRPlayerGetMediaSystemHeader(player, &current), 1);
    EXPECT_EQ(current->videoHeader.width, 176);
    ZRPlayerDestroy(player);
  }
}

}  // namespace
