/*
 * Keeps a process-wide list of players and, every 40 ms on its own timer or whenever the host
 * calls ZRPlayerManagerRenderOnTimer in external-drive mode, runs a begin/end render pass over
 * each registered player's video render. Holds a 2 ms display timer alongside. Creation and
 * release of both objects are serialised by g_lifeMutex, and repeated Init calls succeed without
 * change. Add, Remove and count give 0 when no manager exists.
 */
#include "ZRPlayerManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "ZRLock.h"
#include "ZRPlayerBase.h"
#include "ZRPlayerVideoRender.h"
#include "ZRTimer.h"

namespace {

void RenderAll(void* arg);

// lock guards players against the render pass, which runs on the timer's thread.
struct Manager {
  ZRLock lock;
  std::vector<ZRPlayerBase*> players;  // in order of registration
  ZRTimerBase renderTimer;
  int externalDrive = 0;

  ~Manager() {
    // Ticks of the render timer must end before the list and lock go.
    renderTimer.Release();
  }
};

// Creation and release of the two objects are serialised here; players read
// the pointers without this lock.
std::mutex g_lifeMutex;
std::atomic<Manager*> g_manager{nullptr};
std::atomic<ZRTimer*> g_displayTimer{nullptr};

// 40 ms is 25 passes a second.
constexpr unsigned int kRenderPeriodMs = 40;
constexpr unsigned int kDisplayPeriodMs = 2;

// The list lock is held for the whole pass, so Add and Remove wait for it; after Remove returns,
// no later pass reaches that player. EndRender runs only when BeginRender succeeded.
void RenderAll(void* arg) {
  Manager* m = static_cast<Manager*>(arg);
  ZRAutoLock guard(&m->lock);
  for (ZRPlayerBase* p : m->players) {
    void* render = p->GetVideoRender();
    if (render && ZRPlayerVideoRenderBeginRender(render)) ZRPlayerVideoRenderEndRender(render);
  }
}

}  // namespace

int ZRPlayerManagerInit(int externalDrive) {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  // A second Init keeps the first externalDrive setting.
  if (g_manager.load()) return 1;
  Manager* m = new (std::nothrow) Manager();
  if (!m) return 0;
  m->externalDrive = externalDrive;
  g_manager.store(m);
  if (!externalDrive) {
    m->renderTimer.SetCB(&RenderAll, m);
    m->renderTimer.Init(kRenderPeriodMs);
  }
  return 1;
}

int ZRPlayerManagerAdd(ZRPlayerBase* player) {
  Manager* m = g_manager.load();
  if (!m || !player) return 0;
  ZRAutoLock guard(&m->lock);
  try {
    // Duplicates are not checked: a player added twice is rendered twice, and each Remove takes
    // one entry.
    m->players.push_back(player);
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZRPlayerManagerRemove(ZRPlayerBase* player) {
  Manager* m = g_manager.load();
  if (!m) return 0;
  ZRAutoLock guard(&m->lock);
  auto it = std::find(m->players.begin(), m->players.end(), player);
  if (it == m->players.end()) return 0;
  m->players.erase(it);
  return 1;
}

void ZRPlayerManagerRelease() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  // Cleared before delete, so a load from then on sees null.
  Manager* m = g_manager.exchange(nullptr);
  delete m;
}

void ZRPlayerManagerRenderOnTimer() {
  Manager* m = g_manager.load();
  // With the internal timer this does nothing, so the players are never rendered from both
  // sources.
  if (m && m->externalDrive) RenderAll(m);
}

int ZRPlayerManagerGetPlayerCount() {
  Manager* m = g_manager.load();
  if (!m) return 0;
  ZRAutoLock guard(&m->lock);
  return static_cast<int>(m->players.size());
}

int ZRPlayerVideoDisplayTimerInit() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  if (g_displayTimer.load()) return 1;
  ZRTimer* t = new (std::nothrow) ZRTimer();
  if (!t) return 0;
  // A timer that fails Init is deleted and 0 returned; a later call may try again.
  if (!t->Init(kDisplayPeriodMs)) {
    delete t;
    return 0;
  }
  g_displayTimer.store(t);
  return 1;
}

void ZRPlayerVideoDisplayTimerRelease() {
  std::lock_guard<std::mutex> life(g_lifeMutex);
  ZRTimer* t = g_displayTimer.exchange(nullptr);
  if (!t) return;
  // Kill-synchronous: no tick runs once Release returns (the ZRTimer's own
  // destructor would stop it too, before its table goes).
  t->Release();
  delete t;
}

ZRTimer* ZRPlayerVideoDisplayTimerGet() { return g_displayTimer.load(); }
