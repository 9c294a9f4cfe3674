// The exported interface: null handles, creation, and the Def functions fed
// with Program Streams (one written by GStreamer's mpegpsmux, and
// camera-style streams of our own fixture builder).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "../../ZRPlayerSplitterLib/tests/ps_fixture.h"
#include "ZRPlayerLib.h"
#include "ZRPlayerTestSupport.h"
#include "ZRVideoMemoryDisplay.h"

using namespace zrtest;
using ZRPlayerMedia::DecodedVideoFrame;

namespace {

// Reads the whole named file from the ZR_PLAYER_PS_TEST_DATA directory in binary. A file that
// cannot be opened gives an empty vector, which the callers' size assertions then reject.
std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream f(std::string(ZR_PLAYER_PS_TEST_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Records the time of each decoded picture in callback order, and the width of the latest one. The
// mutex is needed because the callback runs on the player's thread while the test polls Count and
// Times.
class Collector : public ZRPlayerCallback {
 public:
  void OnVideoFrame(DecodedVideoFrame* f, void*) override {
    std::lock_guard<std::mutex> g(m);
    times.push_back(f->time);
    width = f->image.width;
  }
  // Returns a copy, so the caller can walk the times while callbacks keep appending.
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
  int width = 0;
};

// For both a null handle and a cell whose player pointer is null, every exported call answers 0 or
// nullptr and writes nothing to its output arguments.
TEST(PlayerInterface, NullHandlesAnswerZero) {
  ZRPlayerBase* nothing = nullptr;
  void* emptyCell = &nothing;  // a cell that holds no player
  for (void* h : {static_cast<void*>(nullptr), emptyCell}) {
    int status = 7, speed = 7;
    int64_t t = 5;
    ZRData d;
    ZRMedia::FrameC f;
    ZRMedia::SystemHeader* header = nullptr;
    ZRRectF r;
    EXPECT_EQ(ZRPlayerStart(h), 0);
    // A missing player reports all bits set as its last error rather than 0, so a caller can tell
    // it apart from the success code 0.
    EXPECT_EQ(ZRPlayerGetLastError(h), 0xFFFFFFFFul);
    EXPECT_EQ(ZRPlayerSetHwnd(h, nullptr), 0);
    EXPECT_EQ(ZRPlayerSetCallback(h, nullptr, nullptr), 0);
    EXPECT_EQ(ZRPlayerSetStatus(h, 2, 1), 0);
    EXPECT_EQ(ZRPlayerGetStatus(h, status, speed), 0);
    EXPECT_EQ(ZRPlayerSetPosition(h, 0, 1), 0);
    EXPECT_EQ(ZRPlayerGetPosition(h, t, 0), 0);
    EXPECT_EQ(ZRPlayerGetDuration(h, t, 0), 0);
    EXPECT_EQ(ZRPlayerPutData(h, d), 0);
    EXPECT_EQ(ZRPlayerPutZRGFrame(h, d), 0);
    EXPECT_EQ(ZRPlayerPutFrameC(h, f, nullptr), 0);
    EXPECT_EQ(ZRPlayerPutFrameCContext(h, nullptr), 0);
    EXPECT_EQ(ZRPlayerPutEndOfStream(h), 0);
    EXPECT_EQ(ZRPlayerSetBufferSize(h, 100), 0);
    EXPECT_EQ(ZRPlayerReset(h), 0);
    EXPECT_EQ(ZRPlayerIsStreamEmpty(h), 0);
    EXPECT_EQ(ZRPlayerGetMediaSystemHeader(h, &header), 0);
    EXPECT_EQ(ZRPlayerGetVideoRender(h), nullptr);
    EXPECT_EQ(ZRPlayerGetAudioRender(h), nullptr);
    EXPECT_EQ(ZRPlayerSnapshot(h, nullptr), 0);
    EXPECT_EQ(ZRPlayerUpdate(h), 0);
    EXPECT_EQ(ZRPlayerSetVolume(h, 50), 0);
    EXPECT_EQ(ZRPlayerSetSrcRect(h, r), 0);
    EXPECT_EQ(ZRPlayerSetDstRect(h, r), 0);
    EXPECT_EQ(ZRPlayerSetSubViewHwnd(h, 0, nullptr), 0);
    EXPECT_EQ(ZRPlayerSetSubViewSrcRect(h, 0, r), 0);
    EXPECT_EQ(ZRPlayerSetSubViewDstRect(h, 0, r), 0);
    EXPECT_EQ(ZRPlayerSetNavViewHwnd(h, nullptr), 0);
    EXPECT_EQ(ZRPlayerGetPlayer(h), nullptr);
    // status still holds 7 because GetStatus on a bad handle leaves its reference outputs
    // untouched.
    EXPECT_EQ(status, 7);
  }
  ZRPlayerDestroy(nullptr);
  // The bytes form an MPEG Program Stream pack start code, so the Def calls see well-formed input
  // and the refusal comes only from the null handle.
  uint8_t b[4] = {0, 0, 1, 0xBA};
  int64_t t = 3;
  EXPECT_EQ(ZRPlayerDefPutPSData(nullptr, b, 4, &t), 0);
  EXPECT_EQ(ZRPlayerDefGetPSPTS(nullptr, b, 4, &t), 0);
  EXPECT_EQ(ZRPlayerDefPutEndOfStream(nullptr), 0);
  EXPECT_EQ(ZRPlayerDefPlay(nullptr), 0);
  EXPECT_EQ(ZRPlayerDefPause(nullptr), 0);
  EXPECT_EQ(ZRPlayerDefFast(nullptr, 2), 0);
  EXPECT_EQ(ZRPlayerDefSlow(nullptr, 2), 0);
  EXPECT_EQ(ZRPlayerDefSetAudioVolume(nullptr), 0);
  EXPECT_EQ(ZRPlayerDefSetCallback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ZRPlayerDefGetPlayer(nullptr), nullptr);
  ZRPlayerDefDestroy(nullptr);
  ZRPlayerDefReset();
  // t keeps its 3 because neither PutPSData nor GetPSPTS writes a time when there is no handle.
  EXPECT_EQ(t, 3);
}

// Each test starts from in-memory back ends and an empty memory display. The Def library is
// initialised on a 352x288 canvas and released after the test.
class Interface : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryBackEnds();
    ZRVideoMemoryDisplay::Reset();
    ASSERT_EQ(ZRPlayerDefLibInit(m_window.Handle()), 1);
    ASSERT_EQ(ZRPlayerDefLibInit(m_window.Handle()), 1) << "a second start creates nothing";
  }
  void TearDown() override { ZRPlayerDefLibRelease(); }
  ZRVideoCanvas m_window{0, 0, 352, 288};
};

// FILE and SEEKER players cannot be opened from a system header alone, and 7 and -1 are not player
// types, so only the three stream or direct types yield a handle.
TEST_F(Interface, CreationByTypeAndSource) {
  ZRMedia::SystemHeader h = VideoHeader(176, 144);
  struct Case {
    int type;
    bool opens;
  } byHeader[] = {{ZR_PLAYER_TYPE_FILE, false},
                  {ZR_PLAYER_TYPE_STREAM_REALTIME, true},
                  {ZR_PLAYER_TYPE_STREAM_FILE, true},
                  {ZR_PLAYER_TYPE_DIRECT, true},
                  {ZR_PLAYER_TYPE_SEEKER, false},
                  {7, false},
                  {-1, false}};
  for (const Case& c : byHeader) {
    void* p = ZRPlayerCreateBySystemHeader(c.type, &h, m_window.Handle());
    EXPECT_EQ(p != nullptr, c.opens) << c.type;
    if (!p) continue;
    EXPECT_EQ(ZRPlayerGetLastError(p), 0u);
    EXPECT_EQ(ZRPlayerGetPlayer(p)->GetPlayerType(), c.type);
    // The render and manager checks are made only for the non-DIRECT types.
    if (c.type != ZR_PLAYER_TYPE_DIRECT) {
      EXPECT_NE(ZRPlayerGetVideoRender(p), nullptr);
      EXPECT_EQ(ZRPlayerGetAudioRender(p), nullptr);
      // The count is exactly 1 because each handle is destroyed before the next case is created.
      EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 1);
    }
    int status = 0, speed = 0;
    // A requested speed of 0 is stored and read back as 1.
    EXPECT_EQ(ZRPlayerSetStatus(p, ZR_PLAYER_STATUS_FAST, 0), 1);
    EXPECT_EQ(ZRPlayerGetStatus(p, status, speed), 1);
    EXPECT_EQ(status, ZR_PLAYER_STATUS_FAST);
    EXPECT_EQ(speed, 1) << "a speed below 1 counts as 1";
    ZRPlayerDestroy(p);
    // Destroying a handle takes its player out of the manager and out of the display timer, so
    // both counts return to 0.
    EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 0);
    EXPECT_EQ(ZRPlayerVideoDisplayTimerGet()->GetItemCount(), 0);
  }
  // Creation by file name fails for an unknown type, a null name and a missing file. Creation by
  // splitter fails for a null splitter.
  EXPECT_EQ(ZRPlayerCreateByFileName(7, "/nonexistent.zrg", nullptr), nullptr);
  EXPECT_EQ(ZRPlayerCreateByFileName(ZR_PLAYER_TYPE_FILE, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZRPlayerCreateByFileName(ZR_PLAYER_TYPE_FILE, "/nonexistent.zrg", nullptr), nullptr);
  EXPECT_EQ(ZRPlayerCreateBySplitter(ZR_PLAYER_TYPE_STREAM_FILE, nullptr, nullptr), nullptr);
}

// Feeds a Program Stream in pieces through a Def handle of the type and
// ends it; answers what the player's callback saw once `expect` pictures
// came (or the wait ran out).
std::vector<int64_t> PlayThroughDef(const std::vector<uint8_t>& ps, int type, size_t piece,
                                    size_t expect, void* window, int* width = nullptr) {
  ZRPlayerDefCreateParam param{type, window, 0x200000};
  void* def = ZRPlayerDefCreate(&param);
  EXPECT_NE(def, nullptr);
  Collector rec;
  ZRPlayerDefSetCallback(def, &rec, nullptr);
  // Pieces are `piece` bytes long and only the last is shorter: 10000 bytes in 4096-byte pieces go
  // in as 4096, 4096 and 1808.
  for (size_t off = 0; off < ps.size(); off += piece) {
    EXPECT_EQ(ZRPlayerDefPutPSData(def, ps.data() + off,
                                   static_cast<int>(std::min(piece, ps.size() - off)), nullptr),
              1);
  }
  EXPECT_EQ(ZRPlayerDefPutEndOfStream(def), 1);
  // The result of the wait is not checked here. If it times out, the caller's size assertion
  // reports the short vector.
  WaitUntil([&] { return rec.Count() >= expect; });
  if (width) *width = rec.width;
  // The last picture reaches the screen too.
  if (!rec.Times().empty()) {
    // The last callback time is compared with the on-screen time, which shows that the final
    // picture was presented and not only decoded.
    const int64_t last = rec.Times().back();
    EXPECT_TRUE(WaitUntil(
        [&] { return ZRPlayerGetPlayer(ZRPlayerDefGetPlayer(def))->GetTimeOnScreen() == last; }));
  }
  // The handle is destroyed before returning because its callback points at the local `rec`.
  ZRPlayerDefDestroy(def);
  return rec.Times();
}

TEST_F(Interface, DefPlaysAGStreamerStreamToItsLastPicture) {
  // 50 pictures 176x144, 40 ms apart, with MP3 audio; fed as the console
  // replays a stored stream (4096-byte pieces), then ended.
  const std::vector<uint8_t> ps = ReadFile("gst_h264_mp3.ps");
  ASSERT_GT(ps.size(), 10000u);
  // The same bytes go through both the buffered and the real-time stream player.
  for (int type : {ZR_PLAYER_TYPE_STREAM_FILE, ZR_PLAYER_TYPE_STREAM_REALTIME}) {
    int width = 0;
    std::vector<int64_t> times = PlayThroughDef(ps, type, 4096, 50, m_window.Handle(), &width);
    ASSERT_EQ(times.size(), 50u) << type;
    // The expected times are 40 ms steps from 0: 0, 40, …, 1960.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 40 * static_cast<int64_t>(i));
    EXPECT_EQ(width, 176);
  }
}

// With B frames the decode order differs from the display order, so strictly rising times show the
// pictures came out in display order.
TEST_F(Interface, DefPlaysMultiSliceStreamsWithBFrames) {
  // 40 pictures with 4 slices each and B frames (shown in display order).
  const std::vector<uint8_t> ps = ReadFile("gst_slices4_b.ps");
  ASSERT_GT(ps.size(), 10000u);
  std::vector<int64_t> times =
      PlayThroughDef(ps, ZR_PLAYER_TYPE_STREAM_FILE, 1400, 40, m_window.Handle());
  ASSERT_EQ(times.size(), 40u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]);
}

// A camera-style stream: one pack per frame, key frames with system header
// and map, G.711 audio between the pictures.
// With audioType 0x90 (G.711) the player plays the audio too; with 0x0F
// (AAC, whose header the map does not complete) the audio frames pass
// through the demultiplexer only.
std::vector<uint8_t> CameraStream(int pictures, int width, int height, bool noisy = false,
                                  bool audio = true, uint8_t audioType = 0x90) {
  Stream s = MakeH264(pictures, width, height, 10, noisy);
  std::vector<fixture::Unit> units;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    fixture::Unit v;
    v.payload = s.frames[i];
    // PTS values are in 90 kHz ticks: a picture at 40 ms gets 3600.
    v.pts = s.times[i] * 90;
    units.push_back(v);
    if (!audio) continue;
    fixture::Unit a;
    a.video = false;
    a.payload = fixture::G711(320, static_cast<int>(i));
    // Each audio unit is stamped 900 ticks (10 ms) after its picture.
    a.pts = s.times[i] * 90 + 900;
    units.push_back(a);
  }
  fixture::StreamOptions o;
  o.audioType = audioType;
  return fixture::BuildStream(units, o);
}

// Every split point from 0 to the full size is tried, so the first or the second call may carry
// zero bytes. That call must still answer 1.
TEST_F(Interface, DefWithTheStreamCutAtEveryOffset) {
  const std::vector<uint8_t> ps = CameraStream(3, 32, 32, false, true, 0x0F);
  ASSERT_GT(ps.size(), 500u);
  for (size_t cut = 0; cut <= ps.size(); ++cut) {
    ZRPlayerDefCreateParam param{ZR_PLAYER_TYPE_STREAM_FILE, m_window.Handle(), 0};
    void* def = ZRPlayerDefCreate(&param);
    ASSERT_NE(def, nullptr);
    Collector rec;
    ZRPlayerDefSetCallback(def, &rec, nullptr);
    int64_t time = -5;
    ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data(), static_cast<int>(cut), &time), 1);
    ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data() + cut, static_cast<int>(ps.size() - cut), &time),
              1);
    ASSERT_EQ(ZRPlayerDefPutEndOfStream(def), 1);
    // Each cut gets its own 5000 ms wait, and the message names the cut that failed.
    ASSERT_TRUE(WaitUntil([&] { return rec.Count() == 3u; }, 5000))
        << "cut at " << cut << ": " << rec.Count();
    EXPECT_EQ(rec.Times(), (std::vector<int64_t>{0, 40, 80})) << cut;
    // Play answers 1 here because the first frame has already created the player.
    EXPECT_EQ(ZRPlayerDefPlay(def), 1);
    ZRPlayerDefDestroy(def);
  }
}

TEST_F(Interface, DefTimesStatusAndCreationAtTheFirstFrame) {
  // Pictures only: the first frame comes out alone.
  const std::vector<uint8_t> ps = CameraStream(12, 64, 64, false, false);
  ZRPlayerDefCreateParam param{ZR_PLAYER_TYPE_STREAM_FILE, m_window.Handle(), 0};
  void* def = ZRPlayerDefCreate(&param);
  ASSERT_NE(def, nullptr);
  // No player before the first frame: status calls answer 0.
  EXPECT_EQ(ZRPlayerDefPlay(def), 0);
  EXPECT_EQ(ZRPlayerDefGetPlayer(def), nullptr);
  // The first frame's bytes in two calls: its time is 0.
  int64_t time = -1;
  size_t firstEnd = 0;
  // Tries growing prefixes with a new handle each time, so earlier probes add no buffered bytes.
  // The first length that yields a PTS is where the first frame ends.
  for (size_t n = 1; n <= ps.size(); ++n) {
    // Find how many bytes bring out the first frame (with a fresh handle).
    void* probe = ZRPlayerDefCreate(&param);
    int64_t t = -1;
    ZRPlayerDefGetPSPTS(probe, ps.data(), static_cast<int>(n), &t);
    ZRPlayerDefDestroy(probe);
    if (t != -1) {
      firstEnd = n;
      break;
    }
  }
  // More than 10 bytes are required so that both halves of the split carry data.
  ASSERT_GT(firstEnd, 10u);
  // Half of the first frame's bytes produce no frame: time keeps its -1 and Play still answers 0.
  ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data(), static_cast<int>(firstEnd / 2), &time), 1);
  EXPECT_EQ(time, -1);
  EXPECT_EQ(ZRPlayerDefPlay(def), 0);
  ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data() + firstEnd / 2,
                                 static_cast<int>(firstEnd - firstEnd / 2), &time),
            1);
  EXPECT_EQ(time, 0);
  ASSERT_NE(ZRPlayerDefGetPlayer(def), nullptr);
  ZRPlayerBase* p = ZRPlayerGetPlayer(ZRPlayerDefGetPlayer(def));
  int status = 0, speed = 0;
  // GetRequestedStatus reads the status the Def calls asked for, not one already applied by the
  // player.
  p->GetRequestedStatus(&status, &speed);
  EXPECT_EQ(status, ZR_PLAYER_STATUS_PLAY) << "the Def player plays at once";
  struct Case {
    int (*call)(void*, int);
    int speedIn, status, speed;
  } cases[] = {
      {[](void* d, int s) { return ZRPlayerDefFast(d, s); }, 2, ZR_PLAYER_STATUS_FAST, 2},
      {[](void* d, int s) { return ZRPlayerDefFast(d, s); }, 0, ZR_PLAYER_STATUS_FAST, 1},
      {[](void* d, int s) { return ZRPlayerDefSlow(d, s); }, 2, ZR_PLAYER_STATUS_SLOW, 2},
      {[](void* d, int s) { return ZRPlayerDefSlow(d, s); }, -3, ZR_PLAYER_STATUS_SLOW, 1},
      {[](void* d, int) { return ZRPlayerDefPause(d); }, 0, ZR_PLAYER_STATUS_PAUSE, 1},
      {[](void* d, int) { return ZRPlayerDefPlay(d); }, 0, ZR_PLAYER_STATUS_PLAY, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(def, c.speedIn), 1);
    p->GetRequestedStatus(&status, &speed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(speed, c.speed);
  }
  // The rest: times relative to the first frame (the last picture waits
  // for the end of the stream).
  ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data() + firstEnd, static_cast<int>(ps.size() - firstEnd),
                                 &time),
            1);
  // The 12 pictures run 0 to 440 ms, and the 440 one is held back until the end of the stream, so
  // the reported time is at least 400.
  EXPECT_GE(time, 400);
  EXPECT_EQ(ZRPlayerDefSetAudioVolume(def), 1);
  ZRPlayerDefDestroy(def);
}

TEST_F(Interface, DestroyingADefHandleReleasesAFeedWaitingForRoom) {
  // A paused buffered player: its ring fills and the feed waits; the
  // destroy from another thread makes it answer 0 and then frees the handle.
  const std::vector<uint8_t> ps = CameraStream(100, 176, 144, true);
  ZRPlayerDefCreateParam param{ZR_PLAYER_TYPE_STREAM_FILE, m_window.Handle(), 0};
  void* def = ZRPlayerDefCreate(&param);
  ASSERT_NE(def, nullptr);
  // The first picture creates the player; pause it.
  size_t off = 0;
  // The stream goes in 512-byte pieces only until the first picture creates the player. The
  // remainder is left to the feeder thread.
  while (!ZRPlayerDefGetPlayer(def) && off < ps.size()) {
    ASSERT_EQ(ZRPlayerDefPutPSData(def, ps.data() + off, 512, nullptr), 1);
    off += 512;
  }
  ASSERT_EQ(ZRPlayerDefPause(def), 1);
  // -1 means the feeder is still inside a PutPSData call.
  std::atomic<int> result{-1};
  struct Arg {
    void* def;
    const std::vector<uint8_t>* ps;
    size_t off;
    std::atomic<int>* result;
  } arg{def, &ps, off, &result};
  ZRThread feeder;
  feeder.BeginThread(
      [](void* a) -> unsigned int {
        Arg* x = static_cast<Arg*>(a);
        int r = 1;
        // The loop stops at the first answer other than 1, so `result` holds the call that ended
        // the feed.
        for (size_t o = x->off; o < x->ps->size() && r == 1; o += 4096) {
          r = ZRPlayerDefPutPSData(x->def, x->ps->data() + o,
                                   static_cast<int>(std::min<size_t>(4096, x->ps->size() - o)),
                                   nullptr);
        }
        x->result->store(r);
        return 0;
      },
      &arg);
  // The 300 ms give the feeder time to fill the paused player's ring and block.
  ZRSleep(300);
  ASSERT_EQ(result.load(), -1) << "the feed waits while the player is paused";
  ZRPlayerDefDestroy(def);
  ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  // EndThread follows the wait, so the feeder has already stored its result before it is joined.
  feeder.EndThread();
}

}  // namespace
