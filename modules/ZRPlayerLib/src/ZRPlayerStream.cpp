#include "ZRPlayerStream.h"

#include <cstring>
#include <new>

#include "ZRPThread.h"
#include "ZRPlayerAudioDecoder.h"
#include "ZRPlayerAudioRender.h"
#include "ZRPlayerZRGFile.h"

using ZRPlayerMedia::FrameCContext;

namespace {

// Waiting loops of the player stack poll in steps of 16 ms.
constexpr unsigned int kPollMs = 16;

// A mark in the ring: the pushed stream ended here (no payload, type
// unknown, the end-of-file mask).
bool IsEndMark(const FrameCContext& c) {
  return c.frame.type == ZRMedia::FRAME_U && c.CheckMask(ZRPlayerMedia::FrameInfo::MASK_END_FILE);
}

void PutLength(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLength(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction, opening, the thread.

ZRPlayerStreamBase::ZRPlayerStreamBase(int playerType) : ZRPlayerBase(playerType) {}

ZRPlayerStreamBase::~ZRPlayerStreamBase() {
  // Normally released already; the thread must end before the ring goes.
  ZRPlayerStreamBase::Release();
  delete m_pZRGDemuxer;
  delete m_pZRGFrame;
  delete[] m_pRing;
}

int ZRPlayerStreamBase::IsStopping() { return m_nAbort.load(std::memory_order_acquire); }

void ZRPlayerStreamBase::AbortWaits() {
  m_nAbort.store(1, std::memory_order_release);
  m_thread.SetExit();
}

int ZRPlayerStreamBase::OpenBySystemHeader(ZRMedia::SystemHeader* header) {
  if (header) ApplyHeader(header);
  return Register();
}

int ZRPlayerStreamBase::Start() {
  if (!m_thread.IsExit()) return 1;  // already running
  if (IsStopping()) return 0;
  m_thread.BeginThread(&ZRPlayerStreamBase::sDecodeThread, this);
  return m_thread.IsValid();
}

unsigned int ZRPlayerStreamBase::sDecodeThread(void* self) {
  return static_cast<ZRPlayerStreamBase*>(self)->DecodeThreadProcess();
}

int ZRPlayerStreamBase::SetBufferSize(int bytes) {
  m_nBufferSize.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
  return 1;
}

int ZRPlayerStreamBase::IsStreamEmpty() {
  {
    ZRAutoLock guard(&m_lockRing);
    if (m_nRingCount > 0) return 0;
  }
  return ReadyCount() == 0 ? 1 : 0;
}

int ZRPlayerStreamBase::GetKeyState() {
  ZRAutoLock guard(&m_lockRing);
  return m_nKeyState;
}

int ZRPlayerStreamBase::GetRingCapacity() {
  ZRAutoLock guard(&m_lockRing);
  return static_cast<int>(m_nRingCapacity);
}

int ZRPlayerStreamBase::GetRingRecordCount() {
  ZRAutoLock guard(&m_lockRing);
  return m_nRingCount;
}

int64_t ZRPlayerStreamBase::GetRingBytesHeld() {
  ZRAutoLock guard(&m_lockRing);
  return m_nRingHeld;
}

// ---------------------------------------------------------------------------
// Pushing.

int ZRPlayerStreamBase::PutData(const uint8_t* data, int size) {
  if (size == 0) return 1;
  if (!data || size < 0) return 0;
  ZRData d(const_cast<uint8_t*>(data), size);
  if ((!m_pZRGDemuxer || !m_pZRGDemuxer->HaveRestData()) &&
      ZRPlayerZRGFile::FrameC::CheckFrameIntegrity(d)) {
    return PutZRGFrame(data, size);
  }
  if (!m_pZRGDemuxer) {
    m_pZRGDemuxer = new (std::nothrow) ZRPlayerZRGFile::Demuxer();
    if (!m_pZRGDemuxer) return 0;
    m_pZRGDemuxer->SetForwardMode();
    int64_t capacity;
    {
      ZRAutoLock guard(&m_lockRing);
      capacity = m_nRingCapacity;
    }
    UpdateZRGFrameLimit(capacity);
  }
  if (!m_pZRGDemuxer->PutData(data, size)) return 0;
  if (IsStopping()) return 0;
  ZRData frame;
  while (m_pZRGDemuxer->GetFrame(frame)) {
    if (!PutZRGFrame(frame.data, static_cast<int>(frame.size))) return 0;
    if (IsStopping()) return 0;
  }
  return 1;
}

int ZRPlayerStreamBase::PutZRGFrame(const uint8_t* data, int size) {
  if (!data || size <= 0) return 1;
  if (!m_pZRGFrame) {
    m_pZRGFrame = new (std::nothrow) ZRPlayerZRGFile::FrameC();
    if (!m_pZRGFrame) return 0;
  }
  if (!m_pZRGFrame->ParseBuffer(data, size)) return 1;  // not a frame: ignored
  if (m_nFirstFrameTime == -1) m_nFirstFrameTime = m_pZRGFrame->time;
  FrameCContext c;
  m_pZRGFrame->ToFrameCContext(&c, static_cast<int64_t>(m_nBytesReceived), size, m_nFirstFrameTime);
  m_nBytesReceived += static_cast<uint64_t>(size);
  return PutFrameCContext(&c);
}

int ZRPlayerStreamBase::PutFrameC(ZRMedia::FrameC* frame, ZRMedia::SystemHeader* header) {
  if (!frame) return 0;
  FrameCContext c;
  c.frame = *frame;
  c.frameOrder = -1;
  c.systemHeader = header;
  return PutFrameCContext(&c);
}

int ZRPlayerStreamBase::BuildRecord(const FrameCContext* context, std::vector<uint8_t>& record) {
  const int flat = context->GetBufferLength();
  if (flat <= 0) return 0;
  try {
    record.resize(static_cast<size_t>(flat) + RECORD_FRAME_BYTES);
  } catch (...) {
    return 0;
  }
  if (context->CopyToBuffer(record.data() + 4, flat) != ZRMedia::ERR_OK) return 0;
  PutLength(record.data(), static_cast<uint32_t>(flat));
  PutLength(record.data() + 4 + flat, static_cast<uint32_t>(flat));
  return 1;
}

int64_t ZRPlayerStreamBase::RingSizeFor(const FrameCContext* context) const {
  const int64_t bytes =
      static_cast<int64_t>(context->frame.size > 0 ? context->frame.size : 0) +
      (context->userData && context->userDataSize > 0 ? context->userDataSize : 0);
  const int64_t estimate = (bytes * KEY_FRAMES_IN_RING / RING_ROUND_BYTES + 1) * RING_ROUND_BYTES;
  // A host that asks for a larger ring gets it.
  const int64_t configured = m_nBufferSize.load(std::memory_order_relaxed);
  return configured > estimate ? configured : estimate;
}

int ZRPlayerStreamBase::PutFrameCContext(FrameCContext* context) {
  if (!context) return 0;
  return Accept(context);
}

int ZRPlayerStreamBase::Accept(FrameCContext* context) {
  const int type = context->frame.type;
  const bool key = type == ZRMedia::FRAME_I || type == ZRMedia::FRAME_H;
  const bool ref = type == ZRMedia::FRAME_I || type == ZRMedia::FRAME_P;
  std::vector<uint8_t> record;
  {
    ZRAutoLock guard(&m_lockRing);
    // Gating: decoding starts at a key frame (a header frame may come
    // first); until the first frame after it only key and reference frames
    // go in, so that the decoder never starts on a picture it cannot decode.
    if ((m_nKeyState == KEY_WAIT && !key) || (m_nKeyState == KEY_ONE && !ref)) {
      m_nDropped.fetch_add(1, std::memory_order_relaxed);
      return 1;
    }
    if (!BuildRecord(context, record)) return 0;
    const int64_t recordBytes = static_cast<int64_t>(record.size());
    // The ring is sized at the first key frame; a larger key frame later,
    // or a record that could never fit, makes it grow.
    int64_t want = key ? RingSizeFor(context) : 0;
    if (recordBytes > want && recordBytes > m_nRingCapacity) {
      want = (recordBytes / RING_ROUND_BYTES + 1) * RING_ROUND_BYTES;
    }
    if (want > m_nRingCapacity && !RingGrow(want)) return 0;
    if (ref && m_nKeyState < KEY_RUNNING) ++m_nKeyState;
    if (RingWrite(record.data(), static_cast<int>(recordBytes))) {
      m_thread.SetCtrlCode(ZRThread::CTRL_CODE_WORK_BASE);
      return 1;
    }
  }
  // The ring is full: the player's policy decides.
  for (;;) {
    if (IsStopping()) break;
    if (MakeRoom(context, record)) {
      m_thread.SetCtrlCode(ZRThread::CTRL_CODE_WORK_BASE);
      return 1;
    }
    // Nobody makes room in a player whose thread does not run.
    if (m_thread.IsExit()) break;
    ZRSleep(kPollMs);
  }
  m_nDropped.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int ZRPlayerStreamBase::PutEndOfStream() {
  // The last ZRG frame waits in the demuxer for a next start code that will
  // not come.
  if (m_pZRGDemuxer && m_pZRGDemuxer->HaveRestData()) {
    ZRData rest;
    int r = 1;
    if (m_pZRGDemuxer->GetRestFrame(rest) && rest.size > 0) {
      std::vector<uint8_t> last(rest.data, rest.data + rest.size);
      m_pZRGDemuxer->Reset();
      r = PutZRGFrame(last.data(), static_cast<int>(last.size()));
    }
    m_pZRGDemuxer->Reset();
    if (!r) return 0;
  }
  FrameCContext mark;
  mark.frame.type = ZRMedia::FRAME_U;
  mark.SetMask(ZRPlayerMedia::FrameInfo::MASK_END_FILE);
  std::vector<uint8_t> record;
  if (!BuildRecord(&mark, record)) return 0;
  for (;;) {
    {
      ZRAutoLock guard(&m_lockRing);
      // Whatever follows is a new stream: it starts at its next key frame.
      m_nKeyState = KEY_WAIT;
      if (!m_pRing) return 1;  // nothing was ever queued
      if (RingWrite(record.data(), static_cast<int>(record.size()))) {
        m_thread.SetCtrlCode(ZRThread::CTRL_CODE_WORK_BASE);
        return 1;
      }
    }
    // A live ring that is full loses the mark like any frame; a lossless
    // one waits for room.
    if (GetPlayerType() == ZR_PLAYER_TYPE_STREAM_REALTIME || IsStopping() || m_thread.IsExit()) {
      return 0;
    }
    ZRSleep(kPollMs);
  }
}

void ZRPlayerStreamBase::UpdateZRGFrameLimit(int64_t ringCapacity) {
  if (!m_pZRGDemuxer) return;
  // No frame larger than the ring is gathered (before the ring exists: a
  // bound as large as the demuxers' own).
  int64_t limit = ringCapacity > 0 ? ringCapacity : static_cast<int64_t>(ZRG_FRAME_LIMIT_START);
  const int64_t configured = m_nBufferSize.load(std::memory_order_relaxed);
  if (configured > limit) limit = configured;
  m_pZRGDemuxer->SetFrameLimit(static_cast<long>(limit));
}

void ZRPlayerStreamBase::Reset() {
  if (m_pZRGDemuxer) m_pZRGDemuxer->Reset();
  m_nFirstFrameTime = -1;
  m_nBytesReceived = 0;
  ZRAutoLock guard(&m_lockRing);
  m_nKeyState = KEY_WAIT;
  RingEmpty();
}

void ZRPlayerStreamBase::Release() {
  AbortWaits();
  m_thread.EndThread();
  Reset();
  m_nTimeOnScreen.store(-1, std::memory_order_relaxed);
  m_nLastTime.store(-1, std::memory_order_relaxed);
  m_nPrevTime.store(-1, std::memory_order_relaxed);
  m_nLastAudioTime.store(-1, std::memory_order_relaxed);
  ZRPlayerBase::Release();
  m_header.ResetAll();
}

// ---------------------------------------------------------------------------
// The ring.

void ZRPlayerStreamBase::RingEmpty() {
  m_nRingRead = m_nRingWrite = m_nRingWrapMark = 0;
  m_nRingHeld = 0;
  m_nRingCount = 0;
}

int ZRPlayerStreamBase::RingWrite(const uint8_t* record, int bytes) {
  const int64_t need = bytes;
  if (!m_pRing || need <= 0 || need > m_nRingCapacity) return 0;
  // An empty ring starts over at its beginning.
  if (m_nRingHeld == 0) RingEmpty();
  const int64_t r = m_nRingRead, w = m_nRingWrite, k = m_nRingCapacity;
  if ((r < w && r < need && k < w + need) || (w < r && r < w + need) ||
      (r == w && m_nRingHeld != 0)) {
    return 0;
  }
  int64_t at = w;
  if (k < w + need) {
    // Never split: the reader turns back to 0 at the wrap mark.
    m_nRingWrapMark = w;
    at = 0;
  }
  std::memcpy(m_pRing + at, record, static_cast<size_t>(need));
  ++m_nRingCount;
  m_nRingHeld += need;
  m_nRingWrite = at + need;
  if (m_nRingWrapMark < m_nRingWrite) m_nRingWrapMark = m_nRingWrite;
  return 1;
}

int ZRPlayerStreamBase::RingRead(std::vector<uint8_t>& out) {
  if (m_nRingHeld < RECORD_FRAME_BYTES + 4) return 0;
  if (m_nRingRead == m_nRingWrapMark) m_nRingRead = 0;
  const int64_t r = m_nRingRead;
  if (r + 4 > m_nRingCapacity) return 0;
  const int64_t len = GetLength(m_pRing + r);
  // A record that does not check stalls reading until Reset.
  if (len + RECORD_FRAME_BYTES > m_nRingHeld || r + len + RECORD_FRAME_BYTES > m_nRingCapacity ||
      GetLength(m_pRing + r + 4 + len) != len) {
    return 0;
  }
  try {
    out.assign(m_pRing + r + 4, m_pRing + r + 4 + len);
  } catch (...) {
    return 0;
  }
  --m_nRingCount;
  m_nRingHeld -= len + RECORD_FRAME_BYTES;
  m_nRingRead = r + len + RECORD_FRAME_BYTES;
  return 1;
}

std::vector<std::vector<uint8_t>> ZRPlayerStreamBase::RingTakeAll() {
  std::vector<std::vector<uint8_t>> all;
  std::vector<uint8_t> flat;
  while (RingRead(flat)) all.push_back(flat);
  RingEmpty();
  return all;
}

int ZRPlayerStreamBase::RingGrow(int64_t bytes) {
  bytes = (bytes + RING_ROUND_BYTES - 1) / RING_ROUND_BYTES * RING_ROUND_BYTES;
  if (bytes <= m_nRingCapacity) return 1;
  uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
  if (!grown) return 0;
  std::vector<std::vector<uint8_t>> held;
  try {
    held = RingTakeAll();
  } catch (...) {
    delete[] grown;
    return 0;
  }
  delete[] m_pRing;
  m_pRing = grown;
  m_nRingCapacity = bytes;
  RingEmpty();
  std::vector<uint8_t> record;
  for (const std::vector<uint8_t>& flat : held) {
    record.resize(flat.size() + RECORD_FRAME_BYTES);
    PutLength(record.data(), static_cast<uint32_t>(flat.size()));
    std::memcpy(record.data() + 4, flat.data(), flat.size());
    PutLength(record.data() + 4 + flat.size(), static_cast<uint32_t>(flat.size()));
    RingWrite(record.data(), static_cast<int>(record.size()));
  }
  UpdateZRGFrameLimit(m_nRingCapacity);
  return 1;
}

// ---------------------------------------------------------------------------
// Overflow policies.

int ZRPlayerStreamBase::MakeRoom(FrameCContext*, const std::vector<uint8_t>&) {
  ZRAutoLock guard(&m_lockRing);
  m_nKeyState = KEY_WAIT;
  RingEmpty();
  m_nDropped.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

int ZRPlayerStreamRealTime::MakeRoom(FrameCContext* context, const std::vector<uint8_t>& record) {
  const int type = context->frame.type;
  const bool key = type == ZRMedia::FRAME_I || type == ZRMedia::FRAME_H;
  const bool ref = type == ZRMedia::FRAME_I || type == ZRMedia::FRAME_P;
  ZRAutoLock guard(&m_lockRing);
  // Live video must not fall behind: every queued picture goes; header
  // frames and audio stay, in their order. A picture goes even when it
  // carries the stream header: kept, it would be shown late among the live
  // pictures, and decoding resumes only at a key frame, which carries the
  // header again. (A second pass over the same frames would find nothing
  // more to discard.)
  std::vector<std::vector<uint8_t>> all = RingTakeAll();
  bool lostVideo = false;
  std::vector<uint8_t> kept;
  for (std::vector<uint8_t>& flat : all) {
    FrameCContext c;
    if (!c.CopyFromBuffer(flat.data(), static_cast<long>(flat.size()))) continue;
    const bool picture = ZRMedia::IsVideoFrame(c.frame.type);
    if (!picture && (ZRMedia::IsHeaderFrame(c.frame.type) || c.frame.type == ZRMedia::FRAME_A ||
                     (c.systemHeader != nullptr && c.headerData != nullptr) || IsEndMark(c))) {
      kept.resize(flat.size() + RECORD_FRAME_BYTES);
      PutLength(kept.data(), static_cast<uint32_t>(flat.size()));
      std::memcpy(kept.data() + 4, flat.data(), flat.size());
      PutLength(kept.data() + 4 + flat.size(), static_cast<uint32_t>(flat.size()));
      RingWrite(kept.data(), static_cast<int>(kept.size()));
      continue;
    }
    m_nDropped.fetch_add(1, std::memory_order_relaxed);
    if (c.frame.type == ZRMedia::FRAME_I || c.frame.type == ZRMedia::FRAME_P) lostVideo = true;
  }
  if (lostVideo) m_nKeyState = KEY_WAIT;
  const int bytes = static_cast<int>(record.size());
  bool written = false;
  if (key || (type == ZRMedia::FRAME_P && !lostVideo)) {
    written = RingWrite(record.data(), bytes) != 0;
  }
  if (!written && key) {
    // Not even the headers and audio leave room: start over with this
    // key frame.
    RingEmpty();
    m_nKeyState = KEY_WAIT;
    written = RingWrite(record.data(), bytes) != 0;
  }
  if (written) {
    if (type == ZRMedia::FRAME_I && m_nKeyState == KEY_WAIT) m_nKeyState = KEY_ONE;
  } else {
    m_nDropped.fetch_add(1, std::memory_order_relaxed);
    // A lost reference picture breaks the pictures that follow it.
    if (ref) m_nKeyState = KEY_WAIT;
  }
  return 1;
}

int ZRPlayerStreamFile::MakeRoom(FrameCContext*, const std::vector<uint8_t>& record) {
  // Nothing is lost: the caller waits until the decoding thread has read
  // enough.
  ZRAutoLock guard(&m_lockRing);
  return RingWrite(record.data(), static_cast<int>(record.size()));
}

// ---------------------------------------------------------------------------
// Status and timing.

void ZRPlayerStreamRealTime::ApplyStatus() {
  ZRAutoLock guard(&m_lockStatus);
  m_nStatus = m_nRequestedStatus = ZR_PLAYER_STATUS_PLAY;
  m_nSpeed = m_nRequestedSpeed = 1;
}

void ZRPlayerStreamFile::ApplyStatus() {
  ZRAutoLock guard(&m_lockStatus);
  // Stop, pause, play, fast and slow; steps and backward play need a file.
  if (m_nRequestedStatus >= ZR_PLAYER_STATUS_STOP && m_nRequestedStatus < ZR_PLAYER_STATUS_STEP) {
    m_nStatus = m_nRequestedStatus;
    m_nSpeed = m_nRequestedSpeed;
  }
}

void ZRPlayerStreamRealTime::AdjustTiming() {
  // The stream's own pace: no speed and no audio correction.
  const int c = MeasureInterval();
  if (c != 0 && c != GetDisplayInterval()) m_nDisplayInterval.store(c, std::memory_order_relaxed);
}

void ZRPlayerStreamFile::AdjustTiming() {
  int c = MeasureInterval();
  int status, speed;
  {
    ZRAutoLock guard(&m_lockStatus);
    status = m_nStatus;
    speed = m_nSpeed < 1 ? 1 : m_nSpeed;
  }
  if (status == ZR_PLAYER_STATUS_FAST) c /= speed;
  if (status == ZR_PLAYER_STATUS_SLOW) c *= speed;
  if (c != 0 && c != GetDisplayInterval()) m_nDisplayInterval.store(c, std::memory_order_relaxed);
}

ZRPlayerStreamRealTime::ZRPlayerStreamRealTime()
    : ZRPlayerStreamBase(ZR_PLAYER_TYPE_STREAM_REALTIME) {}
ZRPlayerStreamRealTime::~ZRPlayerStreamRealTime() = default;
ZRPlayerStreamFile::ZRPlayerStreamFile() : ZRPlayerStreamBase(ZR_PLAYER_TYPE_STREAM_FILE) {}
ZRPlayerStreamFile::~ZRPlayerStreamFile() = default;

// ---------------------------------------------------------------------------
// The decoding thread.

unsigned int ZRPlayerStreamBase::DecodeThreadProcess() {
  std::vector<uint8_t> flat;
  unsigned int wait = kPollMs;
  while (m_thread.GetCtrlCode(wait) != ZRThread::CTRL_CODE_EXIT) {
    ApplyStatus();
    const int status = GetStatus();
    if (status <= ZR_PLAYER_STATUS_PAUSE) {
      // Records stay in the ring.
      if (m_pAudioRender && ZRPlayerAudioRenderIsPlaying(m_pAudioRender)) {
        ZRPlayerAudioRenderPause(m_pAudioRender);
      }
      wait = kPollMs;
      continue;
    }
    if (status != ZR_PLAYER_STATUS_PLAY && m_pAudioRender &&
        ZRPlayerAudioRenderIsPlaying(m_pAudioRender)) {
      // Sound only in normal play: what waits would be out of step later.
      if (m_pAudioDecoder) ZRPlayerAudioDecoderFlush(m_pAudioDecoder);
      ZRPlayerAudioRenderClear(m_pAudioRender);
      ZRPlayerAudioRenderPause(m_pAudioRender);
    }
    int got;
    {
      ZRAutoLock guard(&m_lockRing);
      got = RingRead(flat);
    }
    if (!got) {
      wait = kPollMs;
      continue;
    }
    DecodeRecord(flat);
    wait = 0;  // the next record at once
  }
  return 0;
}

void ZRPlayerStreamBase::DecodeRecord(std::vector<uint8_t>& flat) {
  FrameCContext c;
  if (!c.CopyFromBuffer(flat.data(), static_cast<long>(flat.size()))) return;
  if (IsEndMark(c)) {
    // The end of the pushed stream: the pictures the codec still holds.
    DrainDecoder();
    return;
  }
  DecodeFrame(&c);
}
