// The wall: the display back end and one device per adapter, shared by every
// renderer of the process.
#ifndef ZRPLAYERVIDEORENDERLIB_ZRVIDEOWALL_H
#define ZRPLAYERVIDEORENDERLIB_ZRVIDEOWALL_H

#include <atomic>
#include <vector>

#include "ZRLock.h"
#include "ZRPlayerVideoRender.h"
#include "ZRVideoDisplay.h"

class ZRVideoWall {
 public:
  enum { ADAPTER_NUM = 16 };

  struct DeviceRecord {
    int adapter = 0;
    // The last main window tested against this adapter; a restore creates
    // the device again with it as focus window.
    std::atomic<ZRVideoWindow> lastWindow{nullptr};
    CRect monitor;  // screen coordinates
    ZRVideoDisplay::DisplayMode mode;
    // Set by a pass that met the device-lost result, cleared by a restore.
    std::atomic<int> lost{0};
    ZRVideoDisplay::Device* device = nullptr;
    ZRVideoDisplay::Surface* backBuffer = nullptr;
  };

  static ZRVideoWall& Instance();

  int Init(ZRVideoWindow window);
  void Release();
  int CheckRestore();

  void Register(ZRPlayerVideoRenderDX92D* renderer);
  void Unregister(ZRPlayerVideoRenderDX92D* renderer);

  // Read by the renderers without the wall lock: the wall is built before
  // the first renderer draws and released after the last (the restore holds
  // every renderer's view lock while it changes the devices).
  int AdapterCount() const { return m_nAdapters.load(std::memory_order_acquire); }
  DeviceRecord* Record(int i) { return m_pDevices[i]; }
  ZRVideoDisplay::Display* Display() { return m_pDisplay; }

 private:
  ZRVideoWall() = default;
  // Creates the device of rec's adapter; 0 on failure with nothing left.
  int CreateDevice(DeviceRecord* rec, ZRVideoWindow focus);
  static void ReleaseDevice(DeviceRecord* rec);
  void ReleaseLocked();
  // Picks the back end for the wall's window (see ZRPlayerVideoRender.h).
  static ZRVideoDisplay::Display* OpenDisplay(ZRVideoWindow window);

  ZRVideoDisplay::Display* m_pDisplay = nullptr;
  ZRVideoWindow m_hWnd = nullptr;
  std::atomic<int> m_nAdapters{0};
  DeviceRecord* m_pDevices[ADAPTER_NUM] = {};
  ZRLock m_lock;
  std::vector<ZRPlayerVideoRenderDX92D*> m_renderers;
};

#endif  // ZRPLAYERVIDEORENDERLIB_ZRVIDEOWALL_H
