/*
 * Plays a media file by reading frames from a splitter on its own thread, decoding them and
 * passing pictures to the base player's display queues; the file also holds a seeker variant and a
 * direct variant. The host stores status, speed and seek requests under the status lock, and the
 * reading thread applies them at the top of each loop turn. Backward play works in segments
 * between key frames. Pictures up to a segment's limit are collected into a ReverseStore, and one
 * stored picture, latest first, is shown for each picture decoded, after which reading moves to
 * the previous key frame. Repositioning decodes quietly through DecodeUntil and reports only the
 * picture finally shown.
 */
#include "ZRPlayerFile.h"

#include <algorithm>
#include <new>

#include "ZRPThread.h"
#include "ZRPlayerAudioDecoder.h"
#include "ZRPlayerAudioRender.h"
#include "ZRPlayerSplitter.h"
#include "ZRPlayerVideoDecoder.h"
#include "ZRTimer.h"

using ZRPlayerMedia::DecodedVideoFrame;
using ZRPlayerMedia::FrameCContext;

namespace {

// Waiting loops of the player stack poll in steps of 16 ms.
constexpr unsigned int kPollMs = 16;

}  // namespace

// ---------------------------------------------------------------------------
// The backward store.

ZRPlayerFile::ReverseStore::~ReverseStore() {
  // Each frame is owned by whichever of the three lists holds it, so deleting them all frees every
  // slot.
  for (auto* list : {&collected, &ready, &spare}) {
    for (DecodedVideoFrame* p : *list) delete p;
  }
}

// Returns 1 when the picture's pixels were taken into the store and 0 when the store already holds
// REVERSE_SLOT_NUM pictures or no slot can be had; if the push fails after the exchange, the slot
// is deleted along with the pixels it took.
int ZRPlayerFile::ReverseStore::Collect(DecodedVideoFrame* picture) {
  if (Held() >= REVERSE_SLOT_NUM) return 0;  // the segment is longer than the store
  DecodedVideoFrame* slot = nullptr;
  // Spare slots, handed back by EmitBackwardPicture, are reused before a new frame is allocated.
  if (!spare.empty()) {
    slot = spare.back();
    spare.pop_back();
  } else {
    slot = new (std::nothrow) DecodedVideoFrame();
    if (!slot) return 0;
  }
  // The store takes the pixels; the picture gets the slot's buffers.
  slot->Exchange(picture);
  try {
    collected.push_back(slot);
  } catch (...) {
    delete slot;
    return 0;
  }
  return 1;
}

// Collected pictures are in decode order, earliest first, and ready is read from its back.
// Example: ready [A, B] and collected [C, D] become [C, D, A, B], shown as B, A, D, C: first the
// rest of the later segment, then the earlier segment from its latest picture.
void ZRPlayerFile::ReverseStore::CollectionToReady() {
  // Earlier than everything still waiting: below it, so that the latest
  // picture is always the next to show.
  ready.insert(ready.begin(), collected.begin(), collected.end());
  collected.clear();
}

// ---------------------------------------------------------------------------
// Construction, opening, the thread.

ZRPlayerFile::ZRPlayerFile() : ZRPlayerBase(ZR_PLAYER_TYPE_FILE) {}
ZRPlayerFile::ZRPlayerFile(int playerType) : ZRPlayerBase(playerType) {}

// The thread is ended before the store is deleted, because the reading thread uses the store.
ZRPlayerFile::~ZRPlayerFile() {
  m_thread.EndThread();
  delete m_pReverse;
}

// Nonzero while no reading thread runs.
int ZRPlayerFile::IsStopping() { return m_thread.IsExit(); }

// Media objects are made from the splitter's header and the player is registered before the
// splitter becomes the frame source; if either step fails, no source is set and Start refuses to
// run.
int ZRPlayerFile::OpenBySplitter(ZRPlayerSplitterBase* splitter) {
  if (!splitter || !splitter->IsValid()) return 0;
  if (!CreateMediaObjects(splitter->GetSystemHeader())) return 0;
  if (!Register()) return 0;
  m_pFrameSource = splitter;
  return 1;
}

// On success the new splitter stays as the frame source; on failure it is destroyed and deleted
// here.
int ZRPlayerFile::OpenByFileName(const char* name) {
  if (!name) return 0;
  ZRPlayerSplitterBase* splitter = ZRPlayerSplitterBase::CreateDefaultSplitter(name);
  if (!splitter) return 0;
  if (OpenBySplitter(splitter)) return 1;
  splitter->Destroy();
  delete splitter;
  return 0;
}

// Needs an opened source; a call while the thread already runs returns 1 without starting another.
int ZRPlayerFile::Start() {
  if (!m_pFrameSource) return 0;
  if (!m_thread.IsExit()) return 1;
  m_thread.BeginThread(&ZRPlayerFile::sReadThread, this);
  return m_thread.IsValid();
}

unsigned int ZRPlayerFile::sReadThread(void* self) {
  return static_cast<ZRPlayerFile*>(self)->ReadThreadProcess();
}

// Only records the request, which the reading thread applies in DoPendingSeek; a later call made
// before then replaces it. Always returns 0.
int ZRPlayerFile::SetPosition(int64_t time, int mode) {
  ZRAutoLock guard(&m_lockStatus);
  m_nSeekMode = mode;
  m_nSeekTime = time;
  return 0;
}

// GetTimeOnScreen is negative when nothing is shown, and that is reported as 0.
int ZRPlayerFile::GetPosition(int64_t* time, int) {
  if (time) {
    const int64_t t = GetTimeOnScreen();
    *time = t < 0 ? 0 : t;
  }
  return 1;
}

// Without a frame source, both the time and the result are 0.
int ZRPlayerFile::GetDuration(int64_t* time, int) {
  if (time) *time = m_pFrameSource ? m_pFrameSource->GetDuration() : 0;
  return m_pFrameSource ? 1 : 0;
}

int64_t ZRPlayerFile::DurationMs() const {
  return m_pFrameSource ? m_pFrameSource->GetDuration() : 0;
}

// The reading thread is ended first, so nothing uses the store while it is freed.
void ZRPlayerFile::Release() {
  m_thread.EndThread();
  FreeReverseStore();
  ZRPlayerBase::Release();
}

// Requests pause for the reading thread and clears the end marker under the queue lock before
// telling the host.
void ZRPlayerFile::OnFileEnd() {
  {
    ZRAutoLock guard(&m_lockStatus);
    m_nRequestedStatus = ZR_PLAYER_STATUS_PAUSE;
  }
  {
    ZRAutoLock guard(&m_lockQueue);
    m_nEndMarker = 0;
  }
  if (m_pCallback) m_pCallback->OnFileEnd(m_pCallbackUser);
}

// ---------------------------------------------------------------------------
// Helpers of the reading thread.

void ZRPlayerFile::PauseDisplay() {
  if (m_pDisplayTimer && m_nTimerIndex >= 0) m_pDisplayTimer->Pause(this, m_nTimerIndex);
}

void ZRPlayerFile::ResumeDisplay() {
  if (m_pDisplayTimer && m_nTimerIndex >= 0) m_pDisplayTimer->Resume(this, m_nTimerIndex);
}

void ZRPlayerFile::FlushAudio() {
  if (m_pAudioDecoder) ZRPlayerAudioDecoderFlush(m_pAudioDecoder);
  if (m_pAudioRender) ZRPlayerAudioRenderClear(m_pAudioRender);
}

// Null is ignored; the picture is reset before its node goes back to the free list.
void ZRPlayerFile::Recycle(Node* n) {
  if (!n) return;
  n->picture->Reset();
  ReturnFree(n);
}

void ZRPlayerFile::SetCurrentStatus(int status) {
  ZRAutoLock guard(&m_lockStatus);
  m_nStatus = status;
}

// The node takes the pixels by exchange, leaving picture with the node's former buffers; with no
// free node the picture is not shown.
void ZRPlayerFile::ShowPictureNow(DecodedVideoFrame* picture) {
  Node* n = TakeFreeNode();
  if (!n) return;
  n->picture->Exchange(picture);
  ShowReported(n);
}

// The end-of-file picture is queued like any other, but the host is not told of it.
void ZRPlayerFile::ShowReported(Node* n) {
  if (m_pCallback && !n->picture->HaveEndFile()) {
    m_pCallback->OnVideoFrame(n->picture, m_pCallbackUser);
  }
  ShowNode(n);
}

// Decodes from the splitter's current position and offers each ready picture to visit until visit
// returns true (result 1); visit gets the node and must recycle or keep it. At the file end the
// decoder is drained, the rest are offered and 0 is returned; a read error returns -1. With
// refOnly, frames that ZRMedia::IsRefFrame rejects are not decoded. Pictures still queued when
// visit returns true stay in the ready list.
int ZRPlayerFile::DecodeUntil(const std::function<bool(Node*)>& visit, bool refOnly) {
  // These pictures only lead to a position: the host does not hear of them
  // (those shown in the end are reported then).
  struct Quiet {
    int& flag;
    int saved;
    explicit Quiet(int& f) : flag(f), saved(f) { flag = 1; }
    ~Quiet() { flag = saved; }
  } quiet(m_nQuietDelivery);
  FrameCContext c;
  for (;;) {
    while (Node* n = TakeReadyNode()) {
      if (visit(n)) return 1;
    }
    const long r = m_pFrameSource->ReadNextFrame(&c);
    if (r == ZRPlayerSplitterBase::ERR_FILE_END) {
      DrainDecoder();
      while (Node* n = TakeReadyNode()) {
        if (visit(n)) return 1;
      }
      return 0;
    }
    if (r < 0) return -1;
    const int type = c.frame.type;
    if (!ZRMedia::IsVideoFrame(type)) continue;
    if (refOnly && !ZRMedia::IsRefFrame(type)) continue;
    DecodeFrame(&c);
  }
}

// Searches back from filePos for a key frame; if the key found is at or after time, one more step
// back is taken. E.g. with keys at 0 and 2000 and a time of 2000, a first result of 2000 is
// rejected and the search goes on to 0.
int ZRPlayerFile::SeekKeyFrameBefore(int64_t time, int64_t filePos, int64_t* keyTime,
                                     int64_t* keyPos) {
  FrameCContext c;
  m_pFrameSource->SetFilePosition(filePos);
  long r = m_pFrameSource->SeekLastKeyFrame(&c);
  if (r == ZRPlayerSplitterBase::ERR_OK && c.frame.time >= time) {
    r = m_pFrameSource->SeekLastKeyFrame(&c);
  }
  // On failure the splitter is put back at time 0 and 0 is returned, which callers treat as the
  // start of the file.
  if (r != ZRPlayerSplitterBase::ERR_OK) {
    m_pFrameSource->SetTimePosition(0);
    return 0;
  }
  // The splitter stands at the key frame's start.
  if (keyTime) *keyTime = c.frame.time;
  if (keyPos) *keyPos = c.filePos;
  return 1;
}

// ---------------------------------------------------------------------------
// The reading thread.

unsigned int ZRPlayerFile::ReadThreadProcess() {
  m_pFrameSource->SetTimePosition(0);
  unsigned int wait = 0;
  FrameCContext c;
  // wait is the poll time for the control code: 0 while frames flow, kPollMs while idle or at the
  // end.
  while (m_thread.GetCtrlCode(wait) != ZRThread::CTRL_CODE_EXIT) {
    DoPendingSeek();
    ApplyStatusChange();
    const int status = GetStatus();
    if (status != ZR_PLAYER_STATUS_PLAY && m_pAudioRender &&
        ZRPlayerAudioRenderIsPlaying(m_pAudioRender)) {
      ZRPlayerAudioRenderPause(m_pAudioRender);
    }
    // Stopped and paused states (at or below ZR_PLAYER_STATUS_PAUSE) and a queued end only poll,
    // so new requests are still picked up.
    if (status <= ZR_PLAYER_STATUS_PAUSE || IsEndQueued()) {
      wait = kPollMs;
      continue;
    }
    const long r = m_pFrameSource->ReadNextFrame(&c);
    if (r == ZRPlayerSplitterBase::ERR_FILE_END) {
      DrainDecoder();
      if (m_nBackwardDelivery) {
        // Backward play read past its segment: the segment is complete.
        NextBackwardSegment();
        EmitBackwardPicture();
      } else if (!IsEndQueued()) {
        // The end marker is queued once; IsEndQueued then keeps the loop idle until flushing
        // clears it.
        QueueFileEnd();
      }
      wait = kPollMs;
      continue;
    }
    if (r < 0) break;  // a damaged file: nothing more is shown
    wait = 0;
    // Outside normal play, non-video frames are dropped without decoding, since sound plays only
    // in ZR_PLAYER_STATUS_PLAY.
    if (status != ZR_PLAYER_STATUS_PLAY && !ZRMedia::IsVideoFrame(c.frame.type)) continue;
    DecodeFrame(&c);
  }
  return 0;
}

// The pending request is taken under the lock and its mode cleared, so each stored request is
// applied once; mode 0 means no request.
void ZRPlayerFile::DoPendingSeek() {
  int mode;
  int64_t target;
  {
    ZRAutoLock guard(&m_lockStatus);
    mode = m_nSeekMode;
    target = m_nSeekTime;
    m_nSeekMode = 0;
  }
  if (mode == 0) return;
  PauseDisplay();
  FlushVideo();
  FlushAudio();
  // The status is held at pause while seeking and restored afterwards.
  int saved;
  {
    ZRAutoLock guard(&m_lockStatus);
    saved = m_nStatus;
    m_nStatus = ZR_PLAYER_STATUS_PAUSE;
  }
  const int backward = m_nBackwardDelivery;
  m_nBackwardDelivery = 0;
  // Only mode 1 repositions; any other nonzero mode only flushes and, in backward play, rebuilds
  // the store.
  if (mode == 1) {
    m_pFrameSource->SetTimePosition(target);
    // Forward from the key frame to the first picture at or after the
    // target, which is shown at once; the earlier ones go back unseen.
    Node* found = nullptr;
    // Only reference frames are decoded. E.g. with a target of 5000 and reference pictures at
    // 4000, 4500 and 5200, the first two are recycled and 5200 is shown.
    DecodeUntil(
        [this, target, &found](Node* n) {
          if (n->picture->HaveEndFile() || n->picture->time < target) {
            Recycle(n);
            return false;
          }
          found = n;
          return true;
        },
        true);
    if (found) ShowReported(found);
  }
  SetCurrentStatus(saved);
  m_nBackwardDelivery = backward;
  // In backward play the store built for the old position is replaced by one built before the
  // newly shown picture.
  if (m_pReverse) {
    FreeReverseStore();
    if (EnterBackwardPlay()) m_nBackwardMark = 1;
  }
  ResumeDisplay();
}

// ---------------------------------------------------------------------------
// Status changes (reading thread).

void ZRPlayerFile::ApplyStatusChange() {
  // a is the current status and b the requested one.
  int a, b, oldSpeed, newSpeed;
  {
    ZRAutoLock guard(&m_lockStatus);
    a = m_nStatus;
    b = m_nRequestedStatus;
    oldSpeed = m_nSpeed;
    newSpeed = m_nRequestedSpeed;
  }
  int status = a;
  if (a != b) {
    m_nPrevTime.store(-1, std::memory_order_relaxed);
    m_nLastTime.store(-1, std::memory_order_relaxed);
    status = b;
    switch (b) {
      case ZR_PLAYER_STATUS_PLAY:
        FreeReverseStore();
        // Puts the splitter right after the picture on screen before forward play resumes.
        LeaveBackwardOrder();
        break;
      case ZR_PLAYER_STATUS_FAST:
      case ZR_PLAYER_STATUS_SLOW:
        FreeReverseStore();
        LeaveBackwardOrder();
        // Fast and slow play have no sound, so queued audio is dropped.
        FlushAudio();
        break;
      case ZR_PLAYER_STATUS_STEP:
      case ZR_PLAYER_STATUS_BACK_STEP: {
        FreeReverseStore();
        // The status reads pause while the step runs.
        SetCurrentStatus(ZR_PLAYER_STATUS_PAUSE);
        if (b == ZR_PLAYER_STATUS_STEP) {
          LeaveBackwardOrder();
          StepForward();
        } else {
          StepBackward();
        }
        // One step per request: the player stays paused (unless the host
        // asked for something else meanwhile).
        ZRAutoLock guard(&m_lockStatus);
        if (m_nRequestedStatus == b) m_nRequestedStatus = ZR_PLAYER_STATUS_PAUSE;
        status = ZR_PLAYER_STATUS_PAUSE;
        break;
      }
      case ZR_PLAYER_STATUS_BACK_PLAY:
      case ZR_PLAYER_STATUS_BACK_FAST:
      case ZR_PLAYER_STATUS_BACK_SLOW:
        // The store is built once, so a change between backward states keeps the existing one.
        if (!m_pReverse && EnterBackwardPlay()) m_nBackwardMark = 1;
        break;
      default:  // stop, pause
        FreeReverseStore();
        break;
    }
  }
  {
    ZRAutoLock guard(&m_lockStatus);
    m_nStatus = status;
    m_nSpeed = newSpeed;
  }
  // Sound only in normal play.
  if (status != ZR_PLAYER_STATUS_PLAY && m_pAudioRender) ZRPlayerAudioRenderPause(m_pAudioRender);
  // The comparison is with a, the status before this call, so a step from pause back to pause
  // reports only a speed change.
  if ((a != status || oldSpeed != newSpeed) && m_pCallback) {
    // Called without the status lock: the host may ask for a status here.
    m_pCallback->OnStatusChanged(a, status, oldSpeed, newSpeed, m_pCallbackUser);
  }
}

// Runs only after backward play, a backward step or a seek during backward play has set
// m_nBackwardMark.
void ZRPlayerFile::LeaveBackwardOrder() {
  if (!m_nBackwardMark) return;
  PauseDisplay();
  FlushVideo();
  FlushAudio();
  const int64_t shown = GetTimeOnScreen();
  const int64_t shownPos = m_lastShown.filePos;
  if (shown >= 0 && shown < DurationMs()) {
    // Back to the key frame before the picture on screen and forward to it,
    // so that reading goes on right after it.
    SeekKeyFrameBefore(shown, shownPos, nullptr, nullptr);
    DecodeUntil([this, shown](Node* n) {
      const bool reached = !n->picture->HaveEndFile() && n->picture->time >= shown;
      Recycle(n);
      return reached;
    });
  }
  m_nBackwardMark = 0;
  ResumeDisplay();
}

void ZRPlayerFile::EndStep() {
  // Everything waiting goes back; the end marker is cleared.
  FlushVideo();
  {
    ZRAutoLock guard(&m_lockStatus);
    m_nRequestedStatus = ZR_PLAYER_STATUS_PAUSE;
  }
  if (m_pCallback) m_pCallback->OnFileEnd(m_pCallbackUser);
}

// A picture at or past the duration ends the step at once.
void ZRPlayerFile::StepForward() {
  PauseDisplay();
  const int64_t shown = GetTimeOnScreen();
  if (shown < DurationMs()) {
    // The next picture: from the ready list, decoding further while there
    // is none; at the end of the file the end picture.
    FrameCContext c;
    while (ReadyCount() == 0) {
      const long r = m_pFrameSource->ReadNextFrame(&c);
      if (r == ZRPlayerSplitterBase::ERR_FILE_END) {
        DrainDecoder();
        if (ReadyCount() == 0) QueueFileEnd();
        break;
      }
      if (r < 0) break;
      if (ZRMedia::IsVideoFrame(c.frame.type)) DecodeFrame(&c);
    }
    // An end-of-file picture ends the step and tells the host; otherwise the picture is shown
    // through ShowNode, without an OnVideoFrame call here, and audio is moved to its time.
    if (Node* n = TakeReadyNode()) {
      if (n->picture->HaveEndFile()) {
        Recycle(n);
        EndStep();
      } else {
        const int64_t t = n->picture->time;
        ShowNode(n);
        if (m_pAudioRender) ZRPlayerAudioRenderSkipByPos(m_pAudioRender, 0, t);
      }
    }
  } else {
    EndStep();
  }
  ResumeDisplay();
}

void ZRPlayerFile::StepBackward() {
  PauseDisplay();
  FlushVideo();
  FlushAudio();
  const int64_t shown = GetTimeOnScreen();
  const int64_t shownPos = m_lastShown.filePos;
  bool stepped = false;
  // Needs a picture shown after time 0 with a known file position; without a key frame before it,
  // the start of the file has been reached.
  if (shown > 0 && shownPos > 0 && SeekKeyFrameBefore(shown, shownPos, nullptr, nullptr)) {
    // Forward from the key frame, keeping the latest picture before the one
    // on screen.
    DecodedVideoFrame kept;
    bool have = false;
    // Each picture before shown replaces kept, so kept ends as the latest one before it. E.g. with
    // shown at 3000 and pictures at 2000, 2500 and 3000, kept is 2500 when 3000 arrives and stops
    // the decoding.
    DecodeUntil([this, shown, &kept, &have](Node* n) {
      if (n->picture->HaveEndFile() || n->picture->time >= shown) {
        Recycle(n);
        return true;
      }
      kept.Exchange(n->picture);
      have = true;
      Recycle(n);
      return false;
    });
    // Clears whatever the decoding left queued before kept is shown.
    FlushVideo();
    if (have) {
      ShowPictureNow(&kept);
      stepped = true;
    }
    // The splitter now stands past the kept picture, so a later forward status must resynchronize
    // through LeaveBackwardOrder.
    m_nBackwardMark = 1;
  }
  if (!stepped) EndStep();  // the start of the file
  ResumeDisplay();
}

// ---------------------------------------------------------------------------
// Backward play.

void ZRPlayerFile::FreeReverseStore() {
  m_nBackwardDelivery = 0;
  delete m_pReverse;
  m_pReverse = nullptr;
}

// Returns 0 only when the store cannot be allocated; reaching the start still returns 1.
int ZRPlayerFile::EnterBackwardPlay() {
  ReverseStore* store = new (std::nothrow) ReverseStore();
  if (!store) return 0;
  m_pReverse = store;
  PauseDisplay();
  FlushVideo();
  FlushAudio();
  const int64_t shown = GetTimeOnScreen();
  const int64_t shownPos = m_lastShown.filePos;
  int64_t keyTime = 0, keyPos = 0;
  if (shown < 0 || !SeekKeyFrameBefore(shown, shownPos, &keyTime, &keyPos)) {
    // Nothing on screen, or nothing before it: the start is reached.
    store->startReached = 1;
    QueueFileEnd();
  } else {
    // The limit starts equal to the start, so the first picture decoded from startPos reaches it
    // and moves reading to the previous segment.
    store->startTime = store->limitTime = keyTime;
    store->startPos = store->limitPos = keyPos;
    // The pictures of the segment before the one on screen.
    DecodeUntil([this, store, shown](Node* n) {
      const bool reached = n->picture->HaveEndFile() || n->picture->time >= shown;
      if (!reached) store->Collect(n->picture);
      Recycle(n);
      return reached;
    });
    // Reading restarts at the segment's key frame, and the reading thread's decoding then drives
    // the backward output.
    m_pFrameSource->SetFilePosition(store->startPos);
    store->CollectionToReady();
    FlushVideo();
    m_nBackwardDelivery = 1;
  }
  ResumeDisplay();
  return 1;
}

// Moves back one key frame: the old start becomes the limit and the collected pictures join ready.
// If no earlier key frame is found, or the one found is not before startPos, the start is marked
// as reached.
void ZRPlayerFile::NextBackwardSegment() {
  ReverseStore* store = m_pReverse;
  if (!store || store->startReached) return;
  // The pictures the codec holds belong to the next segment: drop them.
  if (m_pVideoDecoder) ZRPlayerVideoDecoderFlush(m_pVideoDecoder);
  m_nLent = 0;
  FrameCContext c;
  m_pFrameSource->SetFilePosition(store->startPos);
  const long r = m_pFrameSource->SeekLastKeyFrame(&c);
  if (r != ZRPlayerSplitterBase::ERR_OK || c.filePos >= store->startPos) {
    store->startReached = 1;
  } else {
    store->limitTime = store->startTime;
    store->limitPos = store->startPos;
    store->startTime = c.frame.time;
    store->startPos = c.filePos;
  }
  store->CollectionToReady();
}

// Shows at most one stored picture per call, latest first; once ready is empty and the start is
// reached, the end is queued once.
void ZRPlayerFile::EmitBackwardPicture() {
  ReverseStore* store = m_pReverse;
  if (!store) return;
  if (!store->ready.empty()) {
    Node* n = TakeFreeNode();  // the display's pace
    if (!n || !m_pReverse) return;
    DecodedVideoFrame* picture = store->ready.back();
    store->ready.pop_back();
    // The node takes the pixels, and the store's frame gets the node's old buffers; that frame is
    // then reset and kept as a spare for Collect.
    n->picture->Exchange(picture);
    picture->Reset();
    store->spare.push_back(picture);
    if (m_pCallback) m_pCallback->OnVideoFrame(n->picture, m_pCallbackUser);
    QueueReady(n);
  } else if (store->startReached && !IsEndQueued()) {
    QueueFileEnd();
  }
}

// Quiet delivery, used by DecodeUntil, queues each picture without telling the host; with no free
// node the picture is dropped and 0 is returned.
int ZRPlayerFile::DeliverVideoFrame(DecodedVideoFrame* wrapper) {
  if (m_nQuietDelivery) {
    Node* n = TakeFreeNode();
    if (!n) return 0;
    n->picture->Exchange(wrapper);
    QueueReady(n);
    return 1;
  }
  ReverseStore* store = m_pReverse;
  if (!m_nBackwardDelivery || !store) return ZRPlayerBase::DeliverVideoFrame(wrapper);
  if (!store->startReached) {
    // Pictures before the limit belong to the segment being collected, and a picture at or past it
    // means that segment is complete.
    if (wrapper->time < store->limitTime) {
      store->Collect(wrapper);
    } else {
      NextBackwardSegment();
    }
  }
  // One picture shown for each one decoded.
  EmitBackwardPicture();
  return 1;
}

// ---------------------------------------------------------------------------
// Seeker.

ZRPlayerSeeker::ZRPlayerSeeker() : ZRPlayerFile(ZR_PLAYER_TYPE_SEEKER) {}
ZRPlayerSeeker::~ZRPlayerSeeker() = default;

// Bypasses quiet delivery and the backward store, so every picture goes through the base delivery.
int ZRPlayerSeeker::DeliverVideoFrame(DecodedVideoFrame* wrapper) {
  return ZRPlayerBase::DeliverVideoFrame(wrapper);
}

// The seeker has no reading thread: Start does nothing, IsStopping always reports stopped, and the
// work happens in SetPosition on the caller's thread.
void ZRPlayerSeeker::OnFileEnd() {}
int ZRPlayerSeeker::IsStopping() { return 1; }
int ZRPlayerSeeker::Start() { return 1; }

// Like the file player's open, but the media objects come from a copy of the header with audio
// cleared, so only video is decoded.
int ZRPlayerSeeker::OpenBySplitter(ZRPlayerSplitterBase* splitter) {
  if (!splitter || !splitter->IsValid()) return 0;
  ZRMedia::SystemHeader video;
  video.CopyHeaderFrom(splitter->GetSystemHeader());
  video.ClearMaskAudioHeader();
  if (!CreateMediaObjects(&video, 1)) return 0;
  if (!Register()) return 0;
  m_pFrameSource = splitter;
  return 1;
}

// Decodes on the caller's thread and returns 1 whenever a source is open. A target closer than
// NEAR_MS to the picture on screen is ignored: e.g. a shown time of 5000 and a target of 5010 are
// 10 apart, which is skipped if NEAR_MS is larger.
int ZRPlayerSeeker::SetPosition(int64_t time, int mode) {
  if (!m_pFrameSource) return 0;
  const int64_t shown = GetTimeOnScreen();
  if (shown >= 0) {
    const int64_t apart = time > shown ? time - shown : shown - time;
    if (apart < NEAR_MS) return 1;  // close enough for scrubbing
  }
  PauseDisplay();
  FlushVideo();
  SetCurrentStatus(ZR_PLAYER_STATUS_PLAY);
  if (mode == 1) {
    m_pFrameSource->SetTimePosition(time);
    Node* found = nullptr;
    // The first picture delivered after the seek is shown, whatever its time.
    DecodeUntil([&found](Node* n) {
      found = n;
      return true;
    });
    if (!found) {
      // A codec that holds pictures back gives them at the end of stream.
      DrainDecoder();
      found = TakeReadyNode();
    }
    if (found) ShowReported(found);
  }
  ResumeDisplay();
  return 1;
}

// ---------------------------------------------------------------------------
// Direct.

ZRPlayerDirect::ZRPlayerDirect() : ZRPlayerBase(ZR_PLAYER_TYPE_DIRECT) {}
ZRPlayerDirect::~ZRPlayerDirect() = default;
// The header is not used, and opening always succeeds.
int ZRPlayerDirect::OpenBySystemHeader(ZRMedia::SystemHeader*) { return 1; }
