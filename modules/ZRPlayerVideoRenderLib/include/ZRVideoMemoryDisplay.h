// The in-memory display back end of the video renderer, for tests and hosts
// without a screen.
//
// Windows are canvases: a ZRVideoCanvas is a client area at a position on the
// virtual screen, and a pointer to one is its window handle. Presents copy
// pixels into the canvas. Monitors (one adapter each), their display format
// and device loss are scripted through ZRVideoMemoryDisplay; every surface
// creation, upload (surface lock), rectangle copy and present is counted or
// logged there so tests can check the renderer's geometry pixel for pixel.
//
// Surfaces and back buffers are ZRImages: a YV12 surface is one buffer (Y, V,
// U planes, the layout of a locked Direct3D surface), the display formats are
// CS_RGB32 (XRGB32) or CS_RGB24 pictures converted by ZRImageLib. The drawing
// context handed to ZRPlayerVideoRenderCallback hooks is a ZRImage* view of
// the surface drawn on.
//
// State is process-wide and guarded by one lock: any thread may script or
// read it while a renderer draws.
#ifndef ZRPLAYERVIDEORENDERLIB_ZRVIDEOMEMORYDISPLAY_H
#define ZRPLAYERVIDEORENDERLIB_ZRVIDEOMEMORYDISPLAY_H

#include <cstdint>
#include <vector>

#include "ZRImage.h"
#include "ZRPlayerVideoRenderLibExport.h"
#include "ZRRectF.h"

namespace ZRVideoDisplay {
struct CanvasAccess;
}

// A window of the in-memory back end. Registered while it lives; its pixels
// start black.
class ZRPLAYERVIDEORENDERLIB_API ZRVideoCanvas {
 public:
  ZRVideoCanvas(long screenX, long screenY, int width, int height);
  ~ZRVideoCanvas();
  ZRVideoCanvas(const ZRVideoCanvas&) = delete;
  ZRVideoCanvas& operator=(const ZRVideoCanvas&) = delete;

  // The window handle to give the renderer.
  void* Handle() { return this; }
  // Moves and resizes the client area (its pixels become black).
  void Place(long screenX, long screenY, int width, int height);
  // A CS_RGB24 copy of the client area; 1 on success.
  int Read(ZRImage* out) const;
  // How many presents reached this window.
  int PresentCount() const;
  void Clear();

  struct State;  // defined by the back end

 private:
  friend struct ZRVideoDisplay::CanvasAccess;
  State* m_pState;
};

class ZRPLAYERVIDEORENDERLIB_API ZRVideoMemoryDisplay {
 public:
  enum { ADAPTER_NUM = 16 };
  // Surface formats in the logs, numbered as Direct3D 9 numbers them.
  static constexpr uint32_t FMT_RGB24 = 20;
  static constexpr uint32_t FMT_XRGB32 = 22;
  static constexpr uint32_t FMT_YV12 = 0x32315659;
  static constexpr uint32_t FMT_YUY2 = 0x32595559;

  // One rectangle copy (StretchRect).
  struct Stretch {
    int adapter;
    uint32_t srcFormat;
    uint32_t dstFormat;
    int toBackBuffer;  // 1 onto the back buffer, 0 between offscreen surfaces
    CRect srcRect;
    CRect dstRect;
    int linear;  // 1 linear filter, 0 none
  };
  // One present of a back-buffer rectangle into a window.
  struct Present {
    int adapter;
    void* window;
    CRect srcRect;  // back-buffer coordinates
    CRect dstRect;  // client coordinates
  };

  // Monitors in screen coordinates, one adapter each (at most 16), all with
  // one display format (ZRImage::CS_RGB32 or CS_RGB24). Takes effect for
  // devices and walls made afterwards. The default is one 1920x1080 monitor
  // at (0, 0), CS_RGB32.
  static void SetMonitors(const CRect* rects, int count, int displayCs);
  // While set, the adapter's device reports itself lost and its copies onto
  // the back buffer and presents fail with the device-lost result.
  static void SetDeviceLost(int adapter, int lost);
  // While set, device creation fails (a machine without a usable device).
  static void SetFailDeviceCreation(int fail);
  // Restores the default monitors, clears lost flags, logs and counters.
  static void Reset();
  // Clears the logs and counters only.
  static void ClearLog();

  static std::vector<Stretch> Stretches();
  static std::vector<Present> Presents();
  static int DevicesCreated();
  static int SurfacesCreated();
  // Offscreen surfaces alive on the adapter now.
  static int LiveSurfaces(int adapter);
  // Surface locks (picture uploads) on the adapter.
  static int Locks(int adapter);
};

#endif  // ZRPLAYERVIDEORENDERLIB_ZRVIDEOMEMORYDISPLAY_H
