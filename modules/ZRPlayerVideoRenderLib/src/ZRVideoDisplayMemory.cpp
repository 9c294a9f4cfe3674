// The in-memory display back end: surfaces are ZRImages, windows are
// ZRVideoCanvas objects, monitors and device loss are scripted.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "ZRVideoDisplay.h"
#include "ZRVideoMemoryDisplay.h"

// Per-canvas data behind the canvas handle: the screen offset that ClientToScreen adds, the RGB24
// client-area pixels that Present draws into, and a count of presents, all read and written under
// the world lock.
struct ZRVideoCanvas::State {
  long screenX = 0;
  long screenY = 0;
  ZRImage pixels;  // CS_RGB24, the client area
  int presents = 0;
};

namespace ZRVideoDisplay {
namespace {

// Sizes the per-adapter arrays below; SetMonitors keeps the monitor list within this count, so an
// adapter index that passes CreateDevice's monitor check also indexes these arrays.
constexpr int kAdapters = ZRVideoMemoryDisplay::ADAPTER_NUM;

// Everything scripted or counted, under one lock.
struct World {
  std::mutex lock;
  std::vector<CRect> monitors;
  int displayCs = ZRImage::CS_RGB32;
  // Nonzero for an adapter makes TestCooperativeLevel, StretchRect and Present on its devices
  // return RESULT_DEVICE_LOST.
  int lost[kAdapters] = {};
  // Nonzero makes every CreateDevice call return null.
  int failCreate = 0;
  // A Window handle is taken as a canvas only if its pointer is in this set, so handles of
  // destroyed canvases are refused rather than dereferenced.
  std::set<const ZRVideoCanvas*> canvases;
  std::vector<ZRVideoMemoryDisplay::Stretch> stretches;
  std::vector<ZRVideoMemoryDisplay::Present> presents;
  int devicesCreated = 0;
  int surfacesCreated = 0;
  // Offscreen surfaces alive per adapter; back-buffer wrappers are not counted, and neither
  // ClearLog nor Reset zeroes it.
  int live[kAdapters] = {};
  // LockRect calls per adapter since the last ClearLog.
  int locks[kAdapters] = {};

  // Starts with the same single 1920x1080 monitor that Reset restores.
  World() { monitors.emplace_back(0, 0, 1920, 1080); }
};

// A function-local static, so the world is built on first use.
World& TheWorld() {
  static World world;
  return world;
}

ZRVideoCanvas::State* CanvasState(Window w);

// Any colour space other than RGB24 reports as XRGB32.
Format FormatOfCs(int cs) { return cs == ZRImage::CS_RGB24 ? FMT_RGB24 : FMT_XRGB32; }

// For YV12 this is the Y plane's one byte per pixel; the chroma planes are sized separately.
int BytesPerPixel(Format f) {
  switch (f) {
    case FMT_RGB24:
      return 3;
    case FMT_XRGB32:
      return 4;
    case FMT_YUY2:
      return 2;
    default:
      return 1;
  }
}

// The pixels of one surface. The pitch is rounded up to 16 bytes, as a
// graphics driver would, so that callers must honour it.
struct Storage {
  int adapter = 0;
  Format format = FMT_UNKNOWN;
  int width = 0;
  int height = 0;
  int pitch = 0;
  bool backBuffer = false;
  std::vector<uint8_t> bytes;

  // Fails on empty or oversized sizes or when memory runs out. Example: YV12 at 100x50 gives pitch
  // 112, 5600 luma bytes and two 56x25 chroma planes of 1400 bytes, 8400 in all.
  bool Allocate(int w, int h, Format f) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return false;
    // Levels do not matter here: ZRImageLib converts every 4:2:0 picture alike.
    if (f == FMT_YV12_FULL_RANGE) f = FMT_YV12;
    width = w;
    height = h;
    format = f;
    // Rounds the row up to a multiple of 16, e.g. RGB24 width 100: 300+15=315, masked to 304.
    pitch = (w * BytesPerPixel(f) + 15) & ~15;
    size_t size = static_cast<size_t>(pitch) * h;
    // Two chroma planes of half the pitch and half the rows each; an odd height drops the last
    // chroma row.
    if (f == FMT_YV12) size += 2 * (static_cast<size_t>(pitch) * (h / 2) / 2);
    try {
      // Zero-fills, so a new surface reads as all-zero bytes; bad_alloc becomes a false return.
      bytes.assign(size, 0);
    } catch (...) {
      return false;
    }
    return true;
  }

  // A ZRImage view of r (rounded to the chroma grid). The YV12 view names
  // its planes Y, U, V (the U plane lies last in memory), the order the
  // ZRImageLib converters read.
  void View(const CRect& r, ZRImage* out) {
    // Unused plane slots stay null with zero stride.
    uint8_t* planes[4] = {};
    int strides[4] = {};
    long left = r.left, top = r.top;
    int cs = ZRImage::CS_RGB32;
    uint8_t* base = bytes.data();
    switch (format) {
      case FMT_YV12: {
        left &= ~1L;
        top &= ~1L;
        cs = ZRImage::CS_YUV420;
        const int cp = pitch / 2;
        // The V plane follows the Y plane directly and U follows V.
        uint8_t* v = base + static_cast<size_t>(pitch) * height;
        uint8_t* u = v + static_cast<size_t>(pitch) * (height / 2) / 2;
        // The chroma offsets halve both coordinates, which is why left and top were made even
        // first.
        planes[0] = base + top * pitch + left;
        planes[1] = u + (top / 2) * cp + left / 2;
        planes[2] = v + (top / 2) * cp + left / 2;
        strides[0] = pitch;
        strides[1] = strides[2] = cp;
        break;
      }
      // YUY2 packs two pixels in four bytes, so only the horizontal start is rounded.
      case FMT_YUY2:
        left &= ~1L;
        cs = ZRImage::CS_YUV422;
        planes[0] = base + top * pitch + left * 2;
        strides[0] = pitch;
        break;
      default:
        cs = format == FMT_RGB24 ? ZRImage::CS_RGB24 : ZRImage::CS_RGB32;
        planes[0] = base + top * pitch + left * BytesPerPixel(format);
        strides[0] = pitch;
        break;
    }
    // The size is measured from the rounded origin, so a rectangle starting at x=3 becomes one
    // starting at 2 and one pixel wider.
    out->SetImage(cs, planes, strides, static_cast<int>(r.right - left),
                  static_cast<int>(r.bottom - top));
  }
};

// Requires a non-empty rectangle lying wholly within a w by h surface; right and bottom may equal
// w and h.
bool InsideOf(const CRect& r, int w, int h) {
  return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left < r.right &&
         r.top < r.bottom;
}

// Scales a packed picture (3 or 4 bytes a pixel) from src onto dst. The
// linear filter samples at pixel centres, so a 1:1 copy stays exact.
void ScalePacked(const ZRImage& src, ZRImage& dst, int bpp, bool linear) {
  // Nearest mode picks source row y*sh/dh and column x*sw/dw, e.g. shrinking 8 rows to 4 takes
  // rows 0, 2, 4, 6.
  const int sw = src.width, sh = src.height, dw = dst.width, dh = dst.height;
  for (int y = 0; y < dh; ++y) {
    uint8_t* d = dst.planes[0] + static_cast<ptrdiff_t>(y) * dst.pitches[0];
    if (!linear) {
      const int sy = static_cast<int>(static_cast<int64_t>(y) * sh / dh);
      const uint8_t* s = src.planes[0] + static_cast<ptrdiff_t>(sy) * src.pitches[0];
      for (int x = 0; x < dw; ++x) {
        const int sx = static_cast<int>(static_cast<int64_t>(x) * sw / dw);
        std::memcpy(d + x * bpp, s + sx * bpp, bpp);
      }
      continue;
    }
    // 16.16 fixed point: source position of the centre of destination pixel.
    int64_t fy = ((2 * static_cast<int64_t>(y) + 1) * sh * 65536) / (2 * dh) - 32768;
    // Upscaling 2 rows to 4: destination row 0 gives a negative position clamped to 0, row 1 gives
    // 16384, a quarter of the way from source row 0 to 1.
    fy = std::clamp<int64_t>(fy, 0, static_cast<int64_t>(sh - 1) * 65536);
    // At the last row y1 stays on it, so the edge is never read past.
    const int y0 = static_cast<int>(fy >> 16), y1 = std::min(y0 + 1, sh - 1);
    const int wy = static_cast<int>(fy & 0xFFFF);
    const uint8_t* r0 = src.planes[0] + static_cast<ptrdiff_t>(y0) * src.pitches[0];
    const uint8_t* r1 = src.planes[0] + static_cast<ptrdiff_t>(y1) * src.pitches[0];
    for (int x = 0; x < dw; ++x) {
      int64_t fx = ((2 * static_cast<int64_t>(x) + 1) * sw * 65536) / (2 * dw) - 32768;
      fx = std::clamp<int64_t>(fx, 0, static_cast<int64_t>(sw - 1) * 65536);
      const int x0 = static_cast<int>(fx >> 16), x1 = std::min(x0 + 1, sw - 1);
      const int wx = static_cast<int>(fx & 0xFFFF);
      for (int c = 0; c < bpp; ++c) {
        // Each sample is weighted by up to 65536 twice, which overflows 32 bits, hence 64-bit
        // sums.
        const int64_t top = r0[x0 * bpp + c] * (65536 - wx) + r0[x1 * bpp + c] * wx;
        const int64_t bottom = r1[x0 * bpp + c] * (65536 - wx) + r1[x1 * bpp + c] * wx;
        // Both weights scale by 2^16, so the sum carries 2^32; adding 2^31 before the shift rounds
        // to nearest.
        const int64_t v = (top * (65536 - wy) + bottom * wy + (int64_t{1} << 31)) >> 32;
        d[x * bpp + c] = static_cast<uint8_t>(v);
      }
    }
  }
}

// Copies (converting and scaling) srcRect of a onto dstRect of b.
bool CopyRect(Storage& a, const CRect& srcRect, Storage& b, const CRect& dstRect, bool linear) {
  // Both views point into the surfaces' own bytes, so conversion writes straight into b.
  ZRImage s, d;
  a.View(srcRect, &s);
  b.View(dstRect, &d);
  // Equal sizes need no scaling: ConvertFrom alone handles any format pair, and 1 means success.
  if (s.width == d.width && s.height == d.height) return d.ConvertFrom(&s) == 1;
  // Scaling runs on packed RGB only, as Direct3D scales only there too.
  if (b.format != FMT_RGB24 && b.format != FMT_XRGB32) return false;
  ZRImage tmp;
  const ZRImage* from = &s;
  // A different source format is first converted at source size into the destination's colour
  // space, so ScalePacked always sees two pictures of the same packed layout.
  if (a.format != b.format) {
    if (!tmp.Create(s.width, s.height, d.colorSpace) || !tmp.ConvertFrom(&s)) return false;
    from = &tmp;
  }
  ScalePacked(*from, d, BytesPerPixel(b.format), linear);
  return true;
}

// Wraps shared Storage; every back-buffer wrapper of a device shares the device's one Storage, so
// pixels written through any of them are what Present reads.
class MemSurface : public Surface {
 public:
  explicit MemSurface(std::shared_ptr<Storage> s) : m_storage(std::move(s)) {}
  // Decrements live only for offscreen surfaces, matching the increment made when one is created.
  ~MemSurface() override {
    if (!m_storage->backBuffer) {
      World& w = TheWorld();
      std::lock_guard<std::mutex> g(w.lock);
      --w.live[m_storage->adapter];
    }
  }
  // Hands out the start of the whole buffer and its padded pitch; writes land in the storage at
  // once, so UnlockRect has nothing to do.
  Result LockRect(uint8_t** bits, int* pitch) override {
    if (bits == nullptr || pitch == nullptr) return RESULT_FAILED;
    {
      World& w = TheWorld();
      std::lock_guard<std::mutex> g(w.lock);
      ++w.locks[m_storage->adapter];
    }
    *bits = m_storage->bytes.data();
    *pitch = m_storage->pitch;
    return RESULT_OK;
  }
  void UnlockRect() override {}
  // The returned pointer is a ZRImage over the whole surface, valid until ReleaseDC or the next
  // GetDC.
  void* GetDC() override {
    m_storage->View(CRect(0, 0, m_storage->width, m_storage->height), &m_dc);
    return &m_dc;
  }
  void ReleaseDC(void*) override { m_dc.Reset(); }

  Storage& storage() { return *m_storage; }

 private:
  std::shared_ptr<Storage> m_storage;
  ZRImage m_dc;
};

class MemDevice : public Device {
 public:
  MemDevice(int adapter, std::shared_ptr<Storage> backBuffer)
      : m_adapter(adapter), m_back(std::move(backBuffer)) {}

  Result TestCooperativeLevel() override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    return w.lost[m_adapter] ? RESULT_DEVICE_LOST : RESULT_OK;
  }
  // A new wrapper on each call, not counted in live or surfacesCreated; the caller deletes it.
  Surface* GetBackBuffer() override { return new (std::nothrow) MemSurface(m_back); }
  // Counters change only once storage and wrapper both exist, so a failed creation leaves them
  // untouched.
  Surface* CreateOffscreenPlainSurface(int width, int height, Format format) override {
    if (format != FMT_YV12 && format != FMT_YV12_FULL_RANGE && format != FMT_YUY2 &&
        format != FMT_RGB24 && format != FMT_XRGB32) {
      return nullptr;
    }
    std::shared_ptr<Storage> s;
    try {
      s = std::make_shared<Storage>();
    } catch (...) {
      return nullptr;
    }
    s->adapter = m_adapter;
    if (!s->Allocate(width, height, format)) return nullptr;
    auto* surface = new (std::nothrow) MemSurface(s);
    if (surface == nullptr) return nullptr;
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    ++w.live[m_adapter];
    ++w.surfacesCreated;
    return surface;
  }
  // Both surfaces must come from this back end; a null rectangle stands for the whole surface.
  Result StretchRect(Surface* src, const CRect* srcRect, Surface* dst, const CRect* dstRect,
                     Filter filter) override {
    if (src == nullptr || dst == nullptr) return RESULT_FAILED;
    Storage& a = static_cast<MemSurface*>(src)->storage();
    Storage& b = static_cast<MemSurface*>(dst)->storage();
    const CRect sr = srcRect ? *srcRect : CRect(0, 0, a.width, a.height);
    const CRect dr = dstRect ? *dstRect : CRect(0, 0, b.width, b.height);
    World& w = TheWorld();
    {
      std::lock_guard<std::mutex> g(w.lock);
      // The lost check comes before logging, so lost calls leave no record, while out-of-bounds
      // calls below are still logged.
      if (w.lost[m_adapter]) return RESULT_DEVICE_LOST;
      try {
        w.stretches.push_back(
            {m_adapter, a.format, b.format, b.backBuffer ? 1 : 0, sr, dr, filter == FILTER_LINEAR});
      } catch (...) {
      }
    }
    if (!InsideOf(sr, a.width, a.height) || !InsideOf(dr, b.width, b.height)) {
      return RESULT_FAILED;
    }
    // The lock is released before copying because CopyRect touches only the surfaces' storage.
    return CopyRect(a, sr, b, dr, filter == FILTER_LINEAR) ? RESULT_OK : RESULT_FAILED;
  }
  // Holds the world lock throughout, since CanvasState and the canvas pixels need it.
  Result Present(const CRect& srcRect, const CRect& dstRect, Window window) override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    if (w.lost[m_adapter]) return RESULT_DEVICE_LOST;
    ZRVideoCanvas::State* c = CanvasState(window);
    if (c == nullptr || !InsideOf(srcRect, m_back->width, m_back->height)) return RESULT_FAILED;
    try {
      w.presents.push_back({m_adapter, window, srcRect, dstRect});
    } catch (...) {
    }
    // The back-buffer part in the canvas's format, then into the client area
    // (clipped to it, scaled when the rectangles differ).
    ZRImage part, rgb;
    m_back->View(srcRect, &part);
    // The back-buffer part is converted to RGB24 at its own size, whatever the back buffer's
    // format.
    if (!rgb.Create(part.width, part.height, ZRImage::CS_RGB24) || !rgb.ConvertFrom(&part)) {
      return RESULT_FAILED;
    }
    // Counted before the empty-rectangle check, so a present with an empty destination still
    // counts.
    ++c->presents;
    const long dw = dstRect.Width(), dh = dstRect.Height();
    if (dw <= 0 || dh <= 0) return RESULT_OK;
    // Rows and columns are clipped to the canvas; source row is (y-top)*height/dh, e.g. top 10, dh
    // 200, 100 source rows: y=110 reads row 50.
    for (long y = std::max(0L, dstRect.top); y < std::min<long>(dstRect.bottom, c->pixels.height);
         ++y) {
      const long sy = (y - dstRect.top) * rgb.height / dh;
      for (long x = std::max(0L, dstRect.left); x < std::min<long>(dstRect.right, c->pixels.width);
           ++x) {
        const long sx = (x - dstRect.left) * rgb.width / dw;
        std::memcpy(c->pixels.planes[0] + y * c->pixels.pitches[0] + 3 * x,
                    rgb.planes[0] + sy * rgb.pitches[0] + 3 * sx, 3);
      }
    }
    return RESULT_OK;
  }

 private:
  int m_adapter;
  std::shared_ptr<Storage> m_back;
};

class MemDisplay : public Display {
 public:
  // One adapter per scripted monitor.
  int GetAdapterCount() override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    return static_cast<int>(w.monitors.size());
  }
  int GetAdapterMonitorRect(int adapter, CRect* rect) override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    if (rect == nullptr || adapter < 0 || adapter >= static_cast<int>(w.monitors.size())) return 0;
    *rect = w.monitors[adapter];
    return 1;
  }
  int GetAdapterDisplayMode(int adapter, DisplayMode* mode) override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    if (mode == nullptr || adapter < 0 || adapter >= static_cast<int>(w.monitors.size())) return 0;
    mode->width = static_cast<int>(w.monitors[adapter].Width());
    mode->height = static_cast<int>(w.monitors[adapter].Height());
    mode->format = FormatOfCs(w.displayCs);
    return 1;
  }
  // The adapter is ignored; the answer depends only on the two formats.
  int CheckDeviceFormatConversion(int, Format src, Format dst) override {
    // Every picture format converts into both display formats.
    return (src == FMT_YV12 || src == FMT_YV12_FULL_RANGE || src == FMT_YUY2 || src == FMT_RGB24 ||
            src == FMT_XRGB32) &&
           (dst == FMT_RGB24 || dst == FMT_XRGB32);
  }
  // The window is ignored; the back buffer gets the requested size and format and is marked so its
  // wrappers skip the live count.
  Device* CreateDevice(int adapter, Window, int width, int height, Format format) override {
    {
      World& w = TheWorld();
      std::lock_guard<std::mutex> g(w.lock);
      // The lock is dropped before allocating and taken again only to count the device.
      if (w.failCreate || adapter < 0 || adapter >= static_cast<int>(w.monitors.size())) {
        return nullptr;
      }
    }
    std::shared_ptr<Storage> back;
    try {
      back = std::make_shared<Storage>();
    } catch (...) {
      return nullptr;
    }
    back->adapter = adapter;
    back->backBuffer = true;
    if (!back->Allocate(width, height, format)) return nullptr;
    auto* d = new (std::nothrow) MemDevice(adapter, back);
    if (d == nullptr) return nullptr;
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    ++w.devicesCreated;
    return d;
  }
  // A canvas's client rectangle is its pixel size at origin zero.
  int GetClientRect(Window window, CRect* rect) override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    ZRVideoCanvas::State* c = CanvasState(window);
    if (c == nullptr || rect == nullptr) return 0;
    *rect = CRect(0, 0, c->pixels.width, c->pixels.height);
    return 1;
  }
  // Adds the canvas's screen offset to the point in place.
  int ClientToScreen(Window window, long* x, long* y) override {
    World& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    ZRVideoCanvas::State* c = CanvasState(window);
    if (c == nullptr || x == nullptr || y == nullptr) return 0;
    *x += c->screenX;
    *y += c->screenY;
    return 1;
  }
};

}  // namespace

// Friend access to the canvas state; the world lock must be held.
struct CanvasAccess {
  // Reads the canvas's private state; only CanvasState calls it, with the world lock held by its
  // callers.
  static ZRVideoCanvas::State* Of(const ZRVideoCanvas* c) { return c->m_pState; }
};

namespace {
// Looks the pointer up in the registered set before any dereference; reads the set unlocked, so
// callers must hold the world lock.
ZRVideoCanvas::State* CanvasState(Window w) {
  auto* c = static_cast<const ZRVideoCanvas*>(w);
  const auto& set = TheWorld().canvases;
  return set.count(c) ? CanvasAccess::Of(c) : nullptr;
}
}  // namespace

// Null when allocation fails.
Display* CreateMemoryDisplay() { return new (std::nothrow) MemDisplay(); }

int IsMemoryWindow(Window window) {
  World& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return w.canvases.count(static_cast<const ZRVideoCanvas*>(window)) ? 1 : 0;
}

}  // namespace ZRVideoDisplay

using ZRVideoDisplay::TheWorld;

// ---------------------------------------------------------------------------
// Canvases

ZRVideoCanvas::ZRVideoCanvas(long screenX, long screenY, int width, int height)
    : m_pState(new (std::nothrow) State()) {
  // Without state the canvas is never registered and every method below returns at once.
  if (m_pState == nullptr) return;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  try {
    // An insert failure leaves the canvas unknown to the display, so presents to it fail.
    w.canvases.insert(this);
  } catch (...) {
  }
  m_pState->screenX = screenX;
  m_pState->screenY = screenY;
  // Sizes below 1 become 1, so the client area is never empty.
  if (m_pState->pixels.Create(std::max(width, 1), std::max(height, 1), ZRImage::CS_RGB24)) {
    m_pState->pixels.FillBlack();
  }
}

// Unregisters under the lock before freeing the state, so no present can reach freed pixels.
ZRVideoCanvas::~ZRVideoCanvas() {
  {
    auto& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    w.canvases.erase(this);
  }
  delete m_pState;
}

// The new client area is black; the present count is kept.
void ZRVideoCanvas::Place(long screenX, long screenY, int width, int height) {
  if (m_pState == nullptr) return;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  m_pState->screenX = screenX;
  m_pState->screenY = screenY;
  m_pState->pixels.Destroy();
  if (m_pState->pixels.Create(std::max(width, 1), std::max(height, 1), ZRImage::CS_RGB24)) {
    m_pState->pixels.FillBlack();
  }
}

// Returns CopyFrom's result.
int ZRVideoCanvas::Read(ZRImage* out) const {
  if (m_pState == nullptr || out == nullptr) return 0;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return out->CopyFrom(&m_pState->pixels);
}

int ZRVideoCanvas::PresentCount() const {
  if (m_pState == nullptr) return 0;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return m_pState->presents;
}

// Blacks out the pixels and zeroes the present count, keeping size and position.
void ZRVideoCanvas::Clear() {
  if (m_pState == nullptr) return;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  m_pState->pixels.FillBlack();
  m_pState->presents = 0;
}

// ---------------------------------------------------------------------------
// Scripting and logs

void ZRVideoMemoryDisplay::SetMonitors(const CRect* rects, int count, int displayCs) {
  // At most ADAPTER_NUM monitors are kept; a null array or count of zero leaves none, so
  // GetAdapterCount returns 0 and CreateDevice fails.
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  w.monitors.clear();
  for (int i = 0; rects != nullptr && i < count && i < ADAPTER_NUM; ++i) {
    try {
      w.monitors.push_back(rects[i]);
    } catch (...) {
    }
  }
  // Any value other than CS_RGB24 becomes CS_RGB32.
  w.displayCs = displayCs == ZRImage::CS_RGB24 ? ZRImage::CS_RGB24 : ZRImage::CS_RGB32;
}

// Out-of-range adapters are ignored; any nonzero value means lost.
void ZRVideoMemoryDisplay::SetDeviceLost(int adapter, int lost) {
  if (adapter < 0 || adapter >= ADAPTER_NUM) return;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  w.lost[adapter] = lost ? 1 : 0;
}

void ZRVideoMemoryDisplay::SetFailDeviceCreation(int fail) {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  w.failCreate = fail ? 1 : 0;
}

// Restores the scripted state, then clears the logs; the lock is released first because ClearLog
// takes it itself and std::mutex is not recursive.
void ZRVideoMemoryDisplay::Reset() {
  {
    auto& w = TheWorld();
    std::lock_guard<std::mutex> g(w.lock);
    w.monitors.assign(1, CRect(0, 0, 1920, 1080));
    w.displayCs = ZRImage::CS_RGB32;
    std::fill(std::begin(w.lost), std::end(w.lost), 0);
    w.failCreate = 0;
  }
  ClearLog();
}

// Live surface counts are left alone, since the surfaces they count still exist.
void ZRVideoMemoryDisplay::ClearLog() {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  w.stretches.clear();
  w.presents.clear();
  w.devicesCreated = 0;
  w.surfacesCreated = 0;
  std::fill(std::begin(w.locks), std::end(w.locks), 0);
}

// Returns a copy, or an empty vector if copying fails.
std::vector<ZRVideoMemoryDisplay::Stretch> ZRVideoMemoryDisplay::Stretches() {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  try {
    return w.stretches;
  } catch (...) {
    return {};
  }
}

std::vector<ZRVideoMemoryDisplay::Present> ZRVideoMemoryDisplay::Presents() {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  try {
    return w.presents;
  } catch (...) {
    return {};
  }
}

int ZRVideoMemoryDisplay::DevicesCreated() {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return w.devicesCreated;
}

int ZRVideoMemoryDisplay::SurfacesCreated() {
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return w.surfacesCreated;
}

// Out-of-range adapters read as 0.
int ZRVideoMemoryDisplay::LiveSurfaces(int adapter) {
  if (adapter < 0 || adapter >= ADAPTER_NUM) return 0;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return w.live[adapter];
}

// Counts LockRect calls since the last ClearLog; out-of-range adapters read as 0.
int ZRVideoMemoryDisplay::Locks(int adapter) {
  if (adapter < 0 || adapter >= ADAPTER_NUM) return 0;
  auto& w = TheWorld();
  std::lock_guard<std::mutex> g(w.lock);
  return w.locks[adapter];
}
