// The exported interface: handle cells over the player classes, and the Def
// handles that turn Program Stream bytes into a player.
#include "ZRPlayerLib.h"

#include <atomic>
#include <mutex>
#include <new>

#include "ZRFFMpegLib.h"
#include "ZRPlayerAudioRender.h"
#include "ZRPlayerDemuxerPS.h"
#include "ZRPlayerFile.h"
#include "ZRPlayerSplitter.h"
#include "ZRPlayerStream.h"
#include "ZRPlayerVideoRender.h"

namespace {

// A player handle: a heap cell holding the player.
struct PlayerCell {
  ZRPlayerBase* player = nullptr;
};

// Every exported call below goes through here, so a null handle gives a null player and the caller
// returns 0 or null without touching anything.
ZRPlayerBase* PlayerOf(void* handle) {
  return handle ? static_cast<PlayerCell*>(handle)->player : nullptr;
}

// An unknown type gives null, as does a failed allocation (nothrow new), and Create treats both
// alike.
ZRPlayerBase* MakePlayer(int type) {
  switch (type) {
    case ZR_PLAYER_TYPE_FILE:
      return new (std::nothrow) ZRPlayerFile();
    case ZR_PLAYER_TYPE_SEEKER:
      return new (std::nothrow) ZRPlayerSeeker();
    case ZR_PLAYER_TYPE_STREAM_REALTIME:
      return new (std::nothrow) ZRPlayerStreamRealTime();
    case ZR_PLAYER_TYPE_STREAM_FILE:
      return new (std::nothrow) ZRPlayerStreamFile();
    case ZR_PLAYER_TYPE_DIRECT:
      return new (std::nothrow) ZRPlayerDirect();
    default:
      return nullptr;
  }
}

// Release runs while the object is still whole, then it is deleted; null is ignored so the failure
// paths can call it without checking.
void DestroyPlayer(ZRPlayerBase* p) {
  if (!p) return;
  p->Release();
  delete p;
}

// Makes the cell and the player, then opens it; null (everything undone)
// when any step fails.
template <typename Open>
void* Create(int type, void* window, Open open) {
  // Order: cell, player, window, open; whichever step fails undoes the earlier ones, so the caller
  // gets either a cell holding an open player or null with nothing left allocated.
  PlayerCell* cell = new (std::nothrow) PlayerCell();
  if (!cell) return nullptr;
  ZRPlayerBase* p = MakePlayer(type);
  if (!p) {
    delete cell;
    return nullptr;
  }
  // The window is set before open so that whatever open builds already has it.
  p->SetWindow(window);
  if (!open(p)) {
    DestroyPlayer(p);
    delete cell;
    return nullptr;
  }
  // Filled only after open succeeded, so a handed-out cell never holds an unopened player until
  // ZRPlayerDestroy clears it.
  cell->player = p;
  return cell;
}

}  // namespace

// ---------------------------------------------------------------------------
// Library and players.

int ZRPlayerLibInit(unsigned long) {
  // The argument is ignored and the result is always 1.
  ZRFFMpegInit();
  return 1;
}

void ZRPlayerLibRelease() {}

void* ZRPlayerCreateByFileName(int type, const char* name, void* window) {
  // The lambda keeps only the pointer; open runs inside Create, so the name need only live for
  // this call.
  return Create(type, window, [name](ZRPlayerBase* p) { return p->OpenByFileName(name); });
}

void* ZRPlayerCreateBySplitter(int type, ZRPlayerSplitterBase* splitter, void* window) {
  return Create(type, window, [splitter](ZRPlayerBase* p) { return p->OpenBySplitter(splitter); });
}

void* ZRPlayerCreateBySystemHeader(int type, ZRMedia::SystemHeader* header, void* window) {
  return Create(type, window, [header](ZRPlayerBase* p) { return p->OpenBySystemHeader(header); });
}

void ZRPlayerDestroy(void* handle) {
  if (!handle) return;
  PlayerCell* cell = static_cast<PlayerCell*>(handle);
  DestroyPlayer(cell->player);
  cell->player = nullptr;
  delete cell;
}

ZRPlayerBase* ZRPlayerGetPlayer(void* handle) { return PlayerOf(handle); }

int ZRPlayerStart(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->Start() : 0;
}

// Only tells whether the handle has a player: 0 for a live one, 0xFFFFFFFF for null.
unsigned long ZRPlayerGetLastError(void* handle) { return PlayerOf(handle) ? 0 : 0xFFFFFFFFul; }

int ZRPlayerSetHwnd(void* handle, void* window) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  p->SetWindow(window);
  // A player without a render only remembers the window; one with a render also has that render
  // moved to it.
  if (void* r = p->GetVideoRender()) ZRPlayerVideoRenderSetHwnd(r, window);
  return 1;
}

int ZRPlayerSetCallback(void* handle, ZRPlayerCallback* callback, void* user) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  p->SetCallback(callback, user);
  return 1;
}

int ZRPlayerSetStatus(void* handle, int status, int speed) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  p->RequestStatus(status, speed);
  return 1;
}

int ZRPlayerGetStatus(void* handle, int& status, int& speed) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  // These are the requested values, which the player may not have applied yet.
  p->GetRequestedStatus(&status, &speed);
  return 1;
}

int ZRPlayerSetPosition(void* handle, int64_t time, int mode) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->SetPosition(time, mode) : 0;
}

int ZRPlayerGetPosition(void* handle, int64_t& time, int unit) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  return p->GetPosition(&time, unit);
}

int ZRPlayerGetDuration(void* handle, int64_t& time, int unit) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  return p->GetDuration(&time, unit);
}

int ZRPlayerPutData(void* handle, ZRData& data) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->PutData(data.data, static_cast<int>(data.size)) : 0;
}

int ZRPlayerPutZRGFrame(void* handle, ZRData& data) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->PutZRGFrame(data.data, static_cast<int>(data.size)) : 0;
}

int ZRPlayerPutFrameC(void* handle, ZRMedia::FrameC& frame, ZRMedia::SystemHeader* header) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->PutFrameC(&frame, header) : 0;
}

int ZRPlayerPutFrameCContext(void* handle, ZRPlayerMedia::FrameCContext* context) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->PutFrameCContext(context) : 0;
}

int ZRPlayerPutEndOfStream(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->PutEndOfStream() : 0;
}

int ZRPlayerSetBufferSize(void* handle, int bytes) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  p->SetBufferSize(bytes);
  return 1;
}

int ZRPlayerReset(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  if (!p) return 0;
  p->Reset();
  return 1;
}

int ZRPlayerIsStreamEmpty(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->IsStreamEmpty() : 0;
}

int ZRPlayerGetMediaSystemHeader(void* handle, ZRMedia::SystemHeader** out) {
  ZRPlayerBase* p = PlayerOf(handle);
  // A null out pointer is refused like a null handle, and *out is left untouched.
  if (!p || !out) return 0;
  *out = p->GetSystemHeader();
  return 1;
}

void* ZRPlayerGetVideoRender(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->GetVideoRender() : nullptr;
}

void* ZRPlayerGetAudioRender(void* handle) {
  ZRPlayerBase* p = PlayerOf(handle);
  return p ? p->GetAudioRender() : nullptr;
}

int ZRPlayerSnapshot(void* handle, ZRPlayerMedia::DecodedVideoFrame* frame) {
  // A dead handle gives a null render, which is passed on as it is; the render function's result
  // is returned.
  return ZRPlayerVideoRenderSnapshot(ZRPlayerGetVideoRender(handle), frame);
}

int ZRPlayerUpdate(void* handle) {
  // Unlike the wrappers around it, this checks the handle itself and returns 1 whatever the render
  // does.
  if (!PlayerOf(handle)) return 0;
  ZRPlayerVideoRenderUpdate(ZRPlayerGetVideoRender(handle));
  return 1;
}

int ZRPlayerSetVolume(void* handle, int volume) {
  return ZRPlayerAudioRenderSetVolume(ZRPlayerGetAudioRender(handle), volume);
}

int ZRPlayerSetSrcRect(void* handle, const ZRRectF& rect) {
  return ZRPlayerVideoRenderSetSrcRect(ZRPlayerGetVideoRender(handle), rect);
}

int ZRPlayerSetDstRect(void* handle, const ZRRectF& rect) {
  return ZRPlayerVideoRenderSetDstRect(ZRPlayerGetVideoRender(handle), rect);
}

int ZRPlayerSetSubViewHwnd(void* handle, int index, void* window) {
  return ZRPlayerVideoRenderSetSubViewHwnd(ZRPlayerGetVideoRender(handle), index, window);
}

int ZRPlayerSetSubViewSrcRect(void* handle, int index, const ZRRectF& rect) {
  return ZRPlayerVideoRenderSetSubViewSrcRect(ZRPlayerGetVideoRender(handle), index, rect);
}

int ZRPlayerSetSubViewDstRect(void* handle, int index, const ZRRectF& rect) {
  return ZRPlayerVideoRenderSetSubViewDstRect(ZRPlayerGetVideoRender(handle), index, rect);
}

int ZRPlayerSetNavViewHwnd(void* handle, void* window) {
  return ZRPlayerVideoRenderSetNavViewHwnd(ZRPlayerGetVideoRender(handle), window);
}

// ---------------------------------------------------------------------------
// Def interface.

namespace {

// One Def handle: Program Stream bytes go into the demultiplexer, and its completed frames go to a
// player made at the first frame from the headers known so far. Type, window, buffer size and
// callback are kept here until that player exists.
struct DefHandle {
  // Atomic because DefPlayer and the control calls read it without holding feed.
  std::atomic<void*> player{nullptr};  // player handle, null until the first frame
  // Made by the first feed, under feed.
  ZRPlayerDemuxerPS* demuxer = nullptr;
  int type = 0;
  void* window = nullptr;
  int bufferSize = 0;
  ZRMedia::SystemHeader header;  // the stream's headers as the demultiplexer knows them
  // Times handed out are relative to this; for example, a first frame at 1000 and a later one at
  // 4600 report 3600.
  int64_t firstTime = -1;
  ZRPlayerCallback* callback = nullptr;
  void* callbackUser = nullptr;
  // Held by the calls that feed (and while the callback is set);
  // ZRPlayerDefDestroy waits for it.
  std::mutex feed;
  // Set once, by ZRPlayerDefDestroy; feeds test it both before and after taking feed.
  std::atomic<int> closing{0};
};

// The demultiplexer's current headers into the handle's header.
void TakeHeaders(DefHandle* d) {
  // ResetAll first, so a header the demultiplexer no longer reports is not kept; the masks mark
  // only the headers copied.
  d->header.ResetAll();
  if (ZRMedia::AudioHeader* a = d->demuxer->GetAudioHeader()) {
    d->header.audioHeader.CopyHeaderFrom(a);
    d->header.SetMaskAudioHeader();
  }
  if (ZRMedia::VideoHeader* v = d->demuxer->GetVideoHeader()) {
    d->header.videoHeader.CopyHeaderFrom(v);
    d->header.SetMaskVideoHeader();
  }
}

// The handle is published only after the callback, buffer size, play at speed 1 and Start are
// applied, so no lock-free reader sees a player that is half set up. On failure player stays null.
ZRPlayerBase* CreateDefPlayer(DefHandle* d) {
  TakeHeaders(d);
  void* handle = ZRPlayerCreateBySystemHeader(d->type, &d->header, d->window);
  if (!handle) return nullptr;
  ZRPlayerBase* p = PlayerOf(handle);
  if (d->callback) p->SetCallback(d->callback, d->callbackUser);
  p->SetBufferSize(d->bufferSize);
  p->RequestStatus(ZR_PLAYER_STATUS_PLAY, 1);
  p->Start();
  // The release store pairs with the acquire loads in DefPlayer and TakeFrames.
  d->player.store(handle, std::memory_order_release);
  return p;
}

// Hands out the frames the demultiplexer completed; with play, each goes to
// the player (created at the first one). 0 when the handle is closing or
// the player stopped.
int TakeFrames(DefHandle* d, int64_t* time, bool play) {
  ZRMedia::FrameC f;
  while (d->demuxer->GetFrame(&f)) {
    if (time) {
      // The first frame seen fixes firstTime; *time ends as the last frame's relative time.
      if (d->firstTime == -1) d->firstTime = f.time;
      *time = f.time - d->firstTime;
    }
    // Without play (GetPSPTS), frames are taken and dropped; only their times are reported.
    if (!play) continue;
    // Checked between frames, so a destroy stops a long batch early.
    if (d->closing.load(std::memory_order_acquire)) return 0;
    ZRPlayerBase* p = PlayerOf(d->player.load(std::memory_order_acquire));
    ZRMedia::SystemHeader* header = nullptr;
    if (!p) {
      p = CreateDefPlayer(d);
      // Because player stays null, the next frame tries to create it again.
      if (!p) continue;  // this frame is lost
    } else if (f.type == ZRMedia::FRAME_I) {
      // Key frames carry the stream's headers, so a stream whose video
      // header was not known yet when the player was made (audio came
      // first), or that changes its picture size, is decoded right.
      TakeHeaders(d);
    }
    if (f.type == ZRMedia::FRAME_I) header = &d->header;
    // A frame the player refuses ends the batch with 0.
    if (!p->PutFrameC(&f, header)) return 0;
  }
  return 1;
}

DefHandle* DefOf(void* def) { return static_cast<DefHandle*>(def); }

// The player of a Def handle, null before the first frame.
ZRPlayerBase* DefPlayer(void* def) {
  return def ? PlayerOf(DefOf(def)->player.load(std::memory_order_acquire)) : nullptr;
}

// Shared by PutPSData and GetPSPTS. Closing is tested once before the lock as a fast exit and
// again after it, because destroy may have begun while this call waited. Null data or length ≤ 0
// feeds nothing but still takes completed frames.
int DefFeed(void* def, const unsigned char* data, int length, int64_t* time, bool play) {
  DefHandle* d = DefOf(def);
  if (!d || d->closing.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> feeding(d->feed);
  if (d->closing.load(std::memory_order_acquire)) return 0;
  if (!d->demuxer) {
    d->demuxer = new (std::nothrow) ZRPlayerDemuxerPS();
    if (!d->demuxer) return 0;
  }
  if (data && length > 0) d->demuxer->PutData(data, length);
  return TakeFrames(d, time, play);
}

// Before the first frame there is no player, so these requests return 0 and are not remembered.
int DefRequest(void* def, int status, int speed) {
  ZRPlayerBase* p = DefPlayer(def);
  if (!p) return 0;
  p->RequestStatus(status, speed);
  return 1;
}

}  // namespace

extern "C" {

int ZRPlayerDefLibInit(void* window) {
  ZRFFMpegInit();
  // Wall render index 0 on the given window; the manager gets its own render timer (externalDrive
  // 0). Always returns 1.
  ZRPlayerVideoRenderDX92DInitWall(0, window);
  ZRPlayerManagerInit(0);
  ZRPlayerVideoDisplayTimerInit();
  return 1;
}

void ZRPlayerDefLibRelease() {
  // The manager goes first, and its destructor stops its render timer; the display timer and the
  // wall follow.
  ZRPlayerManagerRelease();
  ZRPlayerVideoDisplayTimerRelease();
  ZRPlayerVideoRenderDX92DReleaseWall();
}

void* ZRPlayerDefCreate(const ZRPlayerDefCreateParam* param) {
  DefHandle* d = new (std::nothrow) DefHandle();
  if (!d) return nullptr;
  // A null param leaves type 0, no window and buffer size 0. Nothing else is made until the first
  // feed.
  if (param) {
    d->type = param->type;
    d->window = param->window;
    d->bufferSize = param->bufferSize;
  }
  return d;
}

int ZRPlayerDefPutPSData(void* def, const unsigned char* data, int length, int64_t* time) {
  return DefFeed(def, data, length, time, true);
}

int ZRPlayerDefGetPSPTS(void* def, const unsigned char* data, int length, int64_t* time) {
  return DefFeed(def, data, length, time, false);
}

int ZRPlayerDefPutEndOfStream(void* def) {
  DefHandle* d = DefOf(def);
  if (!d || d->closing.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> feeding(d->feed);
  // Nothing was ever fed, so nothing is pending; this counts as success.
  if (!d->demuxer) return 1;
  // What only the end completes: the last pack, packet and picture.
  d->demuxer->PutEndOfStream();
  // If the player refuses a frame, 0 is returned and the player is not told that the stream ended.
  if (!TakeFrames(d, nullptr, true)) return 0;
  ZRPlayerBase* p = PlayerOf(d->player.load(std::memory_order_acquire));
  // Then the pictures the decoder still holds.
  if (p) p->PutEndOfStream();
  return 1;
}

int ZRPlayerDefPlay(void* def) { return DefRequest(def, ZR_PLAYER_STATUS_PLAY, 1); }
int ZRPlayerDefPause(void* def) { return DefRequest(def, ZR_PLAYER_STATUS_PAUSE, 1); }
int ZRPlayerDefFast(void* def, int speed) { return DefRequest(def, ZR_PLAYER_STATUS_FAST, speed); }
int ZRPlayerDefSlow(void* def, int speed) { return DefRequest(def, ZR_PLAYER_STATUS_SLOW, speed); }

int ZRPlayerDefSetAudioVolume(void* def) {
  ZRPlayerBase* p = DefPlayer(def);
  if (!p) return 0;
  p->Reset();
  return 1;
}

int ZRPlayerDefSetCallback(void* def, ZRPlayerCallback* callback, void* user) {
  DefHandle* d = DefOf(def);
  if (!d) return 0;
  // Taking feed keeps the callback from changing while CreateDefPlayer reads it. A player that
  // already exists gets it at once.
  std::lock_guard<std::mutex> feeding(d->feed);
  d->callback = callback;
  d->callbackUser = user;
  if (ZRPlayerBase* p = DefPlayer(def)) p->SetCallback(callback, user);
  return 1;
}

void* ZRPlayerDefGetPlayer(void* def) {
  // Returns the player cell, usable with the ZRPlayer calls, not the ZRPlayerBase; null before the
  // first frame.
  return def ? DefOf(def)->player.load(std::memory_order_acquire) : nullptr;
}

void ZRPlayerDefReset() {}

void ZRPlayerDefDestroy(void* def) {
  DefHandle* d = DefOf(def);
  if (!d) return;
  // Set first so that feeds arriving now refuse. A stream player then aborts its waits, so a feed
  // blocked on a full ring returns and lets go of feed. Only then are the player and demultiplexer
  // destroyed under feed, and the handle is freed after that.
  d->closing.store(1, std::memory_order_release);
  // A feed waiting for room in the player's ring gives up...
  if (auto* s = dynamic_cast<ZRPlayerStreamBase*>(DefPlayer(def))) s->AbortWaits();
  {
    // ...and returns before anything goes.
    std::lock_guard<std::mutex> feeding(d->feed);
    // exchange leaves player null, so a DefPlayer that reads it afterwards gets null.
    ZRPlayerDestroy(d->player.exchange(nullptr));
    delete d->demuxer;
    d->demuxer = nullptr;
  }
  delete d;
}

}  // extern "C"
