// The SDL2 back end on X11.
//
// A window handle is an X11 window id. Each destination window gets an SDL
// window made from it (SDL_CreateWindowFrom) and a renderer, cached for the
// device's life. The whole X screen is one adapter: the X server composes
// its monitors itself, so a window is never drawn piecewise here.
//
// Surfaces map onto streaming textures: a picture surface is a texture in
// the picture's format (YV12, YUY2, BGR24, XRGB8888), and the conversion to
// the display format and any scaling happen when the renderer draws it (on
// the GPU where the renderer offers it). Pixels are written once: after the
// first present a picture surface locks the texture of the window that shows
// it ("home"), so the renderer's upload writes straight into it. Only when a
// second window shows the same picture are its pixels kept aside once more
// (a shadow copy) for the other windows' textures.
//
// A display surface only records which picture surface it was converted
// from; copies onto the back buffer are recorded too and drawn by Present.
// SDL's render-target-reset and device-reset events mean device lost.
#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ZRVideoDisplay.h"

namespace ZRVideoDisplay {
namespace {

std::atomic<long long> g_uploads{0};      // the renderer's uploads (surface locks)
std::atomic<long long> g_extraCopies{0};  // whole-picture copies made here besides them
std::atomic<long long> g_presents{0};

// X errors about windows that went away (a host closed its widget) must not
// end the process; anything else goes to the handler that was there before.
XErrorHandler g_previousHandler = nullptr;
int IgnoreWindowErrors(::Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch) {
    return 0;
  }
  return g_previousHandler ? g_previousHandler(d, e) : 0;
}

Uint32 SdlFormatOf(Format f) {
  switch (f) {
    case FMT_YV12:
    case FMT_YV12_FULL_RANGE:
      return SDL_PIXELFORMAT_YV12;
    case FMT_YUY2:
      return SDL_PIXELFORMAT_YUY2;
    case FMT_RGB24:
      return SDL_PIXELFORMAT_BGR24;  // bytes B, G, R
    case FMT_XRGB32:
      return SDL_PIXELFORMAT_RGB888;  // bytes B, G, R, X
    default:
      return SDL_PIXELFORMAT_UNKNOWN;
  }
}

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

class SdlDevice;
class SdlSurface;

// One destination window: its SDL window and renderer and a texture per
// picture surface it shows.
struct WindowEntry {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  struct Texture {
    SDL_Texture* texture = nullptr;
    long long generation = -1;
  };
  std::map<long long, Texture> textures;  // by surface id

  ~WindowEntry() {
    for (auto& t : textures) SDL_DestroyTexture(t.second.texture);
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    if (window != nullptr) SDL_DestroyWindow(window);  // the X window stays
  }
};

class SdlSurface : public Surface {
 public:
  // An offscreen surface holds a picture when it is locked and written, or
  // shows the picture of another surface it was converted from.
  enum Kind { OFFSCREEN, BACK_BUFFER };

  SdlSurface(SdlDevice* device, Kind kind, int w, int h, Format f);
  ~SdlSurface() override;

  Result LockRect(uint8_t** bits, int* pitch) override;
  void UnlockRect() override;
  void* GetDC() override { return nullptr; }
  void ReleaseDC(void*) override {}

  // SDL keeps one conversion mode for the process: set it for this surface
  // before its texture is made, written or drawn.
  void SetLevels() const {
    SDL_SetYUVConversionMode(m_format == FMT_YV12_FULL_RANGE ? SDL_YUV_CONVERSION_JPEG
                                                             : SDL_YUV_CONVERSION_BT601);
  }
  bool IsYV12() const { return m_format == FMT_YV12 || m_format == FMT_YV12_FULL_RANGE; }

  // Makes the window's texture show the newest pixels; null on failure.
  SDL_Texture* TextureFor(WindowEntry* entry);
  bool IsHome(const WindowEntry* e) const { return m_home == e; }
  void ForgetHome() {
    m_homeLocked = false;
    m_home = nullptr;
  }

  SdlDevice* m_device;
  Kind m_kind;
  int m_width;
  int m_height;
  Format m_format;
  long long m_id;
  long long m_generation = 0;      // counts uploads
  SdlSurface* m_source = nullptr;  // converted from this surface, or null

  // The surface whose pixels this one shows.
  SdlSurface* Picture() { return m_source != nullptr ? m_source : this; }

 private:
  bool EnsureShadow();
  bool UpdateFromShadow(SDL_Texture* t);
  // The locked home texture goes to the GPU; other windows get the pixels
  // from the shadow, which is filled first when they exist.
  void FinishHome(bool othersNeedPixels);

  std::vector<uint8_t> m_shadow;
  int m_shadowPitch = 0;
  long long m_shadowGeneration = -1;
  WindowEntry* m_home = nullptr;
  bool m_homeLocked = false;
  uint8_t* m_lockedBits = nullptr;
  int m_lockedPitch = 0;
};

class SdlDevice : public Device {
 public:
  SdlDevice(::Display* x, int w, int h, Format f) : m_x(x), m_width(w), m_height(h), m_format(f) {}
  ~SdlDevice() override {
    for (SdlSurface* s : m_surfaces) s->ForgetHome();
    m_windows.clear();
  }

  Result TestCooperativeLevel() override {
    return TakeResetEvents() ? RESULT_DEVICE_LOST : RESULT_OK;
  }
  Surface* GetBackBuffer() override {
    return new (std::nothrow)
        SdlSurface(this, SdlSurface::BACK_BUFFER, m_width, m_height, m_format);
  }
  Surface* CreateOffscreenPlainSurface(int w, int h, Format f) override {
    if (SdlFormatOf(f) == SDL_PIXELFORMAT_UNKNOWN || w <= 0 || h <= 0) return nullptr;
    return new (std::nothrow) SdlSurface(this, SdlSurface::OFFSCREEN, w, h, f);
  }
  Result StretchRect(Surface* src, const CRect* srcRect, Surface* dst, const CRect* dstRect,
                     Filter filter) override;
  Result Present(const CRect& srcRect, const CRect& dstRect, Window window) override;

  void Track(SdlSurface* s) {
    try {
      m_surfaces.push_back(s);
    } catch (...) {
    }
  }
  void Untrack(SdlSurface* s) {
    m_surfaces.erase(std::remove(m_surfaces.begin(), m_surfaces.end(), s), m_surfaces.end());
    for (SdlSurface* other : m_surfaces) {
      if (other->m_source == s) other->m_source = nullptr;
    }
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [s](const Pending& p) { return p.surface == s; }),
                    m_pending.end());
    for (auto& w : m_windows) {
      auto it = w.second->textures.find(s->m_id);
      if (it != w.second->textures.end()) {
        SDL_DestroyTexture(it->second.texture);
        w.second->textures.erase(it);
      }
    }
  }
  // How many windows hold a texture of surface id (besides `except`).
  int OtherWindowsShowing(long long id, const WindowEntry* except) const {
    int n = 0;
    for (const auto& w : m_windows) {
      if (w.second.get() != except && w.second->textures.count(id)) ++n;
    }
    return n;
  }

 private:
  // Device-reset events since the last look (SDL posts them when the GPU
  // lost its textures or targets). Pumping also keeps the X events of the
  // windows from piling up.
  bool TakeResetEvents(bool pump = true) {
    if (pump) SDL_PumpEvents();
    SDL_Event ev[8];
    bool lost = false;
    int n;
    while ((n = SDL_PeepEvents(ev, 8, SDL_GETEVENT, SDL_RENDER_TARGETS_RESET,
                               SDL_RENDER_DEVICE_RESET)) > 0) {
      lost = true;
    }
    // Nobody else reads this queue: keep it from growing.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return lost;
  }
  WindowEntry* EntryFor(Window window);
  // Drops the windows the host destroyed.
  void SweepWindows();

  struct Pending {
    SdlSurface* surface;
    CRect src;
    CRect back;
    bool linear;
  };

  ::Display* m_x;
  int m_width;
  int m_height;
  Format m_format;
  int m_presentsSinceSweep = 0;
  std::map<unsigned long, std::unique_ptr<WindowEntry>> m_windows;
  std::vector<Pending> m_pending;
  std::vector<SdlSurface*> m_surfaces;
};

std::atomic<long long> g_nextSurfaceId{1};

SdlSurface::SdlSurface(SdlDevice* device, Kind kind, int w, int h, Format f)
    : m_device(device),
      m_kind(kind),
      m_width(w),
      m_height(h),
      m_format(f),
      m_id(g_nextSurfaceId++) {
  if (m_kind == OFFSCREEN) m_device->Track(this);
}

SdlSurface::~SdlSurface() {
  if (m_kind != OFFSCREEN) return;
  if (m_homeLocked && m_home != nullptr) {
    auto it = m_home->textures.find(m_id);
    if (it != m_home->textures.end()) SDL_UnlockTexture(it->second.texture);
  }
  m_device->Untrack(this);
}

bool SdlSurface::EnsureShadow() {
  if (!m_shadow.empty()) return true;
  // The layout of a locked Direct3D surface: pitch rounded up to 16 bytes.
  m_shadowPitch = (m_width * BytesPerPixel(m_format) + 15) & ~15;
  size_t size = static_cast<size_t>(m_shadowPitch) * m_height;
  if (IsYV12()) size += 2 * (static_cast<size_t>(m_shadowPitch) * (m_height / 2) / 2);
  try {
    m_shadow.assign(size, 0);
  } catch (...) {
    return false;
  }
  return true;
}

Result SdlSurface::LockRect(uint8_t** bits, int* pitch) {
  if (m_kind != OFFSCREEN || bits == nullptr || pitch == nullptr) return RESULT_FAILED;
  if (m_homeLocked) {  // locked again before anything was drawn
    *bits = m_lockedBits;
    *pitch = m_lockedPitch;
    return RESULT_OK;
  }
  // Odd sizes put SDL's chroma planes elsewhere than the surface layout has
  // them; those pictures always go through the shadow.
  const bool evenYuv = !IsYV12() || (m_width % 2 == 0 && m_height % 2 == 0);
  if (m_home != nullptr && evenYuv) {
    auto it = m_home->textures.find(m_id);
    void* p = nullptr;
    int pp = 0;
    if (it != m_home->textures.end() &&
        SDL_LockTexture(it->second.texture, nullptr, &p, &pp) == 0) {
      m_homeLocked = true;
      m_lockedBits = static_cast<uint8_t*>(p);
      m_lockedPitch = pp;
      *bits = m_lockedBits;
      *pitch = pp;
      return RESULT_OK;
    }
  }
  if (!EnsureShadow()) return RESULT_FAILED;
  *bits = m_shadow.data();
  *pitch = m_shadowPitch;
  return RESULT_OK;
}

void SdlSurface::UnlockRect() {
  ++m_generation;
  ++g_uploads;
  if (!m_homeLocked) m_shadowGeneration = m_generation;
}

bool SdlSurface::UpdateFromShadow(SDL_Texture* t) {
  const uint8_t* base = m_shadow.data();
  int r;
  if (IsYV12()) {
    const uint8_t* v = base + static_cast<size_t>(m_shadowPitch) * m_height;
    const uint8_t* u = v + static_cast<size_t>(m_shadowPitch) * (m_height / 2) / 2;
    r = SDL_UpdateYUVTexture(t, nullptr, base, m_shadowPitch, u, m_shadowPitch / 2, v,
                             m_shadowPitch / 2);
  } else {
    r = SDL_UpdateTexture(t, nullptr, base, m_shadowPitch);
  }
  return r == 0;
}

void SdlSurface::FinishHome(bool othersNeedPixels) {
  if (!m_homeLocked) return;
  if (othersNeedPixels && EnsureShadow()) {
    // Copy the locked pixels aside in the surface layout for the others.
    const int rows = IsYV12() ? m_height + 2 * (m_height / 2) : m_height;
    const int rowBytes = m_width * BytesPerPixel(m_format);
    for (int y = 0; y < rows; ++y) {
      const bool chroma = IsYV12() && y >= m_height;
      const int sp = chroma ? m_lockedPitch / 2 : m_lockedPitch;
      const int dp = chroma ? m_shadowPitch / 2 : m_shadowPitch;
      const int n = chroma ? rowBytes / 2 : rowBytes;
      const size_t so = chroma ? static_cast<size_t>(m_lockedPitch) * m_height +
                                     static_cast<size_t>(y - m_height) * sp
                               : static_cast<size_t>(y) * sp;
      const size_t d0 = chroma ? static_cast<size_t>(m_shadowPitch) * m_height +
                                     static_cast<size_t>(y - m_height) * dp
                               : static_cast<size_t>(y) * dp;
      std::memcpy(m_shadow.data() + d0, m_lockedBits + so, n);
    }
    m_shadowGeneration = m_generation;
    ++g_extraCopies;
  }
  auto it = m_home->textures.find(m_id);
  if (it != m_home->textures.end()) {
    SDL_UnlockTexture(it->second.texture);
    it->second.generation = m_generation;
  }
  m_homeLocked = false;
}

SDL_Texture* SdlSurface::TextureFor(WindowEntry* entry) {
  SetLevels();
  auto it = entry->textures.find(m_id);
  if (it == entry->textures.end()) {
    SDL_Texture* t = SDL_CreateTexture(entry->renderer, SdlFormatOf(m_format),
                                       SDL_TEXTUREACCESS_STREAMING, m_width, m_height);
    if (t == nullptr) return nullptr;
    try {
      it = entry->textures.emplace(m_id, WindowEntry::Texture{t, -1}).first;
    } catch (...) {
      SDL_DestroyTexture(t);
      return nullptr;
    }
    if (m_home == nullptr) m_home = entry;
  }
  WindowEntry::Texture& tex = it->second;
  if (tex.generation == m_generation) return tex.texture;
  if (m_homeLocked) {
    // The pixels sit in the home texture, still locked from the upload.
    FinishHome(entry != m_home || m_device->OtherWindowsShowing(m_id, m_home) > 0);
    if (tex.generation == m_generation) return tex.texture;
  }
  if (m_shadowGeneration == m_generation && !m_shadow.empty() && UpdateFromShadow(tex.texture)) {
    tex.generation = m_generation;
    ++g_extraCopies;
  }
  return tex.texture;
}

WindowEntry* SdlDevice::EntryFor(Window window) {
  const auto id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window));
  auto it = m_windows.find(id);
  if (it != m_windows.end()) return it->second.get();
  std::unique_ptr<WindowEntry> e(new (std::nothrow) WindowEntry());
  if (!e) return nullptr;
  e->window = SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  if (e->window == nullptr) return nullptr;
  // A GPU renderer where one exists, SDL's software renderer otherwise.
  e->renderer = SDL_CreateRenderer(e->window, -1, SDL_RENDERER_ACCELERATED);
  if (e->renderer == nullptr)
    e->renderer = SDL_CreateRenderer(e->window, -1, SDL_RENDERER_SOFTWARE);
  if (e->renderer == nullptr) return nullptr;
  try {
    return m_windows.emplace(id, std::move(e)).first->second.get();
  } catch (...) {
    return nullptr;
  }
}

Result SdlDevice::StretchRect(Surface* src, const CRect* srcRect, Surface* dst,
                              const CRect* dstRect, Filter filter) {
  auto* s = static_cast<SdlSurface*>(src);
  auto* d = static_cast<SdlSurface*>(dst);
  if (s == nullptr || d == nullptr) return RESULT_FAILED;
  if (d->m_kind != SdlSurface::BACK_BUFFER) {
    // Conversion into the display format: drawing the picture's texture
    // does it, so the display surface only remembers its source.
    if (s->Picture() != d) d->m_source = s->Picture();
    return RESULT_OK;
  }
  if (TakeResetEvents(false)) return RESULT_DEVICE_LOST;
  SdlSurface* picture = s->Picture();
  if (srcRect == nullptr || dstRect == nullptr) return RESULT_FAILED;
  try {
    m_pending.push_back({picture, *srcRect, *dstRect, filter == FILTER_LINEAR});
  } catch (...) {
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

Result SdlDevice::Present(const CRect& srcRect, const CRect& dstRect, Window window) {
  std::vector<Pending> pending;
  pending.swap(m_pending);
  if (TakeResetEvents()) return RESULT_DEVICE_LOST;
  WindowEntry* e = EntryFor(window);
  if (e == nullptr) return RESULT_FAILED;
  for (const Pending& p : pending) {
    SDL_Texture* t = p.surface->TextureFor(e);
    p.surface->SetLevels();
    if (t == nullptr) continue;
    // A copy without scaling is exact either way, and the linear filter
    // doubles the cost of drawing on a software rasteriser.
    const bool scaled = p.src.Width() != p.back.Width() || p.src.Height() != p.back.Height();
    const SDL_ScaleMode mode = p.linear && scaled ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    SDL_ScaleMode now;
    if (SDL_GetTextureScaleMode(t, &now) != 0 || now != mode) SDL_SetTextureScaleMode(t, mode);
    const SDL_Rect from{static_cast<int>(p.src.left), static_cast<int>(p.src.top),
                        static_cast<int>(p.src.Width()), static_cast<int>(p.src.Height())};
    // Back-buffer coordinates into the window's client coordinates.
    const SDL_Rect to{static_cast<int>(p.back.left - srcRect.left + dstRect.left),
                      static_cast<int>(p.back.top - srcRect.top + dstRect.top),
                      static_cast<int>(p.back.Width()), static_cast<int>(p.back.Height())};
    SDL_RenderCopy(e->renderer, t, &from, &to);
  }
  SDL_RenderPresent(e->renderer);
  ++g_presents;
  // Every 10 s at 25 pictures a second.
  if (++m_presentsSinceSweep >= 250) {
    m_presentsSinceSweep = 0;
    SweepWindows();
  }
  if (TakeResetEvents()) return RESULT_DEVICE_LOST;
  return RESULT_OK;
}

void SdlDevice::SweepWindows() {
  for (auto it = m_windows.begin(); it != m_windows.end();) {
    XWindowAttributes a;
    if (XGetWindowAttributes(m_x, static_cast<::Window>(it->first), &a)) {
      ++it;
      continue;
    }
    for (SdlSurface* s : m_surfaces) {
      if (s->IsHome(it->second.get())) s->ForgetHome();
    }
    it = m_windows.erase(it);
  }
}

class SdlDisplay : public Display {
 public:
  explicit SdlDisplay(::Display* x) : m_x(x) {}
  ~SdlDisplay() override {
    XCloseDisplay(m_x);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  int GetAdapterCount() override { return 1; }
  int GetAdapterMonitorRect(int adapter, CRect* rect) override {
    if (adapter != 0 || rect == nullptr) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    Screen* s = DefaultScreenOfDisplay(m_x);
    *rect = CRect(0, 0, WidthOfScreen(s), HeightOfScreen(s));
    return 1;
  }
  int GetAdapterDisplayMode(int adapter, DisplayMode* mode) override {
    CRect r;
    if (mode == nullptr || !GetAdapterMonitorRect(adapter, &r)) return 0;
    mode->width = static_cast<int>(r.Width());
    mode->height = static_cast<int>(r.Height());
    mode->format = FMT_XRGB32;
    return 1;
  }
  int CheckDeviceFormatConversion(int, Format src, Format dst) override {
    return SdlFormatOf(src) != SDL_PIXELFORMAT_UNKNOWN && dst == FMT_XRGB32;
  }
  Device* CreateDevice(int adapter, Window, int w, int h, Format f) override {
    if (adapter != 0) return nullptr;
    return new (std::nothrow) SdlDevice(m_x, w, h, f);
  }
  int GetClientRect(Window window, CRect* rect) override {
    if (rect == nullptr || window == nullptr) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    XWindowAttributes a;
    if (!XGetWindowAttributes(m_x, XidOf(window), &a)) return 0;
    *rect = CRect(0, 0, a.width, a.height);
    return 1;
  }
  int ClientToScreen(Window window, long* x, long* y) override {
    if (window == nullptr || x == nullptr || y == nullptr) return 0;
    std::lock_guard<std::mutex> g(m_lock);
    int rx = 0, ry = 0;
    ::Window child;
    if (!XTranslateCoordinates(m_x, XidOf(window), DefaultRootWindow(m_x), static_cast<int>(*x),
                               static_cast<int>(*y), &rx, &ry, &child)) {
      return 0;
    }
    *x = rx;
    *y = ry;
    return 1;
  }

 private:
  static ::Window XidOf(Window w) { return static_cast<::Window>(reinterpret_cast<uintptr_t>(w)); }

  ::Display* m_x;  // our own connection for window geometry
  std::mutex m_lock;
};

}  // namespace

Display* CreateSDLDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  ::Display* x = XOpenDisplay(nullptr);
  if (x == nullptr) return nullptr;
  static std::once_flag handler;
  std::call_once(handler, [] { g_previousHandler = XSetErrorHandler(&IgnoreWindowErrors); });
  // Pictures are BT.601, as ZRImageLib converts them.
  SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    XCloseDisplay(x);
    return nullptr;
  }
  auto* d = new (std::nothrow) SdlDisplay(x);
  if (d == nullptr) {
    XCloseDisplay(x);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  return d;
}

}  // namespace ZRVideoDisplay

void ZRVideoDisplaySDLCounters(long long* uploads, long long* extraCopies, long long* presents) {
  if (uploads) *uploads = ZRVideoDisplay::g_uploads.load();
  if (extraCopies) *extraCopies = ZRVideoDisplay::g_extraCopies.load();
  if (presents) *presents = ZRVideoDisplay::g_presents.load();
}
