// The renderer's rules on the in-memory back end, pixel for pixel: frame
// hand-over, uploads and redraw, colour spaces and plane order, tiling,
// clipping across monitors, navigation and sub-views, device loss, hooks and
// snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ZRPlayerVideoRender.h"
#include "ZRVideoMemoryDisplay.h"
#include "ZRVideoRenderTestUtil.h"

using ZRPlayerMedia::DecodedVideoFrame;
using zrvr::ComparePixels;
using zrvr::ExpectedRgb;
using zrvr::IsBlack;
using zrvr::MakeFrame;
using Mem = ZRVideoMemoryDisplay;

namespace {

// A wall on scripted monitors and one renderer whose main window is `main`.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override { Mem::Reset(); }
  void TearDown() override {
    if (m_handle != nullptr) ZRPlayerVideoRenderDestroy(m_handle);
    ZRPlayerVideoRenderDX92DReleaseWall();
    Mem::Reset();
  }

  // Builds the wall on these monitors and a renderer for window.
  void Start(ZRVideoCanvas& window, std::vector<CRect> monitors = {CRect(0, 0, 1920, 1080)},
             int displayCs = ZRImage::CS_RGB32) {
    Mem::SetMonitors(monitors.data(), static_cast<int>(monitors.size()), displayCs);
    ASSERT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, window.Handle()), 1);
    m_handle = ZRPlayerVideoRenderCreate(0, nullptr, window.Handle());
    ASSERT_NE(m_handle, nullptr);
    Mem::ClearLog();
  }

  // Hands over a picture and runs one pass; the BeginRender result.
  int Show(DecodedVideoFrame& f) {
    EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, &f), 1);
    return Pass();
  }
  int Pass() {
    const int begun = ZRPlayerVideoRenderBeginRender(m_handle);
    if (begun) {
      EXPECT_EQ(ZRPlayerVideoRenderEndRender(m_handle), 1);
    }
    return begun;
  }

  static ZRImage Pixels(const ZRVideoCanvas& c) {
    ZRImage im;
    EXPECT_EQ(c.Read(&im), 1);
    return im;
  }

  void* m_handle = nullptr;
};

std::vector<Mem::Stretch> ToBackBuffer(int adapter) {
  std::vector<Mem::Stretch> out;
  for (const Mem::Stretch& s : Mem::Stretches()) {
    if (s.toBackBuffer && s.adapter == adapter) out.push_back(s);
  }
  return out;
}

std::vector<Mem::Stretch> Conversions() {
  std::vector<Mem::Stretch> out;
  for (const Mem::Stretch& s : Mem::Stretches()) {
    if (!s.toBackBuffer) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(VideoRenderExports, NullHandleAndBadIndexAnswerZero) {
  DecodedVideoFrame f;
  ZRRectF r(0, 0, 1, 1);
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(nullptr, &f), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetHwnd(nullptr, nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetNavViewHwnd(nullptr, nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetSrcRect(nullptr, r), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetDstRect(nullptr, r), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(nullptr, 0, nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(nullptr, 0, r), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(nullptr, 0, r), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSnapshot(nullptr, &f), 0);
  EXPECT_EQ(ZRPlayerVideoRenderBeginRender(nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderEndRender(nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderUpdate(nullptr), 0);
  EXPECT_EQ(ZRPlayerVideoRenderSetCallBack(nullptr, nullptr, nullptr), 0);
  ZRPlayerVideoRenderDestroy(nullptr);

  // Without a wall a renderer can be made but has nothing to render on.
  void* h = ZRPlayerVideoRenderCreate(0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  for (int index : {-1, 4, 5}) {
    EXPECT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(h, index, nullptr), 0) << index;
    EXPECT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(h, index, r), 0) << index;
    EXPECT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(h, index, r), 0) << index;
  }
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(h, index, nullptr), 1) << index;
    EXPECT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(h, index, r), 1) << index;
  }
  ASSERT_TRUE(MakeFrame(f, 16, 16, ZRImage::CS_YUV420));
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(h, &f), 1);
  EXPECT_EQ(ZRPlayerVideoRenderBeginRender(h), 0);
  // A snapshot needs a picture that was displayed.
  EXPECT_EQ(ZRPlayerVideoRenderSnapshot(h, &f), 0);
  ZRPlayerVideoRenderDestroy(h);
}

TEST(VideoRenderWall, BuildsOnceAndFailsCleanlyWithoutDevices) {
  Mem::Reset();
  ZRVideoCanvas window(0, 0, 64, 48);
  Mem::SetFailDeviceCreation(1);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, window.Handle()), 0);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 0);
  Mem::SetFailDeviceCreation(0);
  const CRect two[] = {CRect(0, 0, 800, 600), CRect(800, 0, 1600, 600)};
  Mem::SetMonitors(two, 2, ZRImage::CS_RGB32);
  Mem::ClearLog();
  EXPECT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, window.Handle()), 1);
  EXPECT_EQ(Mem::DevicesCreated(), 2);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, window.Handle()), 1);
  EXPECT_EQ(Mem::DevicesCreated(), 2);  // built once
  ZRPlayerVideoRenderDX92DReleaseWall();
  Mem::Reset();
}

TEST_F(RenderTest, SetFrameHandsBackThePreviouslyPendingPictureWithoutCopying) {
  ZRVideoCanvas window(0, 0, 64, 48);
  Start(window);
  DecodedVideoFrame a, b;
  ASSERT_TRUE(MakeFrame(a, 64, 48, ZRImage::CS_YUV420));
  ASSERT_TRUE(MakeFrame(b, 32, 24, ZRImage::CS_YUV420));
  uint8_t* pixelsA = a.image.planes[0];
  uint8_t* pixelsB = b.image.planes[0];
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, &a), 1);
  EXPECT_FALSE(a.image.IsValid());  // the empty pending picture came back
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, &b), 1);
  EXPECT_EQ(b.image.planes[0], pixelsA);  // the picture handed over first
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, &b), 1);
  EXPECT_EQ(b.image.planes[0], pixelsB);
}

TEST_F(RenderTest, APassWithoutNewPictureDoesNothingUntilUpdate) {
  ZRVideoCanvas window(10, 10, 64, 48);
  Start(window);
  EXPECT_EQ(Pass(), 0);  // nothing handed over yet
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 64, 48, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(f), 1);
  EXPECT_EQ(Mem::Locks(0), 1);
  EXPECT_EQ(window.PresentCount(), 1);
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Mem::Locks(0), 1);
  EXPECT_EQ(window.PresentCount(), 1);
  // Update forces an upload and a present on every pass from now on.
  EXPECT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  for (int pass = 2; pass <= 4; ++pass) {
    EXPECT_EQ(Pass(), 1);
    EXPECT_EQ(Mem::Locks(0), pass);
    EXPECT_EQ(window.PresentCount(), pass);
  }
  // No main window, no rendering.
  EXPECT_EQ(ZRPlayerVideoRenderSetHwnd(m_handle, nullptr), 1);
  EXPECT_EQ(Pass(), 0);
}

// Every colour space that has a surface format is shown pixel for pixel as
// ZRImageLib converts it, on both display formats; the others are not shown.
TEST_F(RenderTest, ColourSpacesShowAsZRImageLibConvertsThem) {
  struct Case {
    int cs;
    int width, height;
    int displayCs;
    bool shown;
  };
  const Case cases[] = {
      {ZRImage::CS_YUV420, 320, 240, ZRImage::CS_RGB32, true},
      {ZRImage::CS_YUV420, 322, 242, ZRImage::CS_RGB24, true},  // pitch > width
      {ZRImage::CS_YUV420J, 320, 240, ZRImage::CS_RGB32, true},
      {ZRImage::CS_YUV422, 320, 240, ZRImage::CS_RGB32, true},
      {ZRImage::CS_RGB24, 318, 240, ZRImage::CS_RGB32, true},
      {ZRImage::CS_RGB32, 320, 240, ZRImage::CS_RGB24, true},
      {ZRImage::CS_YUV444, 320, 240, ZRImage::CS_RGB32, false},
      {ZRImage::CS_RGB, 320, 240, ZRImage::CS_RGB32, false},
      {ZRImage::CS_GRAY, 320, 240, ZRImage::CS_RGB32, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("colour space " + std::to_string(c.cs) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height) + " display " + std::to_string(c.displayCs));
    ZRVideoCanvas window(100, 50, c.width, c.height);
    Start(window, {CRect(0, 0, 1920, 1080)}, c.displayCs);
    DecodedVideoFrame f;
    ASSERT_TRUE(MakeFrame(f, c.width, c.height, c.cs));
    ZRImage expected;
    ASSERT_TRUE(ExpectedRgb(f.image, expected));
    EXPECT_EQ(Show(f), 1);
    const CRect all(0, 0, c.width, c.height);
    if (c.shown) {
      EXPECT_EQ(ComparePixels(Pixels(window), all, expected, all), "");
      EXPECT_EQ(Mem::LiveSurfaces(0), 2);
    } else {
      EXPECT_EQ(window.PresentCount(), 0);
      EXPECT_EQ(Mem::LiveSurfaces(0), 0);
    }
    ZRPlayerVideoRenderDestroy(m_handle);
    m_handle = nullptr;
    EXPECT_EQ(Mem::LiveSurfaces(0), 0);
    ZRPlayerVideoRenderDX92DReleaseWall();
  }
}

// YV12 keeps V before U: the picture's U plane lands in the surface's third
// plane. A picture whose U and V differ everywhere shows the difference.
TEST_F(RenderTest, Yv12SurfaceHoldsVBeforeU) {
  ZRVideoCanvas window(0, 0, 32, 16);
  Start(window);
  DecodedVideoFrame f;
  ASSERT_EQ(f.image.Create(32, 16, ZRImage::CS_YUV420), 1);
  const int values[4] = {120, 60, 200, 0};  // Y, U, V
  ASSERT_EQ(f.image.FillValues(values), 1);
  ZRImage expected;
  ASSERT_TRUE(ExpectedRgb(f.image, expected));
  EXPECT_EQ(Show(f), 1);
  const CRect all(0, 0, 32, 16);
  EXPECT_EQ(ComparePixels(Pixels(window), all, expected, all), "");
  // Red dominates for V 200 / U 60; the swapped order would show blue.
  const ZRImage shown = Pixels(window);
  EXPECT_GT(shown.planes[0][2], shown.planes[0][0]);
}

struct TileCase {
  int width, height;
  std::vector<CRect> tiles;  // empty: one copy of the whole surface
};

class TileTest : public RenderTest, public ::testing::WithParamInterface<TileCase> {};

TEST_P(TileTest, LargePicturesAreConvertedIn960PixelTiles) {
  const TileCase& c = GetParam();
  ZRVideoCanvas window(0, 0, c.width, c.height);
  Start(window, {CRect(0, 0, 2048, 1536)});
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, c.width, c.height, ZRImage::CS_YUV420));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  EXPECT_EQ(Show(f), 1);
  const std::vector<Mem::Stretch> conv = Conversions();
  const std::vector<CRect> expected =
      c.tiles.empty() ? std::vector<CRect>{CRect(0, 0, c.width, c.height)} : c.tiles;
  ASSERT_EQ(conv.size(), expected.size());
  for (size_t i = 0; i < conv.size(); ++i) {
    EXPECT_EQ(conv[i].srcFormat, Mem::FMT_YV12);
    EXPECT_EQ(conv[i].dstFormat, Mem::FMT_XRGB32);
    EXPECT_EQ(conv[i].linear, 0);
    EXPECT_EQ(conv[i].srcRect, expected[i]) << i;
    EXPECT_EQ(conv[i].dstRect, expected[i]) << i;
  }
  // The tiles together carry the whole picture.
  const CRect all(0, 0, c.width, c.height);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TileTest,
    ::testing::Values(TileCase{960, 960, {}}, TileCase{320, 240, {}},
                      TileCase{1920,
                               1080,
                               {CRect(0, 0, 960, 960), CRect(960, 0, 1920, 960),
                                CRect(0, 960, 960, 1080), CRect(960, 960, 1920, 1080)}},
                      TileCase{962, 100, {CRect(0, 0, 960, 100), CRect(960, 0, 962, 100)}}));

// A window half on each of two monitors with the source 0.5..1 × 0..1: the
// left monitor shows the source fraction 0.5..0.75, the right one 0.75..1.
TEST_F(RenderTest, WindowAcrossTwoMonitorsIsDrawnPiecewise) {
  ZRVideoCanvas window(900, 100, 200, 100);
  Start(window, {CRect(0, 0, 1000, 800), CRect(1000, 0, 2000, 800)}, ZRImage::CS_RGB24);
  ASSERT_EQ(ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0.5, 0, 1, 1)), 1);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 400, 100, ZRImage::CS_RGB24));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  EXPECT_EQ(Show(f), 1);

  // Uploaded on both adapters.
  EXPECT_EQ(Mem::Locks(0), 1);
  EXPECT_EQ(Mem::Locks(1), 1);
  const std::vector<Mem::Stretch> left = ToBackBuffer(0), right = ToBackBuffer(1);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(left[0].srcRect, CRect(200, 0, 300, 100));  // 0.5..0.75 of 400
  EXPECT_EQ(left[0].dstRect, CRect(900, 100, 1000, 200));
  EXPECT_EQ(left[0].linear, 1);
  EXPECT_EQ(right[0].srcRect, CRect(300, 0, 400, 100));  // 0.75..1
  EXPECT_EQ(right[0].dstRect, CRect(0, 100, 100, 200));  // minus the monitor origin

  const std::vector<Mem::Present> presents = Mem::Presents();
  ASSERT_EQ(presents.size(), 2u);
  EXPECT_EQ(presents[0].adapter, 0);
  EXPECT_EQ(presents[0].srcRect, CRect(900, 100, 1000, 200));
  EXPECT_EQ(presents[0].dstRect, CRect(0, 0, 100, 100));
  EXPECT_EQ(presents[1].adapter, 1);
  EXPECT_EQ(presents[1].srcRect, CRect(0, 100, 100, 200));
  EXPECT_EQ(presents[1].dstRect, CRect(100, 0, 200, 100));

  // Column x of the window shows column 200 + x of the picture.
  EXPECT_EQ(ComparePixels(Pixels(window), CRect(0, 0, 200, 100), rgb, CRect(200, 0, 400, 100)), "");
}

// A window wholly on monitor 2 is not uploaded on adapter 1, and a window
// that moves away leaves no surfaces behind on the adapter it left.
TEST_F(RenderTest, SurfacesLiveOnlyOnAdaptersTheMainWindowReaches) {
  ZRVideoCanvas window(1100, 100, 160, 120);
  Start(window, {CRect(0, 0, 1000, 800), CRect(1000, 0, 2000, 800)});
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 160, 120, ZRImage::CS_YUV420));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  EXPECT_EQ(Show(f), 1);
  EXPECT_EQ(Mem::Locks(0), 0);
  EXPECT_EQ(Mem::Locks(1), 1);
  EXPECT_EQ(Mem::LiveSurfaces(0), 0);
  EXPECT_EQ(Mem::LiveSurfaces(1), 2);
  const CRect all(0, 0, 160, 120);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");

  // Across both, then wholly on monitor 1.
  window.Place(950, 100, 160, 120);
  EXPECT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(Mem::LiveSurfaces(0), 2);
  EXPECT_EQ(Mem::LiveSurfaces(1), 2);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");
  window.Place(10, 10, 160, 120);
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(Mem::LiveSurfaces(0), 2);
  EXPECT_EQ(Mem::LiveSurfaces(1), 0);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");
}

// Main view with a zoom rectangle, the navigation view with the whole
// picture, and sub-views with their own rectangles, each in its window.
TEST_F(RenderTest, NavigationAndSubViewsShowTheirRectangles) {
  ZRVideoCanvas mainWnd(0, 0, 100, 50), navWnd(300, 0, 200, 100), sub0(0, 200, 100, 100),
      sub3(300, 200, 200, 100), sub1(600, 200, 50, 50);
  Start(mainWnd, {CRect(0, 0, 1920, 1080)}, ZRImage::CS_RGB24);
  ASSERT_EQ(ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0.25, 0.25, 0.75, 0.75)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetNavViewHwnd(m_handle, navWnd.Handle()), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(m_handle, 0, sub0.Handle()), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(m_handle, 0, ZRRectF(0, 0, 0.5, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(m_handle, 0, ZRRectF(0, 0, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(m_handle, 3, sub3.Handle()), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(m_handle, 3, ZRRectF(0.5, 0.5, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(m_handle, 3, ZRRectF(0.5, 0.5, 1, 1)), 1);
  // Sub-view 1 has a window but its rectangles start empty: not drawn.
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(m_handle, 1, sub1.Handle()), 1);

  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 200, 100, ZRImage::CS_RGB24));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  EXPECT_EQ(Show(f), 1);

  EXPECT_EQ(ComparePixels(Pixels(mainWnd), CRect(0, 0, 100, 50), rgb, CRect(50, 25, 150, 75)), "");
  EXPECT_EQ(ComparePixels(Pixels(navWnd), CRect(0, 0, 200, 100), rgb, CRect(0, 0, 200, 100)), "");
  EXPECT_EQ(ComparePixels(Pixels(sub0), CRect(0, 0, 100, 100), rgb, CRect(0, 0, 100, 100)), "");
  const ZRImage s3 = Pixels(sub3);
  EXPECT_EQ(ComparePixels(s3, CRect(100, 50, 200, 100), rgb, CRect(100, 50, 200, 100)), "");
  EXPECT_TRUE(IsBlack(s3, CRect(0, 0, 200, 50)));
  EXPECT_TRUE(IsBlack(s3, CRect(0, 50, 100, 100)));
  EXPECT_EQ(sub1.PresentCount(), 0);

  // Order: navigation, main, sub-views by index.
  const std::vector<Mem::Present> p = Mem::Presents();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].window, navWnd.Handle());
  EXPECT_EQ(p[1].window, mainWnd.Handle());
  EXPECT_EQ(p[2].window, sub0.Handle());
  EXPECT_EQ(p[3].window, sub3.Handle());

  // A destination rectangle leaves the rest of the main window alone.
  mainWnd.Clear();
  ASSERT_EQ(ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0, 0, 0.25, 0.5)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetDstRect(m_handle, ZRRectF(0.5, 0, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  EXPECT_EQ(Pass(), 1);
  const ZRImage m = Pixels(mainWnd);
  EXPECT_TRUE(IsBlack(m, CRect(0, 0, 50, 50)));
  EXPECT_EQ(ComparePixels(m, CRect(50, 0, 100, 50), rgb, CRect(0, 0, 50, 50)), "");
}

// Scaling runs with the linear filter: a 2x zoom of flat bars stays flat
// inside each bar.
TEST_F(RenderTest, ZoomScalesTheSourceOntoTheDestination) {
  ZRVideoCanvas window(0, 0, 400, 200);
  Start(window, {CRect(0, 0, 1920, 1080)}, ZRImage::CS_RGB24);
  ASSERT_EQ(ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0, 0, 0.5, 1)), 1);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 400, 100, ZRImage::CS_RGB24, true));
  EXPECT_EQ(Show(f), 1);
  const ZRImage shown = Pixels(window);
  // Bars 0..3 of the picture (50 pixels each) fill the window, 100 each.
  for (int bar = 0; bar < 4; ++bar) {
    const uint8_t* p = shown.planes[0] + 100 * shown.pitches[0] + 3 * (bar * 100 + 50);
    EXPECT_EQ(p[2], zrvr::kBars[bar][0]) << bar;
    EXPECT_EQ(p[1], zrvr::kBars[bar][1]) << bar;
    EXPECT_EQ(p[0], zrvr::kBars[bar][2]) << bar;
  }
}

// A new picture size or layout re-creates the surfaces: the window shows the
// new picture, not the old one or a part of it.
TEST_F(RenderTest, StreamChangingSizeIsShownWhole) {
  ZRVideoCanvas window(0, 0, 320, 240);
  Start(window, {CRect(0, 0, 1920, 1080)});
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 160, 120, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(f), 1);
  ASSERT_TRUE(MakeFrame(f, 320, 240, ZRImage::CS_RGB24));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  EXPECT_EQ(Show(f), 1);
  const CRect all(0, 0, 320, 240);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");
  EXPECT_EQ(Mem::LiveSurfaces(0), 2);
}

// A lost device stops drawing on its adapter; CheckRestore waits until the
// device can be reset, then creates every device again and the next pass
// brings the surfaces back.
TEST_F(RenderTest, LostDeviceIsSkippedUntilRestored) {
  ZRVideoCanvas window(900, 0, 200, 100);
  Start(window, {CRect(0, 0, 1000, 800), CRect(1000, 0, 2000, 800)}, ZRImage::CS_RGB24);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 200, 100, ZRImage::CS_RGB24));
  ZRImage rgb;
  ASSERT_TRUE(ExpectedRgb(f.image, rgb));
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);

  Mem::SetDeviceLost(1, 1);
  EXPECT_EQ(Show(f), 1);
  ZRImage shown = Pixels(window);
  EXPECT_EQ(ComparePixels(shown, CRect(0, 0, 100, 100), rgb, CRect(0, 0, 100, 100)), "");
  EXPECT_TRUE(IsBlack(shown, CRect(100, 0, 200, 100)));
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 0);  // still lost

  // Marked lost: the next pass does not even try adapter 2.
  Mem::ClearLog();
  EXPECT_EQ(Pass(), 1);
  EXPECT_TRUE(ToBackBuffer(1).empty());
  EXPECT_EQ(ToBackBuffer(0).size(), 1u);

  Mem::SetDeviceLost(1, 0);
  Mem::ClearLog();
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 1);
  EXPECT_EQ(Mem::DevicesCreated(), 2);
  EXPECT_EQ(Mem::LiveSurfaces(0), 0);
  EXPECT_EQ(Mem::LiveSurfaces(1), 0);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 0);  // nothing left to do
  window.Clear();
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(Mem::LiveSurfaces(1), 2);
  const CRect all(0, 0, 200, 100);
  EXPECT_EQ(ComparePixels(Pixels(window), all, rgb, all), "");

  // A device lost at present time is marked as well.
  Mem::SetDeviceLost(0, 1);
  EXPECT_EQ(Pass(), 1);
  Mem::SetDeviceLost(0, 0);
  Mem::ClearLog();
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 1);
  EXPECT_EQ(Mem::DevicesCreated(), 2);
}

// A restore that cannot create a device again is retried by the next
// CheckRestore; releasing the wall under a live renderer takes its surfaces
// back first.
TEST_F(RenderTest, FailedRestoreIsRetriedAndReleaseTakesSurfacesBack) {
  ZRVideoCanvas window(0, 0, 64, 48);
  Start(window);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 64, 48, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(f), 1);
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  Mem::SetDeviceLost(0, 1);
  EXPECT_EQ(Pass(), 1);
  Mem::SetDeviceLost(0, 0);
  Mem::SetFailDeviceCreation(1);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 1);
  EXPECT_EQ(Pass(), 1);  // no device: nothing drawn, nothing crashes
  EXPECT_EQ(Mem::LiveSurfaces(0), 0);
  Mem::SetFailDeviceCreation(0);
  Mem::ClearLog();
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 1);
  EXPECT_EQ(Mem::DevicesCreated(), 1);
  window.Clear();
  EXPECT_EQ(Pass(), 1);
  EXPECT_EQ(window.PresentCount(), 1);
  EXPECT_EQ(Mem::LiveSurfaces(0), 2);

  ZRPlayerVideoRenderDX92DReleaseWall();
  EXPECT_EQ(Mem::LiveSurfaces(0), 0);
  EXPECT_EQ(Pass(), 0);
}

namespace {

// Paints what the hooks get: a white square on the picture, a gray bar on
// the main view, a dark bar on the navigation view; records the rectangles.
struct Painter : ZRPlayerVideoRenderCallback {
  std::vector<CRect> imageRects, viewRects, navRects;
  std::vector<void*> datas;

  static void Fill(void* dc, const CRect& r, uint8_t v) {
    auto* im = static_cast<ZRImage*>(dc);
    ZRRectF f;
    f.SetRect(r, im->width, im->height);
    im->FillColor(f, v, v, v, 0);
  }
  void DrawOnImage(void* dc, DecodedVideoFrame* frame, const CRect& r, void* data) override {
    imageRects.push_back(r);
    datas.push_back(data);
    EXPECT_TRUE(frame->image.IsValid());
    Fill(dc, CRect(0, 0, 10, 10), 255);
  }
  void DrawOnView(void* dc, DecodedVideoFrame*, const CRect& r, void* data) override {
    viewRects.push_back(r);
    datas.push_back(data);
    Fill(dc, CRect(r.left, r.bottom - 5, r.right, r.bottom), 128);
  }
  void DrawOnNavView(void* dc, DecodedVideoFrame*, const CRect& r, void* data) override {
    navRects.push_back(r);
    datas.push_back(data);
    Fill(dc, CRect(r.left, r.bottom - 5, r.right, r.bottom), 64);
  }
};

bool PixelIs(const ZRImage& im, int x, int y, uint8_t v) {
  const uint8_t* p = im.planes[0] + y * im.pitches[0] + 3 * x;
  return p[0] == v && p[1] == v && p[2] == v;
}

}  // namespace

TEST_F(RenderTest, HooksDrawOnThePictureAndOnTheirViews) {
  ZRVideoCanvas mainWnd(40, 30, 64, 48), navWnd(200, 30, 64, 48), sub(400, 30, 64, 48);
  Start(mainWnd, {CRect(0, 0, 1920, 1080)}, ZRImage::CS_RGB24);
  Painter painter;
  int tag = 7;
  ASSERT_EQ(ZRPlayerVideoRenderSetCallBack(m_handle, &painter, &tag), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetNavViewHwnd(m_handle, navWnd.Handle()), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(m_handle, 0, sub.Handle()), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(m_handle, 0, ZRRectF(0, 0, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(m_handle, 0, ZRRectF(0, 0, 1, 1)), 1);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 64, 48, ZRImage::CS_RGB24, true));
  EXPECT_EQ(Show(f), 1);

  ASSERT_EQ(painter.imageRects.size(), 1u);
  EXPECT_EQ(painter.imageRects[0], CRect(0, 0, 64, 48));
  ASSERT_EQ(painter.viewRects.size(), 1u);
  EXPECT_EQ(painter.viewRects[0], CRect(40, 30, 104, 78));  // back-buffer coordinates
  ASSERT_EQ(painter.navRects.size(), 1u);
  EXPECT_EQ(painter.navRects[0], CRect(200, 30, 264, 78));
  for (void* d : painter.datas) EXPECT_EQ(d, &tag);

  // The square drawn on the picture is in every view; each bar only in its
  // own view.
  const ZRImage m = Pixels(mainWnd), n = Pixels(navWnd), s = Pixels(sub);
  for (const ZRImage* im : {&m, &n, &s}) EXPECT_TRUE(PixelIs(*im, 5, 5, 255));
  EXPECT_TRUE(PixelIs(m, 30, 46, 128));
  EXPECT_TRUE(PixelIs(n, 30, 46, 64));
  EXPECT_FALSE(PixelIs(s, 30, 46, 128));
  EXPECT_FALSE(PixelIs(s, 30, 46, 64));
  EXPECT_EQ(ZRPlayerVideoRenderSetCallBack(m_handle, nullptr, nullptr), 1);
}

// The snapshot is the displayed picture; as BMP it equals the picture
// converted by ZRImageLib, and so does the window.
TEST_F(RenderTest, SnapshotToBmpEqualsTheConvertedPicture) {
  ZRVideoCanvas window(0, 0, 176, 144);
  Start(window);
  DecodedVideoFrame shot;
  EXPECT_EQ(ZRPlayerVideoRenderSnapshot(m_handle, &shot), 0);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeFrame(f, 176, 144, ZRImage::CS_YUV420));
  DecodedVideoFrame original;
  ASSERT_EQ(original.CopyFrom(&f), 1);
  original.time = 1234;
  f.time = 1234;
  EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, &f), 1);
  // Handed over but not displayed yet.
  EXPECT_EQ(ZRPlayerVideoRenderSnapshot(m_handle, &shot), 0);
  EXPECT_EQ(Pass(), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSnapshot(m_handle, &shot), 1);
  EXPECT_EQ(shot.time, 1234);

  const std::string path =
      ::testing::TempDir() + "zr_snapshot_" + std::to_string(::getpid()) + ".bmp";
  ASSERT_EQ(shot.image.SaveBmpFile(path), 1);
  ZRImage loaded, rgb;
  ASSERT_EQ(loaded.LoadBmpFile(path), 1);
  std::remove(path.c_str());
  ASSERT_TRUE(ExpectedRgb(original.image, rgb));
  const CRect all(0, 0, 176, 144);
  EXPECT_EQ(ComparePixels(loaded, all, rgb, all), "");
  EXPECT_EQ(ComparePixels(Pixels(window), all, loaded, all), "");
}

// Decoder, display timer and window side at once (run under TSan too).
TEST_F(RenderTest, ThreadsHandOverRenderAndMoveViewsTogether) {
  ZRVideoCanvas window(0, 0, 64, 48), nav(100, 0, 32, 24);
  Start(window);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    DecodedVideoFrame f;
    for (int i = 0; i < 200; ++i) {
      if (!f.image.IsValid()) MakeFrame(f, 64, 48, i % 2 ? ZRImage::CS_YUV420 : ZRImage::CS_RGB24);
      ZRPlayerVideoRenderSetFrame(m_handle, &f);
    }
    stop = true;
  });
  std::thread windows([&] {
    for (int i = 0; !stop; ++i) {
      ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0, 0, 0.5 + (i % 2) * 0.5, 1));
      ZRPlayerVideoRenderSetNavViewHwnd(m_handle, i % 2 ? nav.Handle() : nullptr);
      DecodedVideoFrame shot;
      ZRPlayerVideoRenderSnapshot(m_handle, &shot);
      ZRPlayerVideoRenderUpdate(m_handle);
      std::this_thread::yield();
    }
  });
  int passes = 0;
  while (!stop) passes += Pass();
  passes += Pass();
  decoder.join();
  windows.join();
  EXPECT_GT(passes, 0);
  EXPECT_EQ(window.PresentCount(), passes);
}
