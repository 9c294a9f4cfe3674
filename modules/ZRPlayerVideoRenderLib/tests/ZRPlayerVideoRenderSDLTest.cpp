// The SDL2 back end in real X windows on a private Xvfb server: colour bars
// in every picture layout come back from the screen within ±6 of their RGB,
// several views share one picture, a device reset is survived, and one window
// costs no pixel copy besides the upload.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ZRPlayerVideoRender.h"
#include "ZRVideoDisplay.h"
#include "ZRVideoRenderTestUtil.h"

// Last: Xlib's macros (None, Bool, Status) would clash with GoogleTest.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using ZRPlayerMedia::DecodedVideoFrame;

namespace {

// Xvfb on the first free display number (it picks one itself and reports it
// through -displayfd), for the whole test program.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      m_reason = "Xvfb is not installed (scripts/install-deps.sh installs xvfb)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      m_reason = "no pipe";
      return;
    }
    m_pid = fork();
    if (m_pid == 0) {
      // The server goes with us, even when we end abnormally.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
            "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      m_reason = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("ZR_VIDEO_BACKEND");
  }
  void TearDown() override {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& reason() const { return m_reason; }

 private:
  pid_t m_pid = -1;
  std::string m_reason;
};

XvfbEnvironment* g_xvfb = nullptr;

// Colour bars as a camera delivers them: BT.601 levels (studio range, or full
// range for CS_YUV420J) with U in plane 1; RGB24 as B, G, R and RGB32 as
// B, G, R, X bytes. Worked out here, independently of ZRImageLib.
bool MakeStandardBars(DecodedVideoFrame& f, int w, int h, int cs) {
  f.image.Destroy();
  if (!f.image.Create(w, h, cs)) return false;
  auto yuv = [cs](const int* c, int& y, int& u, int& v) {
    const double r = c[0], g = c[1], b = c[2];
    if (cs == ZRImage::CS_YUV420J) {
      y = static_cast<int>(0.299 * r + 0.587 * g + 0.114 * b + 0.5);
      u = static_cast<int>(128 - 0.168736 * r - 0.331264 * g + 0.5 * b + 0.5);
      v = static_cast<int>(128 + 0.5 * r - 0.418688 * g - 0.081312 * b + 0.5);
    } else {
      y = static_cast<int>(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255 + 0.5);
      u = static_cast<int>(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255 + 0.5);
      v = static_cast<int>(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255 + 0.5);
    }
  };
  ZRImage& im = f.image;
  for (int row = 0; row < h; ++row) {
    for (int x = 0; x < w; ++x) {
      const int* c = zrvr::kBars[x * 8 / w];
      int y, u, v;
      yuv(c, y, u, v);
      uint8_t* p0 = im.planes[0] + row * im.pitches[0];
      switch (cs) {
        case ZRImage::CS_YUV420:
        case ZRImage::CS_YUV420J:
          p0[x] = static_cast<uint8_t>(y);
          if (row % 2 == 0 && x % 2 == 0) {
            im.planes[1][(row / 2) * im.pitches[1] + x / 2] = static_cast<uint8_t>(u);
            im.planes[2][(row / 2) * im.pitches[2] + x / 2] = static_cast<uint8_t>(v);
          }
          break;
        case ZRImage::CS_YUV422:
          p0[2 * x] = static_cast<uint8_t>(y);
          p0[2 * x + 1] = static_cast<uint8_t>(x % 2 == 0 ? u : v);
          break;
        case ZRImage::CS_RGB24:
          p0[3 * x] = static_cast<uint8_t>(c[2]);
          p0[3 * x + 1] = static_cast<uint8_t>(c[1]);
          p0[3 * x + 2] = static_cast<uint8_t>(c[0]);
          break;
        case ZRImage::CS_RGB32:
          p0[4 * x] = static_cast<uint8_t>(c[2]);
          p0[4 * x + 1] = static_cast<uint8_t>(c[1]);
          p0[4 * x + 2] = static_cast<uint8_t>(c[0]);
          p0[4 * x + 3] = 255;
          break;
        default:
          return false;
      }
    }
  }
  return true;
}

class SdlRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_xvfb->reason().empty()) GTEST_SKIP() << g_xvfb->reason();
    m_x = XOpenDisplay(nullptr);
    ASSERT_NE(m_x, nullptr);
  }
  void TearDown() override {
    if (m_handle) ZRPlayerVideoRenderDestroy(m_handle);
    ZRPlayerVideoRenderDX92DReleaseWall();
    for (::Window w : m_windows) XDestroyWindow(m_x, w);
    if (m_x) XCloseDisplay(m_x);
  }

  ::Window MakeWindow(int x, int y, int w, int h) {
    ::Window win = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), x, y, w, h, 0, 0, 0);
    XMapWindow(m_x, win);
    XSync(m_x, False);
    m_windows.push_back(win);
    return win;
  }
  static void* Handle(::Window w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }

  void Start(::Window main) {
    ASSERT_EQ(ZRPlayerVideoRenderDX92DInitWall(0, Handle(main)), 1);
    m_handle = ZRPlayerVideoRenderCreate(0, nullptr, Handle(main));
    ASSERT_NE(m_handle, nullptr);
  }
  int Show(DecodedVideoFrame* f) {
    if (f != nullptr) {
      EXPECT_EQ(ZRPlayerVideoRenderSetFrame(m_handle, f), 1);
    }
    const int begun = ZRPlayerVideoRenderBeginRender(m_handle);
    if (begun) {
      ZRPlayerVideoRenderEndRender(m_handle);
    }
    return begun;
  }

  // The pixel at (x, y) of the window as R, G, B.
  void ReadPixel(::Window w, int x, int y, int rgb[3]) {
    XSync(m_x, False);
    XImage* im = XGetImage(m_x, w, x, y, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(im, nullptr);
    const unsigned long p = XGetPixel(im, 0, 0);
    rgb[0] = static_cast<int>((p & im->red_mask) >> 16);
    rgb[1] = static_cast<int>((p & im->green_mask) >> 8);
    rgb[2] = static_cast<int>(p & im->blue_mask);
    XDestroyImage(im);
  }

  // Each of the eight bars, sampled in its middle, within ±6 of its RGB.
  void ExpectBars(::Window w, int width, int height, const char* what) {
    for (int bar = 0; bar < 8; ++bar) {
      int rgb[3];
      ReadPixel(w, (2 * bar + 1) * width / 16, height / 2, rgb);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(rgb[c], zrvr::kBars[bar][c], 6) << what << ": bar " << bar << " component "
                                                    << "RGB"[c];
      }
    }
  }

  Display* m_x = nullptr;
  std::vector<::Window> m_windows;
  void* m_handle = nullptr;
};

TEST_F(SdlRenderTest, ColourBarsComeBackFromTheScreen) {
  const int w = 320, h = 240;
  ::Window win = MakeWindow(10, 10, w, h);
  Start(win);
  for (int cs : {ZRImage::CS_YUV420, ZRImage::CS_YUV420J, ZRImage::CS_YUV422, ZRImage::CS_RGB24,
                 ZRImage::CS_RGB32}) {
    DecodedVideoFrame f;
    ASSERT_TRUE(MakeStandardBars(f, w, h, cs));
    EXPECT_EQ(Show(&f), 1);
    ExpectBars(win, w, h, ("colour space " + std::to_string(cs)).c_str());
  }
}

// A 1920x1080 picture (four conversion tiles) scaled into a small window.
TEST_F(SdlRenderTest, LargePictureIsScaledIntoTheWindow) {
  ::Window win = MakeWindow(0, 0, 480, 270);
  Start(win);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeStandardBars(f, 1920, 1080, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(&f), 1);
  ExpectBars(win, 480, 270, "1920x1080 in 480x270");
}

// Main, navigation and a sub-view share one picture; one window alone needs
// no copy besides the upload.
TEST_F(SdlRenderTest, ViewsShareThePictureAndOneWindowCostsOneUpload) {
  ::Window mainWin = MakeWindow(0, 0, 320, 240), navWin = MakeWindow(400, 0, 160, 120),
           subWin = MakeWindow(400, 300, 320, 240);
  Start(mainWin);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeStandardBars(f, 320, 240, ZRImage::CS_YUV420));
  DecodedVideoFrame spare;
  ASSERT_EQ(spare.CopyFrom(&f), 1);
  // Steady state of one window: after the first picture, no extra copies.
  EXPECT_EQ(Show(&f), 1);
  long long up0, extra0, pres0;
  ZRVideoDisplaySDLCounters(&up0, &extra0, &pres0);
  for (int i = 0; i < 5; ++i) {
    DecodedVideoFrame* next = (i % 2) ? &f : &spare;
    if (!next->image.IsValid()) {
      ASSERT_TRUE(MakeStandardBars(*next, 320, 240, ZRImage::CS_YUV420));
    }
    EXPECT_EQ(Show(next), 1);
  }
  long long up1, extra1, pres1;
  ZRVideoDisplaySDLCounters(&up1, &extra1, &pres1);
  EXPECT_EQ(up1 - up0, 5);
  EXPECT_EQ(extra1 - extra0, 0);
  EXPECT_EQ(pres1 - pres0, 5);
  ExpectBars(mainWin, 320, 240, "main alone");

  ASSERT_EQ(ZRPlayerVideoRenderSetNavViewHwnd(m_handle, Handle(navWin)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewHwnd(m_handle, 2, Handle(subWin)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewSrcRect(m_handle, 2, ZRRectF(0, 0, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetSubViewDstRect(m_handle, 2, ZRRectF(0, 0, 1, 1)), 1);
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Show(nullptr), 1);
  ExpectBars(mainWin, 320, 240, "main");
  ExpectBars(navWin, 160, 120, "navigation");
  ExpectBars(subWin, 320, 240, "sub-view");

  // Zoom: the right half of the picture fills the main window.
  ASSERT_EQ(ZRPlayerVideoRenderSetSrcRect(m_handle, ZRRectF(0.5, 0, 1, 1)), 1);
  EXPECT_EQ(Show(nullptr), 1);
  for (int bar = 4; bar < 8; ++bar) {
    int rgb[3];
    ReadPixel(mainWin, (2 * (bar - 4) + 1) * 320 / 8, 120, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(rgb[c], zrvr::kBars[bar][c], 6) << "zoom bar " << bar;
  }
}

// SDL's device-reset event is a lost device: the wall restores it and the
// next picture is drawn again.
TEST_F(SdlRenderTest, DeviceResetIsRestored) {
  ::Window win = MakeWindow(0, 0, 320, 240);
  Start(win);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeStandardBars(f, 320, 240, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(&f), 1);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 0);
  SDL_Event ev{};
  ev.type = SDL_RENDER_DEVICE_RESET;
  ASSERT_EQ(SDL_PushEvent(&ev), 1);
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  EXPECT_EQ(Show(nullptr), 1);  // meets the reset: marked lost
  XClearWindow(m_x, win);
  XSync(m_x, False);
  EXPECT_EQ(Show(nullptr), 1);  // lost: nothing drawn
  int rgb[3];
  ReadPixel(win, 20, 120, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  EXPECT_EQ(ZRPlayerVideoRenderDX92DCheckRestore(), 1);
  EXPECT_EQ(Show(nullptr), 1);
  ExpectBars(win, 320, 240, "after the restore");
}

// A window id that is not (or no longer) a window is skipped, not fatal.
TEST_F(SdlRenderTest, VanishedWindowIsSkipped) {
  ::Window win = MakeWindow(0, 0, 64, 48);
  Start(win);
  DecodedVideoFrame f;
  ASSERT_TRUE(MakeStandardBars(f, 64, 48, ZRImage::CS_YUV420));
  EXPECT_EQ(Show(&f), 1);
  XDestroyWindow(m_x, win);
  XSync(m_x, False);
  m_windows.clear();
  ASSERT_EQ(ZRPlayerVideoRenderUpdate(m_handle), 1);
  EXPECT_EQ(Show(nullptr), 1);
  ASSERT_EQ(ZRPlayerVideoRenderSetHwnd(m_handle, Handle(0x7fffff)), 1);
  EXPECT_EQ(Show(nullptr), 1);
}

}  // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZR_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define ZR_UNDER_SANITIZER 1
#endif
#endif

// SDL starts D-Bus, whose library keeps a few blocks until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef ZR_UNDER_SANITIZER
  // Mesa's rasteriser behind SDL's OpenGL renderer JIT-compiles its code,
  // runs uninstrumented threads whose locks ThreadSanitizer cannot follow and
  // is unloaded with blocks LeakSanitizer cannot name: under the sanitizers
  // the windows get SDL's software renderer and framebuffer.
  setenv("SDL_RENDER_DRIVER", "software", 1);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
#endif
  g_xvfb = new XvfbEnvironment();
  ::testing::AddGlobalTestEnvironment(g_xvfb);
  return RUN_ALL_TESTS();
}
