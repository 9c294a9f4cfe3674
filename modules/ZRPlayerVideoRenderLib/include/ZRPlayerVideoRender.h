// The video renderer: shows decoded pictures in windows.
//
// One renderer belongs to one player and shows the same picture at once in a
// main view (source and destination rectangle, for zoom), a navigation view
// (the whole picture in the whole window) and up to four sub-views (each with
// its own source and destination rectangle). Rectangles are ZRRectF fractions:
// a source of the picture, a destination of the view window's client area.
//
// All renderers of the process share the wall: one device per display adapter
// (at most 16), each with a back buffer the size of its monitor. A picture is
// uploaded to every adapter whose monitor the main window overlaps, and each
// view is drawn on the adapters its window overlaps, piece by piece.
//
// Threads: the decoding side hands pictures over with SetFrame (an exchange,
// no pixel copy); the display timer calls BeginRender and, only when that
// answered 1, EndRender (the view lock is held from one to the other, so
// window and rectangle changes from the window side wait for a whole pass);
// CheckRestore runs periodically outside any pass.
//
// Back ends: a window handle is an X11 window id (what a Qt widget's winId()
// gives) for the SDL2 back end, or a ZRVideoCanvas* for the in-memory back end
// (ZRVideoMemoryDisplay.h). The wall picks the back end from the window given
// to ZRPlayerVideoRenderDX92DInitWall, unless ZR_VIDEO_BACKEND=memory|sdl says
// otherwise; a process without a display falls back to memory and says so
// once on stderr. The SDL2 back end takes the whole X screen as one adapter
// (the X server composes its monitors) and draws with SDL's GPU renderer
// where one exists, its software renderer otherwise.
#ifndef ZRPLAYERVIDEORENDERLIB_ZRPLAYERVIDEORENDER_H
#define ZRPLAYERVIDEORENDERLIB_ZRPLAYERVIDEORENDER_H

#include <atomic>

#include "ZRLock.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerMediaDecoded.h"
#include "ZRPlayerVideoRenderLibExport.h"
#include "ZRRectF.h"

// A window handle (an X11 window id or a ZRVideoCanvas*).
using ZRVideoWindow = void*;

namespace ZRVideoDisplay {
class Surface;
}
class ZRVideoWall;

// Drawing hooks: the host draws its own graphics over the picture and the
// views. The device context is back-end specific: the in-memory back end
// hands a ZRImage* view of the surface (CS_RGB32 or CS_RGB24, the monitor's
// display format); the SDL2 back end hands null.
class ZRPLAYERVIDEORENDERLIB_API ZRPlayerVideoRenderCallback {
 public:
  ZRPlayerVideoRenderCallback() = default;
  ZRPlayerVideoRenderCallback(const ZRPlayerVideoRenderCallback&) = default;
  ZRPlayerVideoRenderCallback& operator=(const ZRPlayerVideoRenderCallback&) = default;
  virtual ~ZRPlayerVideoRenderCallback() = default;

  // On an adapter's copy of the picture after each upload; rect is
  // (0, 0, picture width, picture height).
  virtual void DrawOnImage(void* dc, ZRPlayerMedia::DecodedVideoFrame* frame, const CRect& rect,
                           void* data) = 0;
  // On the back buffer after the main view was drawn there; rect is the main
  // window's client area in back-buffer coordinates.
  virtual void DrawOnView(void* dc, ZRPlayerMedia::DecodedVideoFrame* frame, const CRect& rect,
                          void* data) = 0;
  // The same for the navigation view.
  virtual void DrawOnNavView(void* dc, ZRPlayerMedia::DecodedVideoFrame* frame, const CRect& rect,
                             void* data) = 0;
};

// The renderer base: frame hand-over, windows and rectangles.
class ZRPLAYERVIDEORENDERLIB_API ZRPlayerVideoRenderBase {
 public:
  enum { SUB_VIEW_NUM = 4 };

  ZRPlayerVideoRenderBase();
  virtual ~ZRPlayerVideoRenderBase();
  ZRPlayerVideoRenderBase(const ZRPlayerVideoRenderBase&) = delete;
  ZRPlayerVideoRenderBase& operator=(const ZRPlayerVideoRenderBase&) = delete;

  // Starts a pass; 1 when there is something to present, and then the view
  // lock stays held until EndRender. The base has nothing: 0.
  virtual int BeginRender();
  virtual void EndRender();
  // Window of sub-view 0..3 (null for none); 0 for another index.
  virtual int SetSubViewHwnd(int index, ZRVideoWindow window);
  virtual int SetHwnd(ZRVideoWindow window);
  // Releases what the renderer holds on the devices.
  virtual void ReleaseDeviceResources();
  virtual int Init();

  // Swaps frame into the pending slot (no pixel copy); frame gets the
  // previously pending picture back. 0 for a null frame.
  int SetFrame(ZRPlayerMedia::DecodedVideoFrame* frame);
  int SetNavViewHwnd(ZRVideoWindow window);
  int SetSrcRect(const ZRRectF& rect);
  int SetDstRect(const ZRRectF& rect);
  int SetSubViewSrcRect(int index, const ZRRectF& rect);
  int SetSubViewDstRect(int index, const ZRRectF& rect);
  // A deep copy of the picture on screen; 0 while none has been shown.
  int Snapshot(ZRPlayerMedia::DecodedVideoFrame* frame);
  // From now on every pass uploads and presents, new picture or not.
  int Update();
  int SetCallBack(ZRPlayerVideoRenderCallback* callback, void* data);

 protected:
  // Frame hand-over at the start of a pass: 1 when a new picture became the
  // displayed one.
  int TakeNewFrame();

  std::atomic<int> m_bRedraw{0};  // set from any thread, read by the pass
  int m_bNewFrame = 0;
  ZRVideoWindow m_hWnd = nullptr;
  ZRVideoWindow m_hNavWnd = nullptr;
  ZRVideoWindow m_hSubWnd[SUB_VIEW_NUM] = {};
  ZRRectF m_rcSubSrc[SUB_VIEW_NUM];
  ZRRectF m_rcSubDst[SUB_VIEW_NUM];
  ZRPlayerMedia::DecodedVideoFrame m_frameDisplay;
  ZRPlayerMedia::DecodedVideoFrame m_framePending;
  ZRPlayerVideoRenderCallback* m_pCallback = nullptr;
  void* m_pCallbackData = nullptr;
  ZRLock m_lockView;   // windows, rectangles and the whole render pass
  ZRLock m_lockFrame;  // the pending and displayed frames
  ZRRectF m_rcSrc;
  ZRRectF m_rcDst;
};

// The renderer on the wall's devices.
class ZRPLAYERVIDEORENDERLIB_API ZRPlayerVideoRenderDX92D : public ZRPlayerVideoRenderBase {
 public:
  enum { ADAPTER_NUM = 16 };

  // Registers with the wall.
  ZRPlayerVideoRenderDX92D();
  // Releases the surfaces and leaves the wall's list.
  ~ZRPlayerVideoRenderDX92D() override;

  int BeginRender() override;
  void EndRender() override;
  void ReleaseDeviceResources() override;
  // Called by the wall after a device restore: surfaces come back with the
  // next upload, so there is nothing to do now; 1.
  virtual int RestoreDeviceResources();

 private:
  friend class ZRVideoWall;
  void LockView() { m_lockView.Lock(); }
  void UnlockView() { m_lockView.Unlock(); }
  // Surfaces of adapter i for the displayed picture; 0 when the main window
  // does not reach the adapter or the picture cannot be shown there.
  int PrepareAdapter(int i);
  int UploadAdapter(int i);
  int ConvertAdapter(int i);
  void ReleaseAdapter(int i);
  void PresentAdapter(int i);

  ZRVideoWall* m_pWall;
  ZRVideoDisplay::Surface* m_pPicture[ADAPTER_NUM] = {};  // picture's own format
  ZRVideoDisplay::Surface* m_pDisplay[ADAPTER_NUM] = {};  // adapter's display format
  // Size and colour space the surfaces were made for.
  int m_nSurfaceWidth[ADAPTER_NUM] = {};
  int m_nSurfaceHeight[ADAPTER_NUM] = {};
  int m_nSurfaceCs[ADAPTER_NUM] = {};
};

// Exported functions over an opaque handle (a heap cell holding one renderer
// pointer). Each answers 0 (or null, or does nothing) for a null handle; int
// results are 1 for success.
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderDX92DInitWall(int unused, ZRVideoWindow window);
ZRPLAYERVIDEORENDERLIB_API void ZRPlayerVideoRenderDX92DReleaseWall();
// Repairs a device that was lost and can be reset; 1 when a restore ran.
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderDX92DCheckRestore();

ZRPLAYERVIDEORENDERLIB_API void* ZRPlayerVideoRenderCreate(int unused,
                                                           ZRMedia::SystemHeader* header,
                                                           ZRVideoWindow window);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetFrame(void* handle,
                                                           ZRPlayerMedia::DecodedVideoFrame* frame);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetHwnd(void* handle, ZRVideoWindow window);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetNavViewHwnd(void* handle,
                                                                 ZRVideoWindow window);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetSrcRect(void* handle, const ZRRectF& rect);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetDstRect(void* handle, const ZRRectF& rect);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetSubViewHwnd(void* handle, int index,
                                                                 ZRVideoWindow window);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetSubViewSrcRect(void* handle, int index,
                                                                    const ZRRectF& rect);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetSubViewDstRect(void* handle, int index,
                                                                    const ZRRectF& rect);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSnapshot(void* handle,
                                                           ZRPlayerMedia::DecodedVideoFrame* frame);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderBeginRender(void* handle);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderEndRender(void* handle);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderUpdate(void* handle);
ZRPLAYERVIDEORENDERLIB_API int ZRPlayerVideoRenderSetCallBack(void* handle,
                                                              ZRPlayerVideoRenderCallback* callback,
                                                              void* data);
ZRPLAYERVIDEORENDERLIB_API void ZRPlayerVideoRenderDestroy(void* handle);

#endif  // ZRPLAYERVIDEORENDERLIB_ZRPLAYERVIDEORENDER_H
