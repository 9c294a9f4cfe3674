#include "ZRPlayerBase.h"

#include <ctime>
#include <new>

#include "ZRPThread.h"
#include "ZRPlayerAudioDecoder.h"
#include "ZRPlayerAudioRender.h"
#include "ZRPlayerManager.h"
#include "ZRPlayerSplitter.h"
#include "ZRPlayerVideoDecoder.h"
#include "ZRTimer.h"

using ZRPlayerMedia::DecodedVideoFrame;
using ZRPlayerMedia::FrameCContext;

namespace {

// Waiting loops of the player stack poll in steps of 16 ms.
constexpr unsigned int kPollMs = 16;
// The display timer's period.
constexpr int64_t kTickPeriodUs = 2000;

// Clears what a picture carries about its frame, keeping its pixels.
void ForgetFrame(DecodedVideoFrame* p) { p->Reset(); }

}  // namespace

// ---------------------------------------------------------------------------
// ZRPlayerCallback: every hook does nothing unless the host overrides it.

void ZRPlayerCallback::OnStatusChanged(int, int, int, int, void*) {}
void ZRPlayerCallback::OnAudioFrame(ZRPlayerMedia::DecodedAudioFrame*, void*) {}
void ZRPlayerCallback::OnVideoFrame(ZRPlayerMedia::DecodedVideoFrame*, void*) {}
void ZRPlayerCallback::OnFileEnd(void*) {}

// ---------------------------------------------------------------------------
// Construction and the inactive base operations.

ZRPlayerBase::ZRPlayerBase(int playerType) : m_nPlayerType(playerType) {}

ZRPlayerBase::~ZRPlayerBase() {
  // Release normally ran; this frees whatever is left.
  if (m_pDisplayTimer && m_nTimerIndex >= 0) m_pDisplayTimer->Remove(this, m_nTimerIndex);
  ZRPlayerManagerRemove(this);
  DestroyVideoDecoder();
  DestroyAudio();
  if (void* r = m_pVideoRender.exchange(nullptr)) ZRPlayerVideoRenderDestroy(r);
  for (DecodedVideoFrame*& w : m_pSlots) {
    delete w;
    w = nullptr;
  }
  FreeDisplayQueue();
  if (m_pFrameSource) {
    m_pFrameSource->Destroy();
    delete m_pFrameSource;
  }
}

void ZRPlayerBase::OnFileEnd() {}
int ZRPlayerBase::IsStopping() { return 1; }
int ZRPlayerBase::OpenBySystemHeader(ZRMedia::SystemHeader*) { return 0; }
int ZRPlayerBase::OpenBySplitter(ZRPlayerSplitterBase*) { return 0; }
int ZRPlayerBase::OpenByFileName(const char*) { return 0; }
int ZRPlayerBase::Start() { return 1; }
int ZRPlayerBase::SetPosition(int64_t, int) { return 0; }
int ZRPlayerBase::GetPosition(int64_t* time, int) {
  if (time) *time = 0;
  return 0;
}
int ZRPlayerBase::GetDuration(int64_t* time, int) {
  if (time) *time = 0;
  return 0;
}
int ZRPlayerBase::SetBufferSize(int) { return 1; }
int ZRPlayerBase::IsStreamEmpty() { return 1; }
int ZRPlayerBase::PutData(const uint8_t*, int) { return 0; }
int ZRPlayerBase::PutZRGFrame(const uint8_t*, int) { return 0; }
int ZRPlayerBase::PutFrameC(ZRMedia::FrameC*, ZRMedia::SystemHeader*) { return 0; }
int ZRPlayerBase::PutFrameCContext(FrameCContext*) { return 0; }
int ZRPlayerBase::PutEndOfStream() { return 0; }
void ZRPlayerBase::Reset() {}

void ZRPlayerBase::Release() {
  // Manager first, then the timer item: never both locks at once. Once
  // Remove returns no tick runs for this player (it takes the table lock).
  ZRPlayerManagerRemove(this);
  if (m_pDisplayTimer && m_nTimerIndex >= 0) m_pDisplayTimer->Remove(this, m_nTimerIndex);
  m_pDisplayTimer = nullptr;
  m_nTimerIndex = -1;
  DestroyVideoDecoder();
  DestroyAudio();
  if (void* r = m_pVideoRender.exchange(nullptr)) ZRPlayerVideoRenderDestroy(r);
  FreeDisplayQueue();
  if (m_pFrameSource) {
    m_pFrameSource->Destroy();
    delete m_pFrameSource;
    m_pFrameSource = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Host side.

void ZRPlayerBase::SetCallback(ZRPlayerCallback* callback, void* user) {
  m_pCallback = callback;
  m_pCallbackUser = user;
  if (void* r = GetVideoRender()) ZRPlayerVideoRenderSetCallBack(r, callback, user);
}

void ZRPlayerBase::RequestStatus(int status, int speed) {
  ZRAutoLock guard(&m_lockStatus);
  m_nRequestedStatus = status;
  m_nRequestedSpeed = speed < 1 ? 1 : speed;
}

void ZRPlayerBase::GetRequestedStatus(int* status, int* speed) {
  ZRAutoLock guard(&m_lockStatus);
  if (status) *status = m_nRequestedStatus;
  if (speed) *speed = m_nRequestedSpeed;
}

int ZRPlayerBase::GetStatus() {
  ZRAutoLock guard(&m_lockStatus);
  return m_nStatus;
}

int ZRPlayerBase::GetSpeed() {
  ZRAutoLock guard(&m_lockStatus);
  return m_nSpeed;
}

int ZRPlayerBase::ApplyRequestedStatus() {
  int oldStatus, newStatus, oldSpeed, newSpeed;
  {
    ZRAutoLock guard(&m_lockStatus);
    oldStatus = m_nStatus;
    oldSpeed = m_nSpeed;
    newStatus = m_nStatus = m_nRequestedStatus;
    newSpeed = m_nSpeed = m_nRequestedSpeed;
  }
  if (oldStatus == newStatus && oldSpeed == newSpeed) return 0;
  if (m_pAudioRender && newStatus != ZR_PLAYER_STATUS_PLAY) {
    // Sound only in normal play; it resumes with the next audio frame.
    ZRPlayerAudioRenderPause(m_pAudioRender);
  }
  if (m_pCallback) {
    m_pCallback->OnStatusChanged(oldStatus, newStatus, oldSpeed, newSpeed, m_pCallbackUser);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Media objects.

int ZRPlayerBase::CreateMediaObjects(ZRMedia::SystemHeader* header, int needVideo) {
  if (!header) return 0;
  m_header.CopyHeaderFrom(header);
  int video = 0, audio = 0;
  if (header->HaveVideoHeader() && header->videoHeader.IsValidType()) {
    m_pVideoDecoder = ZRPlayerVideoDecoderCreate(&m_header);
    if (m_pVideoDecoder && CreateDisplayQueue()) {
      void* r = ZRPlayerVideoRenderCreate(0, &m_header, m_hWnd);
      if (r) {
        ZRPlayerVideoRenderSetCallBack(r, m_pCallback, m_pCallbackUser);
        m_pVideoRender.store(r, std::memory_order_release);
        video = 1;
      }
    }
  }
  if (header->HaveAudioHeader() && header->audioHeader.IsValidType()) audio = CreateAudio();
  return needVideo ? video : (video || audio);
}

int ZRPlayerBase::CreateAudio() {
  m_pAudioDecoder = ZRPlayerAudioDecoderCreate(&m_header);
  if (m_pAudioDecoder) m_pAudioRender = ZRPlayerAudioRenderCreate(0, &m_header, m_hWnd);
  return m_pAudioDecoder && m_pAudioRender;
}

void ZRPlayerBase::DestroyVideoDecoder() {
  if (m_pVideoDecoder) ZRPlayerVideoDecoderDestroy(m_pVideoDecoder);
  m_pVideoDecoder = nullptr;
  m_nLent = 0;
}

void ZRPlayerBase::DestroyAudio() {
  if (m_pAudioDecoder) ZRPlayerAudioDecoderDestroy(m_pAudioDecoder);
  if (m_pAudioRender) ZRPlayerAudioRenderDestroy(m_pAudioRender);
  m_pAudioDecoder = nullptr;
  m_pAudioRender = nullptr;
}

void ZRPlayerBase::ApplyHeader(ZRMedia::SystemHeader* header) {
  if (!header) return;
  const unsigned int differs = m_header.Compare(header);
  if (differs == 0) return;
  m_header.CopyHeaderFrom(header);
  if (differs & 1) {
    DestroyVideoDecoder();
    if (!m_pNodes && CreateDisplayQueue()) {
      void* r = ZRPlayerVideoRenderCreate(0, &m_header, m_hWnd);
      if (r) {
        ZRPlayerVideoRenderSetCallBack(r, m_pCallback, m_pCallbackUser);
        m_pVideoRender.store(r, std::memory_order_release);
      }
    }
    if (m_header.HaveVideoHeader()) m_pVideoDecoder = ZRPlayerVideoDecoderCreate(&m_header);
  }
  if (differs & 2) {
    DestroyAudio();
    if (m_header.HaveAudioHeader()) CreateAudio();
  }
}

// ---------------------------------------------------------------------------
// Display queue.

int ZRPlayerBase::CreateDisplayQueue() {
  if (m_pNodes) return 1;
  Node* nodes = new (std::nothrow) Node[QUEUE_NODE_NUM];
  if (!nodes) return 0;
  for (int i = 0; i < QUEUE_NODE_NUM; ++i) {
    nodes[i].picture = new (std::nothrow) DecodedVideoFrame();
    if (!nodes[i].picture) {
      for (int k = 0; k < i; ++k) delete nodes[k].picture;
      delete[] nodes;
      return 0;
    }
  }
  ZRAutoLock guard(&m_lockQueue);
  m_pNodes = nodes;
  m_free = List();
  m_ready = List();
  for (int i = 0; i < QUEUE_NODE_NUM; ++i) {
    nodes[i].sequence = static_cast<uint32_t>(i);
    Append(m_free, &nodes[i]);
  }
  m_nNextSequence = QUEUE_NODE_NUM;
  m_nEndMarker = 0;
  return 1;
}

void ZRPlayerBase::FreeDisplayQueue() {
  Node* nodes;
  {
    ZRAutoLock guard(&m_lockQueue);
    nodes = m_pNodes;
    m_pNodes = nullptr;
    m_free = List();
    m_ready = List();
    m_nEndMarker = 0;
  }
  if (!nodes) return;
  for (int i = 0; i < QUEUE_NODE_NUM; ++i) delete nodes[i].picture;
  delete[] nodes;
}

void ZRPlayerBase::Unlink(List& list, Node* node) {
  if (node->prev) node->prev->next = node->next;
  if (node->next) node->next->prev = node->prev;
  if (list.head == node) list.head = node->next;
  if (list.tail == node) list.tail = node->prev;
  node->prev = node->next = nullptr;
  --list.count;
}

void ZRPlayerBase::Append(List& list, Node* node) {
  node->prev = list.tail;
  node->next = nullptr;
  if (list.tail) list.tail->next = node;
  list.tail = node;
  if (!list.head) list.head = node;
  ++list.count;
}

ZRPlayerBase::Node* ZRPlayerBase::TakeFreeNode() {
  for (;;) {
    {
      ZRAutoLock guard(&m_lockQueue);
      if (!m_pNodes) return nullptr;
      if (Node* n = m_free.head) {
        Unlink(m_free, n);
        n->inUse = 1;
        return n;
      }
    }
    // Every picture waits for display: this is the pipeline's back-pressure.
    if (IsStopping()) return nullptr;
    ZRSleep(kPollMs);
  }
}

ZRPlayerBase::Node* ZRPlayerBase::TakeReadyNode() {
  ZRAutoLock guard(&m_lockQueue);
  Node* n = m_ready.head;
  if (!n) return nullptr;
  Unlink(m_ready, n);
  n->inUse = 1;
  return n;
}

void ZRPlayerBase::QueueReady(Node* node) {
  if (!node) return;
  ZRAutoLock guard(&m_lockQueue);
  node->inUse = 0;
  Append(m_ready, node);
}

void ZRPlayerBase::ReturnFree(Node* node) {
  if (!node) return;
  ZRAutoLock guard(&m_lockQueue);
  node->inUse = 0;
  node->sequence = m_nNextSequence++;
  Append(m_free, node);
}

int ZRPlayerBase::ReadyCount() {
  ZRAutoLock guard(&m_lockQueue);
  return m_ready.count;
}

int ZRPlayerBase::FreeCount() {
  ZRAutoLock guard(&m_lockQueue);
  return m_free.count;
}

int ZRPlayerBase::IsEndQueued() {
  ZRAutoLock guard(&m_lockQueue);
  return m_nEndMarker;
}

void ZRPlayerBase::FlushVideo() {
  {
    ZRAutoLock guard(&m_lockQueue);
    while (Node* n = m_ready.head) {
      Unlink(m_ready, n);
      ForgetFrame(n->picture);
      n->sequence = m_nNextSequence++;
      Append(m_free, n);
    }
    m_nEndMarker = 0;
  }
  m_nLent = 0;
  if (m_pVideoDecoder) ZRPlayerVideoDecoderFlush(m_pVideoDecoder);
  m_nPrevTime.store(-1, std::memory_order_relaxed);
}

void ZRPlayerBase::DrainDecoder() {
  if (!m_pVideoDecoder) return;
  ZRMedia::VideoFrameR picture;
  while (m_nLent > 0 && ZRPlayerVideoDecoderGetDelayFrame(m_pVideoDecoder, &picture)) {
    TakeDecodedPicture(picture);
    picture = ZRMedia::VideoFrameR();
  }
  m_nLent = 0;
}

int ZRPlayerBase::QueueFileEnd() {
  Node* n = TakeFreeNode();
  if (!n) return 0;
  ForgetFrame(n->picture);
  n->picture->SetMaskEndFile();
  {
    ZRAutoLock guard(&m_lockQueue);
    m_nEndMarker = 1;
  }
  QueueReady(n);
  return 1;
}

// ---------------------------------------------------------------------------
// Decoding.

void ZRPlayerBase::DecodeFrame(FrameCContext* context) {
  if (!context) return;
  const int type = context->frame.type;
  if (ZRMedia::IsAudioFrame(type)) {
    if (GetStatus() == ZR_PLAYER_STATUS_PLAY && m_pAudioDecoder && m_pAudioRender) {
      if (!ZRPlayerAudioRenderIsPlaying(m_pAudioRender)) ZRPlayerAudioRenderPlay(m_pAudioRender);
      AudioStep(context);
    }
    return;
  }
  if (!ZRMedia::IsVideoFrame(type)) return;
  if (m_nLent >= DECODER_SLOT_NUM) {
    // The codec kept every lent wrapper: start lending anew (the pictures it
    // still holds name wrappers that are no longer lent and are dropped).
    m_nLent = 0;
    return;
  }
  ZRMedia::SystemHeader header;
  if (context->GetSystemHeader(header)) ApplyHeader(&header);
  if (!m_pVideoDecoder) {
    m_nLent = 0;
    return;
  }
  DecodedVideoFrame*& wrapper = m_pSlots[m_nLent];
  if (!wrapper) wrapper = new (std::nothrow) DecodedVideoFrame();
  if (!wrapper) return;  // the frame is dropped
  wrapper->Reset();
  wrapper->SetFrameInfo(context);
  // A frame decoded only to reach a position (seeking) is not to be shown.
  if (context->HaveOnlyDecode()) wrapper->SetMaskDropFrame();
  // The codec hands an input frame's time back with the picture decoded from
  // it, so the wrapper's address as time names the picture's wrapper.
  ZRMedia::FrameC frame = context->frame;
  frame.time = static_cast<int64_t>(reinterpret_cast<intptr_t>(wrapper));
  ++m_nLent;
  ZRMedia::VideoFrameR picture;
  if (ZRPlayerVideoDecoderPutFrame(m_pVideoDecoder, &frame) &&
      ZRPlayerVideoDecoderGetFrame(m_pVideoDecoder, &picture)) {
    TakeDecodedPicture(picture);
  }
}

void ZRPlayerBase::TakeDecodedPicture(const ZRMedia::VideoFrameR& picture) {
  const auto* named = reinterpret_cast<DecodedVideoFrame*>(static_cast<intptr_t>(picture.time));
  int i = 0;
  while (i < m_nLent && m_pSlots[i] != named) ++i;
  if (i == m_nLent) return;  // names no lent wrapper: not ours to show
  DecodedVideoFrame* wrapper = m_pSlots[i];
  // Back to the last lent place, then no longer lent.
  m_pSlots[i] = m_pSlots[m_nLent - 1];
  m_pSlots[m_nLent - 1] = wrapper;
  --m_nLent;
  // The one pixel copy of the pipeline.
  if (!wrapper->image.CopyFromVideoFrameR(&picture)) return;
  DeliverVideoFrame(wrapper);
}

int ZRPlayerBase::DeliverVideoFrame(DecodedVideoFrame* wrapper) {
  Node* n = TakeFreeNode();
  if (!n) return 0;
  n->picture->Exchange(wrapper);
  if (m_pCallback) m_pCallback->OnVideoFrame(n->picture, m_pCallbackUser);
  QueueReady(n);
  return 1;
}

void ZRPlayerBase::AudioStep(FrameCContext* context) {
  ZRMedia::FrameC frame = context->frame;
  if (!ZRPlayerAudioDecoderPutFrame(m_pAudioDecoder, &frame)) return;
  ZRMedia::AudioFrameR samples;
  if (!ZRPlayerAudioDecoderGetFrame(m_pAudioDecoder, &samples)) return;
  if (!samples.data || samples.size <= 0) return;
  if (m_pCallback) {
    ZRPlayerMedia::DecodedAudioFrame decoded;
    decoded.SetFrameInfo(context);
    decoded.data.SetData(samples.data, samples.size);
    m_pCallback->OnAudioFrame(&decoded, m_pCallbackUser);
  }
  ZRData pcm(samples.data, samples.size);
  for (;;) {
    const int r = ZRPlayerAudioRenderPutPCM(m_pAudioRender, pcm, context);
    if (r <= 0) return;  // accepted, or an error
    if (m_nPlayerType == ZR_PLAYER_TYPE_STREAM_REALTIME ||
        m_nPlayerType == ZR_PLAYER_TYPE_STREAM_FILE) {
      // A live stream must not fall behind: drop what waits and this frame.
      ZRPlayerAudioRenderClear(m_pAudioRender);
      return;
    }
    if (IsStopping()) return;
    ZRSleep(kPollMs);
  }
}

// ---------------------------------------------------------------------------
// Display.

void ZRPlayerBase::ShowNextFrame() {
  if (Node* n = TakeReadyNode()) ShowNode(n);
}

void ZRPlayerBase::ShowNode(Node* n) {
  DecodedVideoFrame* picture = n->picture;
  if (picture->HaveEndFile()) {
    OnFileEnd();
  } else {
    const int64_t t = picture->time;
    m_nPrevTime.store(m_nLastTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_nLastTime.store(t, std::memory_order_relaxed);
    m_nTimeOnScreen.store(t, std::memory_order_relaxed);
    m_lastShown.SetFrameInfo(picture);
    // The renderer takes the picture and hands back the one it held.
    if (void* r = GetVideoRender()) ZRPlayerVideoRenderSetFrame(r, picture);
  }
  ForgetFrame(picture);
  ReturnFree(n);
}

int ZRPlayerBase::MeasureInterval() {
  const int64_t last = m_nLastTime.load(std::memory_order_relaxed);
  const int64_t prev = m_nPrevTime.load(std::memory_order_relaxed);
  if (last == -1 || prev == -1 || last == prev) return INTERVAL_START_MS;
  const int64_t span = last > prev ? last - prev : prev - last;
  const uint32_t d = static_cast<uint32_t>(span);
  if (m_nSampleCount == 0) {
    m_nSampleSum = d;
    m_nAverageInterval = d;
    m_nSampleCount = 1;
    return static_cast<int>(d);
  }
  if (d >= m_nAverageInterval / 3 && d <= 3ull * m_nAverageInterval) {
    m_nSampleSum += d;
    ++m_nSampleCount;
    m_nAverageInterval = static_cast<uint32_t>(m_nSampleSum / m_nSampleCount);
    return static_cast<int>(d);
  }
  // A jump (seek, gap, wrap): start measuring afresh.
  m_nSampleCount = 0;
  m_nSampleSum = 0;
  m_nLastTime.store(-1, std::memory_order_relaxed);
  m_nPrevTime.store(-1, std::memory_order_relaxed);
  return INTERVAL_START_MS;
}

int ZRPlayerBase::ReadAudioClock(int64_t* timeMs) {
  if (!m_pAudioRender || !ZRPlayerAudioRenderIsPlaying(m_pAudioRender)) return 0;
  *timeMs = ZRPlayerAudioRenderGetTime(m_pAudioRender);
  return 1;
}

void ZRPlayerBase::AdjustTiming() {
  const int measured = MeasureInterval();
  int c = measured;
  int status, speed;
  {
    ZRAutoLock guard(&m_lockStatus);
    status = m_nStatus;
    speed = m_nSpeed < 1 ? 1 : m_nSpeed;
  }
  int64_t audio = 0;
  if ((status == ZR_PLAYER_STATUS_PLAY || status == ZR_PLAYER_STATUS_BACK_PLAY) &&
      ReadAudioClock(&audio)) {
    m_nLastAudioTime.store(audio, std::memory_order_relaxed);
    const int64_t diff = audio - m_nLastTime.load(std::memory_order_relaxed);
    const int64_t apart = diff < 0 ? -diff : diff;
    if (apart > measured) {
      // More than one picture apart. Audio ahead: show pictures 20% faster;
      // audio behind: 25% slower, until the two are within one picture. The
      // counter numbers the ticks of one correction run; after
      // 10000 / (interval × 20) ticks (12 at 40 ms) it starts over, so a
      // jump of the audio clock is judged afresh.
      const unsigned int ticks = m_nSyncCounter++;
      c = diff > 0 ? c * 80 / 100 : c * 100 / 80;
      if (10000u / (static_cast<unsigned int>(measured) * 20u) < ticks + 1) m_nSyncCounter = 0;
    } else {
      m_nSyncCounter = 0;
    }
  }
  if (status == ZR_PLAYER_STATUS_FAST || status == ZR_PLAYER_STATUS_BACK_FAST) c /= speed;
  if (status == ZR_PLAYER_STATUS_SLOW || status == ZR_PLAYER_STATUS_BACK_SLOW) c *= speed;
  if (c == 0 || c == GetDisplayInterval()) return;
  m_nDisplayInterval.store(c, std::memory_order_relaxed);
}

void ZRPlayerBase::OnDisplayTick() {
  if (GetStatus() <= ZR_PLAYER_STATUS_PAUSE) return;  // stopped or paused: nothing shown
  ShowNextFrame();
  AdjustTiming();
}

int64_t ZRPlayerBase::MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void ZRPlayerBase::DisplayTick(int, void*, void* arg, int) {
  static_cast<ZRPlayerBase*>(arg)->OnTimerTick(MonotonicUs());
}

void ZRPlayerBase::OnTimerTick(int64_t nowUs) {
  // Pictures are due on a schedule of their own (previous due time plus the
  // display interval), not on a count of timer ticks: a tick that runs late
  // or is lost on a busy machine delays one picture, never the ones after it.
  if (GetStatus() <= ZR_PLAYER_STATUS_PAUSE || ReadyCount() == 0) {
    // Nothing to show: the next picture goes up as soon as it is there.
    m_nNextDueUs = 0;
    return;
  }
  // A tick less than half a period before the due time is the due tick.
  if (m_nNextDueUs != 0 && nowUs + kTickPeriodUs / 2 < m_nNextDueUs) return;
  OnDisplayTick();
  const int64_t intervalUs = static_cast<int64_t>(GetDisplayInterval()) * 1000;
  m_nNextDueUs = m_nNextDueUs == 0 ? nowUs + intervalUs : m_nNextDueUs + intervalUs;
  // Far behind (the machine stalled): start the schedule over from now.
  if (m_nNextDueUs + intervalUs < nowUs) m_nNextDueUs = nowUs + intervalUs;
}

int ZRPlayerBase::Register() {
  ZRTimer* timer = ZRPlayerVideoDisplayTimerGet();
  if (!timer) return 0;
  // The item runs every tick; OnTimerTick keeps the display interval.
  const int index =
      timer->Add(this, static_cast<int>(timer->GetPeriod()), &ZRPlayerBase::DisplayTick, this);
  if (index < 0) return 0;
  m_pDisplayTimer = timer;
  m_nTimerIndex = index;
  m_nDisplayInterval.store(INTERVAL_START_MS, std::memory_order_relaxed);
  // Without a manager the player cannot be presented; the timer item stays
  // until Release.
  return ZRPlayerManagerAdd(this);
}
