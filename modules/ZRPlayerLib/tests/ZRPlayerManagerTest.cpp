// The process-wide display timer and player manager, with their real timer
// threads.
#include <gtest/gtest.h>

#include "ZRPlayerTestSupport.h"
#include "ZRVideoMemoryDisplay.h"

using namespace zrtest;

namespace {

// Each test gets memory back ends and a wall on a 352x288 canvas, and sets up the timer and
// manager it needs itself. TearDown releases the manager, then the timer, then the wall.
class Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    UseMemoryBackEnds();
    ZRVideoMemoryDisplay::Reset();
    ASSERT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, m_window.Handle()), 1);
  }
  void TearDown() override {
    ZRPlayerManagerRelease();
    ZRPlayerVideoDisplayTimerRelease();
    ZRPlayerVideoRenderDX92DReleaseWall();
  }
  ZRVideoCanvas m_window{0, 0, 352, 288};
};

// Open checks for the display timer and then for the manager. A display item is already registered
// by the time the manager is found missing.
TEST_F(Manager, APlayerCannotOpenWithoutTimerAndManager) {
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet(), nullptr);
  ZRMedia::SystemHeader h = VideoHeader();
  {
    EnginePlayer p;
    EXPECT_EQ(p.Open(&h), 0);  // no display timer
  }
  ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  {
    EnginePlayer p;
    EXPECT_EQ(p.Open(&h), 0);                                      // no manager
    EXPECT_EQ(ZRPlayerVideoDisplayTimerGet()->GetItemCount(), 1);  // the item stays...
  }
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet()->GetItemCount(), 0);  // ...until Release
  // The manager is initialised with 1, the same argument that the host-driven test uses.
  ASSERT_EQ(ZRPlayerManagerInit(1), 1);
  EnginePlayer p;
  EXPECT_EQ(p.Open(&h), 1);
  EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 1);
  p.Release();
  EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 0);
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet()->GetItemCount(), 0);
  EXPECT_EQ(p.TimerIndex(), -1);
}

// A second init of either the timer or the manager keeps the existing object. The test object's
// address stands in as a player pointer for Add and Remove, and a null pointer is refused.
TEST_F(Manager, SecondInitCreatesNothingNew) {
  ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  ZRTimer* timer = ZRPlayerVideoDisplayTimerGet();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet(), timer);
  ASSERT_EQ(ZRPlayerManagerInit(1), 1);
  ASSERT_EQ(ZRPlayerManagerAdd(reinterpret_cast<ZRPlayerBase*>(this)), 1);
  EXPECT_EQ(ZRPlayerManagerInit(0), 1);
  EXPECT_EQ(ZRPlayerManagerGetPlayerCount(), 1);  // the same manager
  EXPECT_EQ(ZRPlayerManagerRemove(reinterpret_cast<ZRPlayerBase*>(this)), 1);
  EXPECT_EQ(ZRPlayerManagerAdd(nullptr), 0);
}

// A manager initialised with 1 does not present on its own timer: nothing reaches the window until
// the host calls ZRPlayerManagerRenderOnTimer.
TEST_F(Manager, HostDrivenPresentationWaitsForTheHost) {
  ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  ASSERT_EQ(ZRPlayerManagerInit(1), 1);
  EnginePlayer p;
  p.SetWindow(m_window.Handle());
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  ASSERT_EQ(p.Deliver(0), 1);
  p.Tick();
  ZRSleep(100);  // two periods of the render timer it does not have
  EXPECT_EQ(m_window.PresentCount(), 0);
  ZRPlayerManagerRenderOnTimer();
  EXPECT_GT(m_window.PresentCount(), 0);
}

TEST_F(Manager, TimersShowAndPresentOnTheirOwnThreads) {
  ASSERT_EQ(ZRPlayerVideoDisplayTimerInit(), 1);
  // A manager initialised with 0 presents from its own timer thread, unlike the host-driven case.
  ASSERT_EQ(ZRPlayerManagerInit(0), 1);
  EnginePlayer p;
  p.SetWindow(m_window.Handle());
  ZRMedia::SystemHeader h = VideoHeader();
  ASSERT_EQ(p.Open(&h, false), 1);
  p.SetStatus(ZR_PLAYER_STATUS_PLAY);
  p.stopping = 0;
  // There are 30 pictures 40 ms apart, so the last one shown is at 1160 ms.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(p.Deliver(i * 40), 1);  // waits for free nodes
  ASSERT_TRUE(WaitUntil([&] { return p.GetTimeOnScreen() == 29 * 40; }));
  ASSERT_TRUE(WaitUntil([&] { return m_window.PresentCount() > 0; }));
  p.stopping = 1;
  // Released while both timers run: no tick may reach the player afterwards.
  p.Release();
  ZRPlayerManagerRelease();
  ZRPlayerVideoDisplayTimerRelease();
  EXPECT_EQ(ZRPlayerVideoDisplayTimerGet(), nullptr);
}

}  // namespace
