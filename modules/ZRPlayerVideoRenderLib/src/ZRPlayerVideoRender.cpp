/*
 * Draws decoded frames across a wall of monitors, one adapter each, through the ZRVideoDisplay
 * device interface. SetFrame leaves a frame pending under the frame lock. BeginRender moves it
 * into m_frameDisplay and, for each adapter, keeps a picture surface and a display-format surface
 * sized to the frame. It uploads the frame, converts it in tiles and runs the DrawOnImage hook,
 * then keeps the view lock held. EndRender copies the nav, main and sub views onto each back
 * buffer, giving each monitor only its share of the picture, presents them and releases the lock.
 * The exported functions wrap a renderer in a heap cell used as an opaque handle.
 */
#include "ZRPlayerVideoRender.h"

#include <algorithm>
#include <new>

#include "ZRVideoDisplay.h"
#include "ZRVideoWall.h"

using ZRVideoDisplay::Format;
using ZRVideoDisplay::Result;

namespace {

// Larger pictures are converted into the display format in tiles of at most
// this many pixels a side (the last row and column of tiles shorter).
constexpr int kTilePixels = 960;

// The surface format that holds a picture of colour space cs; FMT_UNKNOWN
// for the spaces that cannot be shown (CS_YUV444, CS_RGB, CS_GRAY).
Format SurfaceFormatOf(int cs) {
  switch (cs) {
    case ZRMedia::CS_YUV420:
      return ZRVideoDisplay::FMT_YV12;
    case ZRMedia::CS_YUV420J:
      return ZRVideoDisplay::FMT_YV12_FULL_RANGE;
    case ZRMedia::CS_YUV422:
      return ZRVideoDisplay::FMT_YUY2;
    case ZRMedia::CS_RGB24:
      return ZRVideoDisplay::FMT_RGB24;
    case ZRMedia::CS_RGB32:
      return ZRVideoDisplay::FMT_XRGB32;
    default:
      return ZRVideoDisplay::FMT_UNKNOWN;
  }
}

bool IntersectRect(const CRect& a, const CRect& b, CRect* out) {
  CRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom));
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = CRect();
    return false;
  }
  *out = r;
  return true;
}

CRect Offset(const CRect& r, long dx, long dy) {
  return CRect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

bool IsEmpty(const CRect& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

// ---------------------------------------------------------------------------
// ZRPlayerVideoRenderBase

ZRPlayerVideoRenderBase::ZRPlayerVideoRenderBase() {
  // Both start as Full(), the same rectangle the nav view always uses.
  m_rcSrc.Full();
  m_rcDst.Full();
}

ZRPlayerVideoRenderBase::~ZRPlayerVideoRenderBase() = default;

int ZRPlayerVideoRenderBase::BeginRender() { return 0; }

void ZRPlayerVideoRenderBase::EndRender() {}

int ZRPlayerVideoRenderBase::SetSubViewHwnd(int index, ZRVideoWindow window) {
  // An out-of-range index changes nothing and returns 0; the setters for sub-view rectangles keep
  // the same rule.
  if (index < 0 || index >= SUB_VIEW_NUM) return 0;
  ZRAutoLock guard(&m_lockView);
  m_hSubWnd[index] = window;
  return 1;
}

int ZRPlayerVideoRenderBase::SetHwnd(ZRVideoWindow window) {
  ZRAutoLock guard(&m_lockView);
  m_hWnd = window;
  return 1;
}

void ZRPlayerVideoRenderBase::ReleaseDeviceResources() {}

int ZRPlayerVideoRenderBase::Init() { return 1; }

// m_bNewFrame is a flag, not a count: two SetFrame calls before the next render leave one pending
// frame for TakeNewFrame to move.
int ZRPlayerVideoRenderBase::SetFrame(ZRPlayerMedia::DecodedVideoFrame* frame) {
  if (frame == nullptr) return 0;
  ZRAutoLock guard(&m_lockFrame);
  m_framePending.Exchange(frame);
  m_bNewFrame = 1;
  return 1;
}

// Called by BeginRender; returns 0 when no frame arrived since the last take, leaving
// m_frameDisplay as it was.
int ZRPlayerVideoRenderBase::TakeNewFrame() {
  ZRAutoLock guard(&m_lockFrame);
  if (!m_bNewFrame) return 0;
  m_frameDisplay.Exchange(&m_framePending);
  m_bNewFrame = 0;
  return 1;
}

int ZRPlayerVideoRenderBase::SetNavViewHwnd(ZRVideoWindow window) {
  ZRAutoLock guard(&m_lockView);
  m_hNavWnd = window;
  return 1;
}

int ZRPlayerVideoRenderBase::SetSrcRect(const ZRRectF& rect) {
  ZRAutoLock guard(&m_lockView);
  m_rcSrc = rect;
  return 1;
}

int ZRPlayerVideoRenderBase::SetDstRect(const ZRRectF& rect) {
  ZRAutoLock guard(&m_lockView);
  m_rcDst = rect;
  return 1;
}

int ZRPlayerVideoRenderBase::SetSubViewSrcRect(int index, const ZRRectF& rect) {
  if (index < 0 || index >= SUB_VIEW_NUM) return 0;
  ZRAutoLock guard(&m_lockView);
  m_rcSubSrc[index] = rect;
  return 1;
}

int ZRPlayerVideoRenderBase::SetSubViewDstRect(int index, const ZRRectF& rect) {
  if (index < 0 || index >= SUB_VIEW_NUM) return 0;
  ZRAutoLock guard(&m_lockView);
  m_rcSubDst[index] = rect;
  return 1;
}

int ZRPlayerVideoRenderBase::Snapshot(ZRPlayerMedia::DecodedVideoFrame* frame) {
  if (frame == nullptr) return 0;
  ZRAutoLock guard(&m_lockFrame);
  // 0 until a valid frame has been taken for display.
  if (!m_frameDisplay.image.IsValid()) return 0;
  return frame->CopyFrom(&m_frameDisplay);
}

int ZRPlayerVideoRenderBase::Update() {
  // No lock: BeginRender reads this atomic to redraw the current frame when no new frame arrived.
  m_bRedraw.store(1);
  return 1;
}

int ZRPlayerVideoRenderBase::SetCallBack(ZRPlayerVideoRenderCallback* callback, void* data) {
  ZRAutoLock guard(&m_lockView);
  m_pCallback = callback;
  m_pCallbackData = data;
  return 1;
}

// ---------------------------------------------------------------------------
// ZRPlayerVideoRenderDX92D

ZRPlayerVideoRenderDX92D::ZRPlayerVideoRenderDX92D() : m_pWall(&ZRVideoWall::Instance()) {
  m_pWall->Register(this);
}

ZRPlayerVideoRenderDX92D::~ZRPlayerVideoRenderDX92D() {
  // The renderer leaves the wall first and only then frees its surfaces under the view lock, so it
  // does not free them while a render holds that lock.
  m_pWall->Unregister(this);
  ZRAutoLock guard(&m_lockView);
  ReleaseDeviceResources();
}

// Frees the adapter's surfaces and nulls both slots, so it may run again on an empty slot;
// PrepareAdapter then builds new surfaces.
void ZRPlayerVideoRenderDX92D::ReleaseAdapter(int i) {
  delete m_pPicture[i];
  m_pPicture[i] = nullptr;
  delete m_pDisplay[i];
  m_pDisplay[i] = nullptr;
}

void ZRPlayerVideoRenderDX92D::ReleaseDeviceResources() {
  for (int i = 0; i < ADAPTER_NUM; ++i) ReleaseAdapter(i);
}

int ZRPlayerVideoRenderDX92D::RestoreDeviceResources() { return 1; }

// Returns 1 when both surfaces exist for adapter i and match the frame's width, height and colour
// space. It reuses them when they match and rebuilds them when they do not.
int ZRPlayerVideoRenderDX92D::PrepareAdapter(int i) {
  ZRVideoWall::DeviceRecord* rec = m_pWall->Record(i);
  if (rec == nullptr || rec->device == nullptr || rec->backBuffer == nullptr) return 0;
  ZRVideoDisplay::Display* display = m_pWall->Display();
  CRect client, overlap;
  long x = 0, y = 0;
  rec->lastWindow.store(m_hWnd);
  // Client rect moved to screen: a 0,0,800,600 client at (1900, 100) becomes 1900,100,2700,700 and
  // meets a 0,0,1920,1080 monitor in 1900,100,1920,700.
  if (!display->GetClientRect(m_hWnd, &client) || !display->ClientToScreen(m_hWnd, &x, &y) ||
      !IntersectRect(Offset(client, x, y), rec->monitor, &overlap)) {
    // The main window does not reach this monitor: nothing is uploaded here.
    ReleaseAdapter(i);
    return 0;
  }
  const ZRImage& im = m_frameDisplay.image;
  if (m_pPicture[i] != nullptr &&
      (m_nSurfaceWidth[i] != im.width || m_nSurfaceHeight[i] != im.height ||
       m_nSurfaceCs[i] != im.colorSpace)) {
    // The stream changed size or layout: the old surfaces cannot hold it.
    ReleaseAdapter(i);
  }
  if (m_pPicture[i] != nullptr) return 1;
  const Format format = SurfaceFormatOf(im.colorSpace);
  if (format == ZRVideoDisplay::FMT_UNKNOWN) return 0;
  // A conversion check is needed only when the picture format differs from the monitor's display
  // format.
  if (format != rec->mode.format &&
      !display->CheckDeviceFormatConversion(i, format, rec->mode.format)) {
    return 0;
  }
  // The picture surface holds the frame as decoded; the display surface is the same size in the
  // monitor's format and is the source of every present.
  m_pPicture[i] = rec->device->CreateOffscreenPlainSurface(im.width, im.height, format);
  m_pDisplay[i] = rec->device->CreateOffscreenPlainSurface(im.width, im.height, rec->mode.format);
  if (m_pPicture[i] == nullptr || m_pDisplay[i] == nullptr) {
    ReleaseAdapter(i);
    return 0;
  }
  // The size and colour space are recorded only after both surfaces exist, so a failed creation is
  // retried on the next render.
  m_nSurfaceWidth[i] = im.width;
  m_nSurfaceHeight[i] = im.height;
  m_nSurfaceCs[i] = im.colorSpace;
  return 1;
}

// Writes the frame into the locked picture surface through a ZRImage view over its memory; returns
// 1 only when the copy reached the surface.
int ZRPlayerVideoRenderDX92D::UploadAdapter(int i) {
  const ZRImage& im = m_frameDisplay.image;
  uint8_t* bits = nullptr;
  int pitch = 0;
  if (m_pPicture[i]->LockRect(&bits, &pitch) != ZRVideoDisplay::RESULT_OK) return 0;
  uint8_t* planes[4] = {bits, nullptr, nullptr, nullptr};
  int strides[4] = {pitch, 0, 0, 0};
  const bool yuv420 = im.colorSpace == ZRMedia::CS_YUV420 || im.colorSpace == ZRMedia::CS_YUV420J;
  if (yuv420) {
    // For pitch 1920 and height 1080, V starts 2073600 bytes in and U (1920·540)/2 = 518400 bytes
    // after V, each with rows 960 bytes apart.
    planes[1] = bits + static_cast<ptrdiff_t>(pitch) * im.height;
    planes[2] = planes[1] + (static_cast<ptrdiff_t>(pitch) * (im.height / 2)) / 2;
    strides[1] = strides[2] = pitch / 2;
  }
  ZRImage view;
  view.SetImage(im.colorSpace, planes, strides, im.width, im.height);
  // YV12 keeps V before U: the picture's plane 1 (U, as the decoders deliver
  // it) goes to the surface's third plane and plane 2 (V) to its second.
  if (yuv420) view.SwitchUV();
  // The view must still point at the locked bits: otherwise the copy went into memory of the
  // view's own, not into the surface.
  const int ok = view.CopyFrom(&im) && view.planes[0] == bits;
  // Unlocked whatever the copy's outcome, so a failed upload never leaves the surface locked.
  m_pPicture[i]->UnlockRect();
  return ok;
}

int ZRPlayerVideoRenderDX92D::ConvertAdapter(int i) {
  ZRVideoWall::DeviceRecord* rec = m_pWall->Record(i);
  const int w = m_frameDisplay.image.width, h = m_frameDisplay.image.height;
  // Tiles per side, rounded up: width 1920 gives nx = 2 (0–960, 960–1920); height 1080 gives ny =
  // 2 (0–960, 960–1080), four copies. A 640x480 frame makes one copy with null rectangles.
  const int nx = (w + kTilePixels - 1) / kTilePixels;
  const int ny = (h + kTilePixels - 1) / kTilePixels;
  if (nx * ny == 1) {
    if (rec->device->StretchRect(m_pPicture[i], nullptr, m_pDisplay[i], nullptr,
                                 ZRVideoDisplay::FILTER_NONE) != ZRVideoDisplay::RESULT_OK) {
      return 0;
    }
  } else {
    for (int ty = 0; ty < ny; ++ty) {
      for (int tx = 0; tx < nx; ++tx) {
        const CRect tile(tx * kTilePixels, ty * kTilePixels, std::min(w, (tx + 1) * kTilePixels),
                         std::min(h, (ty + 1) * kTilePixels));
        if (rec->device->StretchRect(m_pPicture[i], &tile, m_pDisplay[i], &tile,
                                     ZRVideoDisplay::FILTER_NONE) != ZRVideoDisplay::RESULT_OK) {
          return 0;
        }
      }
    }
  }
  // The hook draws once on the picture-sized display surface, so its marks reach every view and
  // monitor shown from it.
  if (m_pCallback != nullptr) {
    void* dc = m_pDisplay[i]->GetDC();
    m_pCallback->DrawOnImage(dc, &m_frameDisplay, CRect(0, 0, w, h), m_pCallbackData);
    m_pDisplay[i]->ReleaseDC(dc);
  }
  return 1;
}

int ZRPlayerVideoRenderDX92D::BeginRender() {
  // With no adapters the view lock is not taken at all.
  if (m_pWall->AdapterCount() <= 0) return 0;
  m_lockView.Lock();
  if (m_hWnd != nullptr) {
    const int isNew = TakeNewFrame();
    // Work is done only for a valid frame that is new or was asked to be redrawn.
    if (m_frameDisplay.image.IsValid() && (isNew || m_bRedraw.load())) {
      const int count = m_pWall->AdapterCount();
      for (int i = 0; i < count; ++i) {
        // Each adapter fails on its own: one that cannot prepare, upload or convert is skipped,
        // and the result is still 1.
        if (PrepareAdapter(i) && UploadAdapter(i)) ConvertAdapter(i);
      }
      return 1;  // the view lock stays held until EndRender
    }
  }
  m_lockView.Unlock();
  return 0;
}

// Draws every view that has a window on adapter i's monitor. It stops at the first failed copy or
// at a lost device, setting the lost flag when the device reports loss.
void ZRPlayerVideoRenderDX92D::PresentAdapter(int i) {
  ZRVideoWall::DeviceRecord* rec = m_pWall->Record(i);
  if (m_pDisplay[i] == nullptr || rec == nullptr || rec->device == nullptr ||
      rec->backBuffer == nullptr || rec->lost.load()) {
    return;
  }
  ZRVideoDisplay::Display* display = m_pWall->Display();
  enum Kind { NAV, MAIN, SUB };
  struct View {
    Kind kind;
    ZRVideoWindow window;
    ZRRectF src;
    ZRRectF dst;
  };
  ZRRectF full;
  full.Full();
  // Views are drawn in this order: nav (whole picture into whole client area), main, then each sub
  // view; each gets its own copy and present.
  View views[2 + SUB_VIEW_NUM] = {{NAV, m_hNavWnd, full, full}, {MAIN, m_hWnd, m_rcSrc, m_rcDst}};
  for (int k = 0; k < SUB_VIEW_NUM; ++k) {
    views[2 + k] = {SUB, m_hSubWnd[k], m_rcSubSrc[k], m_rcSubDst[k]};
  }
  const int picW = m_frameDisplay.image.width, picH = m_frameDisplay.image.height;
  const CRect& monitor = rec->monitor;
  for (const View& v : views) {
    if (v.window == nullptr) continue;
    CRect client;
    long ox = 0, oy = 0;
    if (!display->GetClientRect(v.window, &client) ||
        !display->ClientToScreen(v.window, &ox, &oy)) {
      continue;
    }
    // The view's relative destination is scaled to the client size and moved into screen
    // coordinates.
    const CRect dst = Offset(v.dst.GetRect(client.Width(), client.Height()), ox, oy);
    CRect visible;
    if (IsEmpty(dst) || !IntersectRect(dst, monitor, &visible)) continue;
    // Only part of the view lies on this monitor: narrow the source to the
    // matching fraction, so each monitor shows its own piece of the picture.
    ZRRectF s = v.src;
    // Example: dst 1800–2200 (W = 400) on a monitor ending at 1920 gives visible 1800–1920, x0 =
    // 0. A full source 0–1 narrows to 0–0.3, the 120/400 share on this monitor.
    if (visible != dst) {
      const double W = static_cast<double>(dst.Width()), H = static_cast<double>(dst.Height());
      const double x0 = static_cast<double>(visible.left - dst.left);
      const double y0 = static_cast<double>(visible.top - dst.top);
      ZRRectF n;
      n.left = v.src.left + x0 / W * v.src.Width();
      n.right = n.left + static_cast<double>(visible.Width()) / W * v.src.Width();
      n.top = v.src.top + y0 / H * v.src.Height();
      n.bottom = n.top + static_cast<double>(visible.Height()) / H * v.src.Height();
      n.Clip();
      s = n;
    }
    const CRect src = s.GetRect(picW, picH);
    if (IsEmpty(src)) continue;
    // The back buffer is the size of its monitor, so screen coordinates are moved to be relative
    // to the monitor's corner.
    const CRect back = Offset(visible, -monitor.left, -monitor.top);
    const Result r = rec->device->StretchRect(m_pDisplay[i], &src, rec->backBuffer, &back,
                                              ZRVideoDisplay::FILTER_LINEAR);
    // Any failed copy ends this adapter's remaining views for this frame.
    if (r != ZRVideoDisplay::RESULT_OK) {
      if (r == ZRVideoDisplay::RESULT_DEVICE_LOST) rec->lost.store(1);
      return;
    }
    // Nav and main hooks get the window's whole client area in back-buffer coordinates, which may
    // reach past this monitor; sub views get no hook.
    if (m_pCallback != nullptr && v.kind != SUB) {
      const CRect area = Offset(client, ox - monitor.left, oy - monitor.top);
      void* dc = rec->backBuffer->GetDC();
      if (v.kind == MAIN) {
        m_pCallback->DrawOnView(dc, &m_frameDisplay, area, m_pCallbackData);
      } else {
        m_pCallback->DrawOnNavView(dc, &m_frameDisplay, area, m_pCallbackData);
      }
      rec->backBuffer->ReleaseDC(dc);
    }
    // The present target is the visible part in the window's client coordinates.
    if (rec->device->Present(back, Offset(visible, -ox, -oy), v.window) ==
        ZRVideoDisplay::RESULT_DEVICE_LOST) {
      rec->lost.store(1);
      return;
    }
  }
}

// Pairs with a BeginRender that returned 1, whose view lock it releases after presenting on every
// adapter.
void ZRPlayerVideoRenderDX92D::EndRender() {
  const int count = m_pWall->AdapterCount();
  for (int i = 0; i < count; ++i) PresentAdapter(i);
  m_lockView.Unlock();
}

// ---------------------------------------------------------------------------
// Exported functions

namespace {

// The handle is a heap cell holding one renderer pointer.
struct Cell {
  // Owned by the cell; ZRPlayerVideoRenderDestroy deletes both.
  ZRPlayerVideoRenderBase* renderer = nullptr;
};

ZRPlayerVideoRenderBase* RendererOf(void* handle) {
  return handle ? static_cast<Cell*>(handle)->renderer : nullptr;
}

}  // namespace

// The first argument is unused.
int ZRPlayerVideoRenderDX92DInitWall(int, ZRVideoWindow window) {
  return ZRVideoWall::Instance().Init(window);
}

void ZRPlayerVideoRenderDX92DReleaseWall() { ZRVideoWall::Instance().Release(); }

int ZRPlayerVideoRenderDX92DCheckRestore() { return ZRVideoWall::Instance().CheckRestore(); }

// Each failure undoes what was already built and returns null: no cell, no renderer, or an Init
// that returned 0.
void* ZRPlayerVideoRenderCreate(int, ZRMedia::SystemHeader*, ZRVideoWindow window) {
  Cell* cell = new (std::nothrow) Cell();
  if (cell == nullptr) return nullptr;
  cell->renderer = new (std::nothrow) ZRPlayerVideoRenderDX92D();
  if (cell->renderer == nullptr) {
    delete cell;
    return nullptr;
  }
  cell->renderer->SetHwnd(window);
  if (!cell->renderer->Init()) {
    delete cell->renderer;
    delete cell;
    return nullptr;
  }
  return cell;
}

int ZRPlayerVideoRenderSetFrame(void* handle, ZRPlayerMedia::DecodedVideoFrame* frame) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetFrame(frame) : 0;
}

int ZRPlayerVideoRenderSetHwnd(void* handle, ZRVideoWindow window) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetHwnd(window) : 0;
}

int ZRPlayerVideoRenderSetNavViewHwnd(void* handle, ZRVideoWindow window) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetNavViewHwnd(window) : 0;
}

int ZRPlayerVideoRenderSetSrcRect(void* handle, const ZRRectF& rect) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetSrcRect(rect) : 0;
}

int ZRPlayerVideoRenderSetDstRect(void* handle, const ZRRectF& rect) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetDstRect(rect) : 0;
}

int ZRPlayerVideoRenderSetSubViewHwnd(void* handle, int index, ZRVideoWindow window) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetSubViewHwnd(index, window) : 0;
}

int ZRPlayerVideoRenderSetSubViewSrcRect(void* handle, int index, const ZRRectF& rect) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetSubViewSrcRect(index, rect) : 0;
}

int ZRPlayerVideoRenderSetSubViewDstRect(void* handle, int index, const ZRRectF& rect) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetSubViewDstRect(index, rect) : 0;
}

int ZRPlayerVideoRenderSnapshot(void* handle, ZRPlayerMedia::DecodedVideoFrame* frame) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->Snapshot(frame) : 0;
}

int ZRPlayerVideoRenderBeginRender(void* handle) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->BeginRender() : 0;
}

// Returns 1 for any non-null handle, since EndRender reports nothing.
int ZRPlayerVideoRenderEndRender(void* handle) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  if (r == nullptr) return 0;
  r->EndRender();
  return 1;
}

int ZRPlayerVideoRenderUpdate(void* handle) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->Update() : 0;
}

int ZRPlayerVideoRenderSetCallBack(void* handle, ZRPlayerVideoRenderCallback* callback,
                                   void* data) {
  ZRPlayerVideoRenderBase* r = RendererOf(handle);
  return r ? r->SetCallBack(callback, data) : 0;
}

void ZRPlayerVideoRenderDestroy(void* handle) {
  auto* cell = static_cast<Cell*>(handle);
  if (cell == nullptr) return;
  if (cell->renderer != nullptr) {
    // The DX92D destructor leaves the wall first, then gives its surfaces back
    // under its view lock (slot 5).
    delete cell->renderer;
  }
  delete cell;
}
