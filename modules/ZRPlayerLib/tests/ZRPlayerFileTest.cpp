// The file players on ZRG files written by our muxer (H.264 pictures, some
// with G.711 audio): play to the end, seeks, steps both ways at the ends,
// backward play across several GOPs, speeds, and the seeker.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "ZRPlayerFile.h"
#include "ZRPlayerLib.h"
#include "ZRPlayerTestSupport.h"
#include "ZRPlayerZRGFile.h"
#include "ZRTestTempDir.h"
#include "ZRVideoMemoryDisplay.h"

using namespace zrtest;
using ZRPlayerMedia::DecodedVideoFrame;

namespace {

// Writes the pictures of s (at their times) as a ZRG file: the header frame,
// then each picture, with a G.711 frame after each when audio is set.
bool WriteZRG(const std::string& path, const Stream& s, int width, int height, bool audio) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  ZRPlayerZRGFile::Muxer m;
  ZRMedia::VideoHeader v;
  v.type = ZRMedia::MTV_H264;
  v.width = width;
  v.height = height;
  m.SetVideoHeader(&v);
  if (audio) {
    ZRMedia::AudioHeader a;
    a.type = ZRMedia::MTA_G711A;
    a.sampleRate = 8000;
    a.format = ZRMedia::AFMT_S16;
    a.layout = ZRMedia::AL_MONO;
    m.SetAudioHeader(&a);
  }
  ZRData out;
  bool ok = m.GeHeaderFrame(out, 1) &&
            std::fwrite(out.data, 1, out.size, f) == static_cast<size_t>(out.size);
  std::vector<uint8_t> g711(320, 0xD5);
  for (size_t i = 0; ok && i < s.frames.size(); ++i) {
    ZRData d(const_cast<uint8_t*>(s.frames[i].data()), static_cast<long>(s.frames[i].size()));
    ok = m.PutFrame(d, s.types[i], s.times[i], -1) && m.GetVideoFrame(out) &&
         std::fwrite(out.data, 1, out.size, f) == static_cast<size_t>(out.size);
    if (ok && audio) {
      ZRData a(g711.data(), static_cast<long>(g711.size()));
      ok = m.PutFrame(a, ZRMedia::FRAME_A, s.times[i] + 1, -1) && m.GetAudioFrame(out) &&
           std::fwrite(out.data, 1, out.size, f) == static_cast<size_t>(out.size);
    }
  }
  std::fclose(f);
  return ok;
}

class Recorder : public ZRPlayerCallback {
 public:
  void OnVideoFrame(DecodedVideoFrame* f, void*) override {
    std::lock_guard<std::mutex> g(m);
    queued.push_back(f->time);
  }
  void OnFileEnd(void*) override { ends.fetch_add(1); }
  void OnStatusChanged(int, int newStatus, int, int, void*) override {
    std::lock_guard<std::mutex> g(m);
    statuses.push_back(newStatus);
  }
  std::vector<int64_t> Queued() {
    std::lock_guard<std::mutex> g(m);
    return queued;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m);
    queued.clear();
  }
  std::mutex m;
  std::vector<int64_t> queued;
  std::vector<int> statuses;
  std::atomic<int> ends{0};
};

class FilePlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryBackEnds();
    ZRVideoMemoryDisplay::Reset();
    ASSERT_EQ(ZRPlayerDefLibInit(m_window.Handle()), 1);
    ASSERT_FALSE(m_dir.path().empty());
  }
  void TearDown() override { ZRPlayerDefLibRelease(); }

  // A file of `count` pictures `spacing` ms apart with a key frame every
  // `gop`; the player opened on it, paused, started, with the recorder.
  void* Open(int count, int spacing, int gop, bool audio = false, int type = ZR_PLAYER_TYPE_FILE) {
    Stream s = MakeH264(count, 176, 144, gop);
    EXPECT_EQ(s.frames.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < s.times.size(); ++i) s.times[i] = static_cast<int64_t>(i) * spacing;
    m_path = m_dir.File("f" + std::to_string(m_files++) + ".zrg");
    EXPECT_TRUE(WriteZRG(m_path, s, 176, 144, audio));
    void* p = ZRPlayerCreateByFileName(type, m_path.c_str(), m_window.Handle());
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    ZRPlayerSetCallback(p, &m_rec, nullptr);
    ZRPlayerSetStatus(p, ZR_PLAYER_STATUS_PAUSE, 1);
    EXPECT_EQ(ZRPlayerStart(p), 1);
    return p;
  }
  static int64_t Position(void* p) {
    int64_t t = -1;
    ZRPlayerGetPosition(p, t, 0);
    return t;
  }
  // Requests a status and waits until the reading thread applied it.
  static void Request(void* p, int status, int speed = 1) {
    ZRPlayerSetStatus(p, status, speed);
    ASSERT_TRUE(WaitUntil([&] {
      ZRPlayerBase* b = ZRPlayerGetPlayer(p);
      return b->GetStatus() == status && b->GetSpeed() == speed;
    }));
  }

  ZRVideoCanvas m_window{0, 0, 352, 288};
  TempDir m_dir{"zr_player_file"};
  std::string m_path;
  int m_files = 0;
  Recorder m_rec;
};

TEST_F(FilePlayers, PlaysToTheEndAndPauses) {
  // With audio, at the stream's own pace (40 ms).
  void* p = Open(50, 40, 15, true);
  ASSERT_NE(p, nullptr);
  int64_t duration = 0;
  EXPECT_EQ(ZRPlayerGetDuration(p, duration, 0), 1);
  EXPECT_EQ(duration, 49 * 40);
  EXPECT_NE(ZRPlayerGetAudioRender(p), nullptr);
  Request(p, ZR_PLAYER_STATUS_PLAY);
  ASSERT_TRUE(WaitUntil([&] { return m_rec.ends.load() == 1; }, 15000));
  // Every picture went to the screen, the last ones included, then the
  // player paused.
  std::vector<int64_t> want;
  for (int i = 0; i < 50; ++i) want.push_back(i * 40);
  EXPECT_EQ(m_rec.Queued(), want);
  EXPECT_EQ(Position(p), 49 * 40);
  ASSERT_TRUE(WaitUntil([&] { return ZRPlayerGetPlayer(p)->GetStatus() == 1; }));
  int status = 0, speed = 0;
  ZRPlayerGetStatus(p, status, speed);
  EXPECT_EQ(status, ZR_PLAYER_STATUS_PAUSE);
  ZRSleep(100);
  EXPECT_EQ(m_rec.ends.load(), 1) << "reported once";
  // Play again at the end: the end comes again.
  Request(p, ZR_PLAYER_STATUS_PLAY);
  ASSERT_TRUE(WaitUntil([&] { return m_rec.ends.load() == 2; }));
  ZRPlayerDestroy(p);
}

TEST_F(FilePlayers, SeeksShowTheFirstPictureAtOrAfterTheTarget) {
  void* p = Open(100, 40, 12);
  ASSERT_NE(p, nullptr);
  struct Case {
    int64_t target, shown;
  } cases[] = {{1000, 1000}, {1234, 1240}, {0, 0}, {3960, 3960}, {2001, 2040}, {479, 480}};
  for (const Case& c : cases) {
    // Paused: the picture comes up at once all the same.
    EXPECT_EQ(ZRPlayerSetPosition(p, c.target, 1), 0) << "the seek is carried out later";
    EXPECT_TRUE(WaitUntil([&] { return Position(p) == c.shown; }))
        << c.target << " " << Position(p);
  }
  // Playing on from a seek: the pictures after it follow in order.
  m_rec.Clear();
  ZRPlayerSetPosition(p, 2000, 1);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) == 2000; }));
  EXPECT_EQ(m_rec.Queued(), std::vector<int64_t>{2000}) << "only the picture shown is reported";
  m_rec.Clear();
  Request(p, ZR_PLAYER_STATUS_FAST, 4);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) >= 2400; }));
  std::vector<int64_t> q = m_rec.Queued();
  ASSERT_GE(q.size(), 10u);
  EXPECT_EQ(q.front(), 2040);
  for (size_t i = 1; i < q.size(); ++i) EXPECT_EQ(q[i], q[i - 1] + 40);
  ZRPlayerDestroy(p);
}

TEST_F(FilePlayers, StepsInBothDirectionsAndAtTheEnds) {
  void* p = Open(30, 40, 10);
  ASSERT_NE(p, nullptr);
  ZRPlayerBase* b = ZRPlayerGetPlayer(p);
  auto step = [&](int status, int64_t expect) {
    const int ends = m_rec.ends.load();
    ZRPlayerSetStatus(p, status, 1);
    if (expect < 0) {
      EXPECT_TRUE(WaitUntil([&] { return m_rec.ends.load() == ends + 1; })) << status;
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Position(p) == expect; }))
          << status << " wants " << expect << " shows " << Position(p);
    }
    // One picture per request; requested and current status back at pause.
    EXPECT_TRUE(WaitUntil([&] {
      int s = 0, sp = 0;
      ZRPlayerGetStatus(p, s, sp);
      return s == ZR_PLAYER_STATUS_PAUSE && b->GetStatus() == ZR_PLAYER_STATUS_PAUSE;
    }));
  };
  step(ZR_PLAYER_STATUS_STEP, 0);
  step(ZR_PLAYER_STATUS_STEP, 40);
  step(ZR_PLAYER_STATUS_STEP, 80);
  ZRSleep(100);
  EXPECT_EQ(Position(p), 80) << "exactly one picture per step";
  step(ZR_PLAYER_STATUS_BACK_STEP, 40);
  step(ZR_PLAYER_STATUS_BACK_STEP, 0);
  // Before the first picture: the start of the file.
  step(ZR_PLAYER_STATUS_BACK_STEP, -1);
  EXPECT_EQ(Position(p), 0);
  step(ZR_PLAYER_STATUS_STEP, 40);
  // Across a key frame (every 10 pictures) both ways.
  ZRPlayerSetPosition(p, 400, 1);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) == 400; }));
  step(ZR_PLAYER_STATUS_BACK_STEP, 360);
  step(ZR_PLAYER_STATUS_STEP, 400);
  step(ZR_PLAYER_STATUS_STEP, 440);
  // The last picture, then the end.
  ZRPlayerSetPosition(p, 29 * 40, 1);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) == 29 * 40; }));
  step(ZR_PLAYER_STATUS_STEP, -1);
  EXPECT_EQ(Position(p), 29 * 40);
  step(ZR_PLAYER_STATUS_BACK_STEP, 28 * 40);
  ZRPlayerDestroy(p);
}

TEST_F(FilePlayers, BackwardPlayShowsEveryPictureInDecreasingTime) {
  // Five GOPs of 12; backward from the picture at 2000 to the start.
  void* p = Open(60, 40, 12);
  ASSERT_NE(p, nullptr);
  ZRPlayerSetPosition(p, 2000, 1);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) == 2000; }));
  m_rec.Clear();
  Request(p, ZR_PLAYER_STATUS_BACK_FAST, 4);
  ASSERT_TRUE(WaitUntil([&] { return m_rec.ends.load() == 1; }, 15000));
  std::vector<int64_t> want;
  for (int64_t t = 1960; t >= 0; t -= 40) want.push_back(t);
  EXPECT_EQ(m_rec.Queued(), want);
  EXPECT_EQ(Position(p), 0);
  ZRPlayerBase* b = ZRPlayerGetPlayer(p);
  EXPECT_TRUE(WaitUntil([&] { return b->GetStatus() == ZR_PLAYER_STATUS_PAUSE; }));

  // From the middle, backward for a while, then forward again: forward play
  // goes on right after the picture on screen.
  ZRPlayerSetPosition(p, 1600, 1);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) == 1600; }));
  Request(p, ZR_PLAYER_STATUS_BACK_PLAY);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) <= 1200; }));
  Request(p, ZR_PLAYER_STATUS_PAUSE);
  const int64_t at = Position(p);
  m_rec.Clear();
  Request(p, ZR_PLAYER_STATUS_FAST, 4);
  ASSERT_TRUE(WaitUntil([&] { return Position(p) >= at + 400; }));
  std::vector<int64_t> q = m_rec.Queued();
  ASSERT_FALSE(q.empty());
  EXPECT_EQ(q.front(), at + 40);
  for (size_t i = 1; i < q.size(); ++i) EXPECT_EQ(q[i], q[i - 1] + 40);
  ZRPlayerDestroy(p);
}

TEST_F(FilePlayers, SpeedsScaleTheDisplayInterval) {
  void* p = Open(200, 40, 25);
  ASSERT_NE(p, nullptr);
  ZRPlayerBase* b = ZRPlayerGetPlayer(p);
  struct Case {
    int status, speed, interval;
  } cases[] = {{ZR_PLAYER_STATUS_PLAY, 1, 40},
               {ZR_PLAYER_STATUS_FAST, 2, 20},
               {ZR_PLAYER_STATUS_SLOW, 2, 80},
               {ZR_PLAYER_STATUS_FAST, 4, 10}};
  for (const Case& c : cases) {
    Request(p, c.status, c.speed);
    const int64_t from = Position(p);
    EXPECT_TRUE(WaitUntil([&] {
      return b->GetDisplayInterval() == c.interval && Position(p) >= from + 160;
    })) << c.status
        << " x" << c.speed << ": " << b->GetDisplayInterval();
  }
  ZRPlayerDestroy(p);
  std::lock_guard<std::mutex> g(m_rec.m);
  EXPECT_NE(std::find(m_rec.statuses.begin(), m_rec.statuses.end(), ZR_PLAYER_STATUS_FAST),
            m_rec.statuses.end());
}

TEST_F(FilePlayers, TheSeekerShowsTheKeyFrameOfAFarPosition) {
  // A key frame every second (5 pictures 200 ms apart), 12 s.
  void* p = Open(60, 200, 5, false, ZR_PLAYER_TYPE_SEEKER);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ZRPlayerGetAudioRender(p), nullptr);
  EXPECT_EQ(ZRPlayerSetPosition(p, 5000, 1), 1);
  EXPECT_EQ(Position(p), 5000) << "shown before the call returns";
  // 3 s away: close enough, nothing happens; 5 s away: it seeks.
  EXPECT_EQ(ZRPlayerSetPosition(p, 8000, 1), 1);
  EXPECT_EQ(Position(p), 5000);
  EXPECT_EQ(ZRPlayerSetPosition(p, 10000, 1), 1);
  EXPECT_EQ(Position(p), 10000);
  EXPECT_EQ(ZRPlayerSetPosition(p, 2400, 1), 1);
  EXPECT_EQ(Position(p), 2000) << "the key frame before the target";
  ZRPlayerDestroy(p);
}

TEST_F(FilePlayers, OpenFailures) {
  const std::string junk = m_dir.File("junk.zrg");
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a recording", f);
  std::fclose(f);
  for (int type : {ZR_PLAYER_TYPE_FILE, ZR_PLAYER_TYPE_SEEKER}) {
    EXPECT_EQ(ZRPlayerCreateByFileName(type, junk.c_str(), m_window.Handle()), nullptr);
    EXPECT_EQ(ZRPlayerCreateByFileName(type, m_dir.File("missing.zrg").c_str(), nullptr), nullptr);
  }
  EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 0);
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet()->GetItemCount(), 0);
  // A file opens only as a file player or seeker.
  Stream s = MakeH264(10, 176, 144, 5);
  const std::string path = m_dir.File("ok.zrg");
  ASSERT_TRUE(WriteZRG(path, s, 176, 144, false));
  for (int type :
       {ZR_PLAYER_TYPE_STREAM_REALTIME, ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_TYPE_DIRECT}) {
    EXPECT_EQ(ZRPlayerCreateByFileName(type, path.c_str(), nullptr), nullptr) << type;
  }
  void* p = ZRPlayerCreateByFileName(ZR_PLAYER_TYPE_FILE, path.c_str(), m_window.Handle());
  ASSERT_NE(p, nullptr);
  ZRPlayerDestroy(p);
}

}  // namespace

namespace {

// The backward store on its own.
struct StoreProbe : ZRPlayerFile {
  using ZRPlayerFile::ReverseStore;
};

TEST(ReverseStore, HoldsAtMost1024PicturesAndShowsTheLatestFirst) {
  StoreProbe::ReverseStore store;
  DecodedVideoFrame picture;
  // A decoded picture of that time (the store exchanges the pixels away).
  auto decoded = [&picture](int64_t time) {
    if (picture.image.width == 0) picture.image.Create(16, 16, ZRImage::CS_YUV420, 0);
    picture.time = time;
    return &picture;
  };
  // A first segment (times 2000 and on), ready for display.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(store.Collect(decoded(2000 + i * 40)), 1);
  store.CollectionToReady();
  // The next segment, earlier, longer than the store: what does not fit is
  // lost, nothing else.
  int taken = 0;
  for (int i = 0; i < 1100; ++i) taken += store.Collect(decoded(i));
  EXPECT_EQ(taken, ZRPlayerFile::REVERSE_SLOT_NUM - 4);
  EXPECT_EQ(store.Held(), ZRPlayerFile::REVERSE_SLOT_NUM);
  // The collection goes below what still waits: the latest time is always
  // the next to show.
  store.CollectionToReady();
  int64_t previous = INT64_MAX;
  while (!store.ready.empty()) {
    DecodedVideoFrame* next = store.ready.back();
    EXPECT_LT(next->time, previous);
    EXPECT_EQ(next->image.width, 16) << "the store holds the pixels";
    previous = next->time;
    store.ready.pop_back();
    store.spare.push_back(next);
  }
  EXPECT_EQ(previous, 0);
  // Pictures are reused, not made anew.
  const size_t spare = store.spare.size();
  ASSERT_EQ(store.Collect(decoded(5)), 1);
  EXPECT_EQ(store.spare.size(), spare - 1);
}

}  // namespace
