/*
 * Keeps one process-wide set of display devices, one per adapter up to ADAPTER_NUM, on a back end
 * picked when the wall is built, plus the list of renderers that draw with them. Init, Release,
 * CheckRestore, Register and Unregister all run under m_lock. Renderers read the adapter count
 * without that lock, so m_nAdapters is set only after every record is built and is zeroed before
 * any record is torn down. Release and restore first make each registered renderer give back its
 * surfaces under its view lock, and only then touch the devices.
 */
#include "ZRVideoWall.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using ZRVideoDisplay::RESULT_DEVICE_LOST;

ZRVideoWall& ZRVideoWall::Instance() {
  static ZRVideoWall wall;
  return wall;
}

// The ZR_VIDEO_BACKEND variable decides first. After it, a memory window gets the memory display,
// then SDL is tried, and the memory display is the last fallback.
ZRVideoDisplay::Display* ZRVideoWall::OpenDisplay(ZRVideoWindow window) {
  const char* env = std::getenv("ZR_VIDEO_BACKEND");
  if (env != nullptr && std::strcmp(env, "memory") == 0) {
    return ZRVideoDisplay::CreateMemoryDisplay();
  }
  if (env != nullptr && std::strcmp(env, "sdl") == 0) return ZRVideoDisplay::CreateSDLDisplay();
  if (ZRVideoDisplay::IsMemoryWindow(window)) return ZRVideoDisplay::CreateMemoryDisplay();
  if (ZRVideoDisplay::Display* sdl = ZRVideoDisplay::CreateSDLDisplay()) return sdl;
  // exchange returns 0 only to its first caller, so the notice is printed once per process,
  // however often Init falls back.
  static std::atomic<int> told{0};
  if (told.exchange(1) == 0) {
    std::fprintf(stderr, "ZRPlayerVideoRenderLib: no display, pictures are rendered in memory\n");
  }
  return ZRVideoDisplay::CreateMemoryDisplay();
}

int ZRVideoWall::CreateDevice(DeviceRecord* rec, ZRVideoWindow focus) {
  ZRVideoDisplay::Display* d = m_pDisplay;
  if (!d->GetAdapterMonitorRect(rec->adapter, &rec->monitor) ||
      !d->GetAdapterDisplayMode(rec->adapter, &rec->mode)) {
    return 0;
  }
  // The back buffer covers the whole monitor so every window on it can be
  // drawn there and presented piecewise.
  rec->device = d->CreateDevice(rec->adapter, focus, static_cast<int>(rec->monitor.Width()),
                                static_cast<int>(rec->monitor.Height()), rec->mode.format);
  if (rec->device == nullptr) return 0;
  rec->backBuffer = rec->device->GetBackBuffer();
  if (rec->backBuffer == nullptr) {
    ReleaseDevice(rec);
    return 0;
  }
  // A newly created device starts unmarked, even if its record was marked lost before the restore.
  rec->lost.store(0);
  return 1;
}

void ZRVideoWall::ReleaseDevice(DeviceRecord* rec) {
  delete rec->backBuffer;
  rec->backBuffer = nullptr;
  delete rec->device;
  rec->device = nullptr;
}

int ZRVideoWall::Init(ZRVideoWindow window) {
  ZRAutoLock guard(&m_lock);
  // A wall that is already built is kept as is, so a second Init with another window changes
  // neither the devices nor m_hWnd.
  if (m_pDisplay != nullptr && m_nAdapters.load() > 0) return 1;
  ReleaseLocked();
  m_pDisplay = OpenDisplay(window);
  if (m_pDisplay == nullptr) return 0;
  const int count = std::min<int>(m_pDisplay->GetAdapterCount(), ADAPTER_NUM);
  for (int i = 0; i < count; ++i) {
    auto* rec = new (std::nothrow) DeviceRecord();
    // The slot is stored before the null check, so ReleaseLocked frees the records of adapters
    // 0..i-1 built so far.
    m_pDevices[i] = rec;
    if (rec == nullptr) {
      ReleaseLocked();
      return 0;
    }
    rec->adapter = i;
    if (!CreateDevice(rec, window)) {
      ReleaseLocked();
      return 0;
    }
  }
  if (count <= 0) {
    ReleaseLocked();
    return 0;
  }
  m_hWnd = window;
  // The count is set last, with release order, so a renderer that sees a nonzero count also sees
  // every record filled.
  m_nAdapters.store(count, std::memory_order_release);
  return 1;
}

void ZRVideoWall::ReleaseLocked() {
  // Renderers still alive give their surfaces back first: they belong to the
  // devices about to go.
  for (ZRPlayerVideoRenderDX92D* r : m_renderers) {
    r->LockView();
    r->ReleaseDeviceResources();
    r->UnlockView();
  }
  // The count drops to zero before the records go, so readers of AdapterCount stop indexing them.
  m_nAdapters.store(0, std::memory_order_release);
  for (DeviceRecord*& rec : m_pDevices) {
    if (rec == nullptr) continue;
    ReleaseDevice(rec);
    delete rec;
    rec = nullptr;
  }
  delete m_pDisplay;
  m_pDisplay = nullptr;
  m_hWnd = nullptr;
}

void ZRVideoWall::Release() {
  ZRAutoLock guard(&m_lock);
  ReleaseLocked();
}

int ZRVideoWall::CheckRestore() {
  ZRAutoLock guard(&m_lock);
  const int count = m_nAdapters.load();
  if (m_pDisplay == nullptr || count <= 0) return 0;
  DeviceRecord* found = nullptr;
  // This picks the first record whose device is marked lost but no longer reports device lost, or
  // whose device is missing. If adapter 1 is marked lost and still reports lost, 0 is returned and
  // nothing changes.
  for (int i = 0; i < count && found == nullptr; ++i) {
    DeviceRecord* rec = m_pDevices[i];
    if (rec->device != nullptr && rec->backBuffer != nullptr) {
      if (rec->lost.load() && rec->device->TestCooperativeLevel() != RESULT_DEVICE_LOST) {
        found = rec;
      }
    } else {
      // An earlier restore could not create this device again: retry.
      found = rec;
    }
  }
  if (found == nullptr) return 0;
  found->lost.store(0);
  // Each renderer's view lock is taken before its surfaces go, so a pass on
  // another thread never draws with a released surface.
  for (ZRPlayerVideoRenderDX92D* r : m_renderers) {
    r->LockView();
    r->ReleaseDeviceResources();
  }
  // Every device is recreated, not only the one found. A creation failure leaves that record
  // without a device, so the next CheckRestore picks it again.
  for (int i = 0; i < count; ++i) ReleaseDevice(m_pDevices[i]);
  for (int i = 0; i < count; ++i) {
    DeviceRecord* rec = m_pDevices[i];
    ZRVideoWindow focus = rec->lastWindow.load();
    // The wall's own window is the focus when no main window was ever tested on this adapter.
    CreateDevice(rec, focus != nullptr ? focus : m_hWnd);
  }
  for (ZRPlayerVideoRenderDX92D* r : m_renderers) r->UnlockView();
  for (ZRPlayerVideoRenderDX92D* r : m_renderers) r->Init();
  return 1;
}

void ZRVideoWall::Register(ZRPlayerVideoRenderDX92D* renderer) {
  ZRAutoLock guard(&m_lock);
  try {
    m_renderers.push_back(renderer);
  } catch (...) {
  }
}

void ZRVideoWall::Unregister(ZRPlayerVideoRenderDX92D* renderer) {
  ZRAutoLock guard(&m_lock);
  // Erase-remove drops every copy of this pointer, duplicates included.
  m_renderers.erase(std::remove(m_renderers.begin(), m_renderers.end(), renderer),
                    m_renderers.end());
}
