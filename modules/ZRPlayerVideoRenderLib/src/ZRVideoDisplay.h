// The display back end of the video renderer: exactly the operations the
// renderer's logic needs from a graphics device and the window system, in the
// shape of Direct3D 9 (an object listing adapters, one device per adapter
// with a back buffer the size of its monitor, offscreen surfaces, rectangle
// copies and per-window presents).
//
// Two back ends implement it: in memory (ZRVideoDisplayMemory.cpp; surfaces
// are ZRImages, windows are canvases a test registers, monitors and device
// loss are scripted) and SDL2 on X11 (ZRVideoDisplaySDL.cpp; a window is an
// X11 window id). Every call comes from the thread that renders, except the
// adapter queries made while the wall is built.
#ifndef ZRPLAYERVIDEORENDERLIB_ZRVIDEODISPLAY_H
#define ZRPLAYERVIDEORENDERLIB_ZRVIDEODISPLAY_H

#include <cstdint>

#include "ZRPlayerVideoRenderLibExport.h"
#include "ZRRectF.h"

namespace ZRVideoDisplay {

// A window: what the host hands the renderer (an X11 window id or a canvas
// pointer, both carried in a pointer-sized value).
using Window = void*;

// Pixel formats, numbered as Direct3D 9 numbers them.
enum Format : uint32_t {
  FMT_UNKNOWN = 0,
  FMT_RGB24 = 20,         // D3DFMT_R8G8B8: 3 bytes a pixel
  FMT_XRGB32 = 22,        // D3DFMT_X8R8G8B8: 4 bytes a pixel
  FMT_YV12 = 0x32315659,  // 'YV12': Y plane, then V, then U, chroma halved both ways
  FMT_YUY2 = 0x32595559,  // 'YUY2': packed Y0 U Y1 V
  // YV12 with full-range levels (CS_YUV420J). Direct3D 9 has no such format:
  // the in-memory back end takes it as YV12, SDL draws it with the JPEG
  // conversion.
  FMT_YV12_FULL_RANGE = 0x4A323156,
};

enum Result {
  RESULT_OK = 0,
  RESULT_FAILED = 1,
  // The device was lost (D3DERR_DEVICELOST, 0x88760868): nothing is drawn
  // until the wall restores it.
  RESULT_DEVICE_LOST = 2,
};

enum Filter { FILTER_NONE = 0, FILTER_LINEAR = 1 };

struct DisplayMode {
  int width = 0;
  int height = 0;
  Format format = FMT_UNKNOWN;
};

// An offscreen surface or a back buffer. Deleting it releases it.
class Surface {
 public:
  virtual ~Surface() = default;
  // The whole surface for writing: plane 0 at *bits, rows pitchBytes apart;
  // a YV12 surface has its V plane at bits + pitch·height and its U plane
  // (pitch·(height/2))/2 bytes after that, both with rows pitch/2 apart.
  virtual Result LockRect(uint8_t** bits, int* pitchBytes) = 0;
  virtual void UnlockRect() = 0;
  // A drawing context for the host's hooks (back-end specific, see the
  // public header); null when the back end offers none.
  virtual void* GetDC() = 0;
  virtual void ReleaseDC(void* dc) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // RESULT_DEVICE_LOST while the device is lost, else RESULT_OK.
  virtual Result TestCooperativeLevel() = 0;
  // The back buffer (monitor size, display format); the caller deletes the
  // object it gets (the buffer itself lives as long as the device).
  virtual Surface* GetBackBuffer() = 0;
  virtual Surface* CreateOffscreenPlainSurface(int width, int height, Format format) = 0;
  // Copies (and converts and scales) srcRect of src onto dstRect of dst; a
  // null rectangle means the whole surface.
  virtual Result StretchRect(Surface* src, const CRect* srcRect, Surface* dst, const CRect* dstRect,
                             Filter filter) = 0;
  // Shows srcRect of the back buffer in dstRect of the window's client area.
  virtual Result Present(const CRect& srcRect, const CRect& dstRect, Window window) = 0;
};

// The graphics object with its adapters, and the window functions.
class Display {
 public:
  virtual ~Display() = default;
  virtual int GetAdapterCount() = 0;
  // The adapter's monitor in screen coordinates; 0 on failure.
  virtual int GetAdapterMonitorRect(int adapter, CRect* rect) = 0;
  virtual int GetAdapterDisplayMode(int adapter, DisplayMode* mode) = 0;
  // 1 when StretchRect can convert surfaces of src into dst.
  virtual int CheckDeviceFormatConversion(int adapter, Format src, Format dst) = 0;
  // A device with a back buffer of the given size and format; null on
  // failure.
  virtual Device* CreateDevice(int adapter, Window focusWindow, int backBufferWidth,
                               int backBufferHeight, Format backBufferFormat) = 0;
  // The client area: (0, 0, width, height); 0 for an unknown window.
  virtual int GetClientRect(Window window, CRect* rect) = 0;
  // Moves a client-area point into screen coordinates; 0 for an unknown
  // window.
  virtual int ClientToScreen(Window window, long* x, long* y) = 0;
};

// The in-memory back end; never null unless allocation fails.
Display* CreateMemoryDisplay();
// The SDL2 back end on the X server of $DISPLAY; null when no display can be
// opened.
Display* CreateSDLDisplay();
// 1 when window is a canvas of the in-memory back end.
int IsMemoryWindow(Window window);

}  // namespace ZRVideoDisplay

// Counters of the SDL2 back end since the process started: the renderer's
// uploads (surface locks), the whole-picture copies the back end made besides
// them, and presents. Exported for the benchmark.
ZRPLAYERVIDEORENDERLIB_API void ZRVideoDisplaySDLCounters(long long* uploads,
                                                          long long* extraCopies,
                                                          long long* presents);

#endif  // ZRPLAYERVIDEORENDERLIB_ZRVIDEODISPLAY_H
