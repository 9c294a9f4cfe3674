#include "ZRPlayerAudioRenderer.h"

#include <cstring>

namespace {

constexpr int RING_BLOCKS = ZRPlayerAudioDevice::BLOCK_COUNT;
// Above any sample rate a PCM output offers; keeps the block arithmetic small.
constexpr int MAX_SAMPLE_RATE_HZ = 768000;

}  // namespace

ZRPlayerAudioRenderer::ZRPlayerAudioRenderer(ZRPlayerAudioDevice* device) : m_device(device) {}

ZRPlayerAudioRenderer::~ZRPlayerAudioRenderer() {
  Close();
  delete m_device;
}

int ZRPlayerAudioRenderer::BlockBytesFor(int channels, int bitsPerSample, int sampleRateHz,
                                         int blockMs) {
  if (channels < 1 || channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16) ||
      sampleRateHz <= 0 || sampleRateHz > MAX_SAMPLE_RATE_HZ) {
    return 0;
  }
  if (blockMs <= 0) blockMs = DEFAULT_BLOCK_MS;
  const int64_t frameBytes = channels * bitsPerSample / 8;
  // F × ⌊(⌊rate × F / 1000⌋ × ms) / F⌋: the bytes of blockMs, whole sample
  // frames only (8000 Hz mono 16-bit: 640; 44100 Hz stereo 16-bit: 7040).
  const int64_t bytesPerMs = int64_t{sampleRateHz} * frameBytes / 1000;
  return static_cast<int>(frameBytes * ((bytesPerMs * blockMs) / frameBytes));
}

int ZRPlayerAudioRenderer::VolumeToHundredthsDb(int volume) {
  if (volume == 0) return ZRPlayerAudioDevice::VOLUME_SILENCE_HUNDREDTHS_DB;
  // 20 hundredths of a dB a step from -20 dB: 100 → 0 dB, 50 → -10 dB, 1 → -19.8 dB.
  return (volume % 101) * 20 - 2000;
}

int ZRPlayerAudioRenderer::SetParams(int channels, int bitsPerSample, int sampleRateHz) {
  ZRAutoLock lock(&m_renderLock);
  if (m_opened.load()) return 0;
  m_channels = channels;
  m_bitsPerSample = bitsPerSample;
  m_sampleRateHz = sampleRateHz;
  return 1;
}

int ZRPlayerAudioRenderer::SetWindow(void* window) {
  ZRAutoLock lock(&m_renderLock);
  m_window = window;
  return 1;
}

int ZRPlayerAudioRenderer::Open() {
  ZRAutoLock lock(&m_renderLock);
  if (m_opened.load() || m_device == nullptr) return 0;
  if (m_blockMs <= 0) m_blockMs = DEFAULT_BLOCK_MS;
  m_blockBytes = BlockBytesFor(m_channels, m_bitsPerSample, m_sampleRateHz, m_blockMs);
  if (m_blockBytes <= 0) return 0;
  m_frameBytes = m_channels * m_bitsPerSample / 8;
  // Records and the partial block are made here: nothing is allocated while
  // playing frames up to one block long.
  if (!m_pool.Create(FRAME_RECORDS, m_blockBytes)) return 0;
  if (!m_partial.Alloc(m_blockBytes)) {
    m_pool.Destroy();
    return 0;
  }
  m_partial.size = 0;
  if (!m_device->Open(m_channels, m_bitsPerSample, m_sampleRateHz, m_blockBytes)) {
    m_pool.Destroy();
    m_partial.Free();
    return 0;
  }
  m_nextBlock = 0;
  m_inStep = 0;
  m_opened.store(1);
  m_feeder.BeginThread(&ZRPlayerAudioRenderer::FeederEntry, this);
  if (!m_feeder.IsValid()) {
    m_opened.store(0);
    m_device->Close();
    m_pool.Destroy();
    m_partial.Free();
    return 0;
  }
  return 1;
}

int ZRPlayerAudioRenderer::Play() {
  if (m_opened.load() && m_playing.load()) return 1;
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load()) return 0;
  m_playing.store(m_device->Play() ? 1 : 0);
  m_feeder.SetCtrlCode(ZRThread::CTRL_CODE_WORK_BASE);
  return 1;
}

int ZRPlayerAudioRenderer::Pause() {
  if (m_opened.load() && m_playing.load()) {
    ZRAutoLock lock(&m_renderLock);
    m_playing.store(m_device->Stop() ? 0 : 1);
  }
  return 1;
}

int ZRPlayerAudioRenderer::IsPlaying() { return m_opened.load() ? m_playing.load() : 0; }

int ZRPlayerAudioRenderer::SetVolume(int volume) {
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load()) return 0;
  if (!m_device->SetVolume(VolumeToHundredthsDb(volume))) return 0;
  m_volume = volume;
  return 1;
}

int ZRPlayerAudioRenderer::PutPCM(const ZRData& pcm, const ZRPlayerMedia::FrameCContext* context) {
  // A size without bytes would make the record claim memory it does not hold.
  if (pcm.size < 0 || (pcm.data == nullptr && pcm.size != 0)) return -1;
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load() || m_closing.load()) return -1;
  ZRPlayerAudioFramePool::Record* r = m_pool.TakeFree();
  if (r == nullptr) return 1;
  if (!r->frame.data.CopyFrom(pcm)) {
    m_pool.PutFree(r);
    return -1;
  }
  // A record is reused: without a context its old frame info must not remain.
  r->frame.Reset();
  r->frame.SetFrameInfo(context);
  m_pool.PushReady(r);
  m_feeder.SetCtrlCode(ZRThread::CTRL_CODE_WORK_BASE);
  return 0;
}

int ZRPlayerAudioRenderer::SkipByPos(int mode, int64_t position) {
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load() || m_closing.load()) return 1;
  if (mode != 0 && mode != 1) return 1;
  while (ZRPlayerAudioFramePool::Record* r = m_pool.PopReady()) {
    const int64_t at = mode == 0 ? r->frame.time : r->frame.filePos;
    if (at >= position) {
      m_pool.PushReadyFront(r);
      break;
    }
    m_pool.PutFree(r);
  }
  return 1;
}

int ZRPlayerAudioRenderer::Clear() {
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load()) return 0;
  m_partial.size = 0;
  m_pool.FreeAllReady();
  // A feeder waiting in the middle of a frame drops the rest of it.
  ++m_clearCount;
  m_inStep = 0;
  int ok = 1;
  for (int i = 0; i < RING_BLOCKS; ++i) {
    if (!m_device->Write(i * m_blockBytes, nullptr, m_blockBytes)) ok = 0;
  }
  return ok;
}

int64_t ZRPlayerAudioRenderer::GetTime() { return m_lastTimeMs.load(); }

void ZRPlayerAudioRenderer::Close() {
  m_closing.store(1);
  m_feeder.EndThread();
  ZRAutoLock lock(&m_renderLock);
  if (!m_opened.load()) return;
  m_pool.Destroy();
  m_partial.Free();
  m_device->Close();
  m_opened.store(0);
  m_playing.store(0);
}

unsigned int ZRPlayerAudioRenderer::FeederEntry(void* self) {
  static_cast<ZRPlayerAudioRenderer*>(self)->FeederLoop();
  return 0;
}

void ZRPlayerAudioRenderer::FeederLoop() {
  unsigned int waitMs = 0;
  for (;;) {
    const int code = m_feeder.GetCtrlCode(waitMs);
    if (code == ZRThread::CTRL_CODE_EXIT || m_feeder.IsExit()) break;
    // A whole idle poll passed without a frame being queued.
    const bool idle = code == ZRThread::CTRL_CODE_TIME_OUT && waitMs > 0;
    ZRAutoLock lock(&m_renderLock);
    ZRPlayerAudioFramePool::Record* r = m_playing.load() ? m_pool.PopReady() : nullptr;
    if (r != nullptr) {
      FeedFrame(r->frame);
      m_pool.PutFree(r);
      waitMs = 0;
      continue;
    }
    if (idle && m_playing.load()) FlushPartialIfStarved();
    waitMs = FEEDER_IDLE_WAIT_MS;
  }
}

void ZRPlayerAudioRenderer::FeedFrame(ZRPlayerMedia::DecodedAudioFrame& frame) {
  const int B = m_blockBytes;
  const uint8_t* p = frame.data.data;
  int left = frame.data.size;
  if (m_partial.size > 0 && m_partial.size + left < B) {
    std::memcpy(m_partial.data + m_partial.size, p, left);
    m_partial.size += left;
    return;
  }
  if (m_partial.size > 0) {
    const int take = B - m_partial.size;
    std::memcpy(m_partial.data + m_partial.size, p, take);
    m_partial.size = B;
    const int r = WriteBlock(m_partial.data);
    if (r == WRITE_CLEARED) return;
    m_partial.size = 0;
    p += take;
    left -= take;
  }
  while (left >= B) {
    if (WriteBlock(p) == WRITE_CLEARED) return;
    p += B;
    left -= B;
  }
  if (left > 0) std::memcpy(m_partial.data, p, left);
  m_partial.size = left;
  m_lastTimeMs.store(frame.time);
}

int ZRPlayerAudioRenderer::WriteBlock(const uint8_t* data) {
  const int B = m_blockBytes;
  for (;;) {
    if (m_feeder.IsExit()) return WRITE_DROPPED;
    int cursorBytes = 0;
    if (!m_device->GetWriteCursor(&cursorBytes)) return WRITE_DROPPED;
    const int cursorBlock = cursorBytes / B;
    int target = -1;
    if (!m_inStep) {
      target = (cursorBlock + BLOCKS_AHEAD) % RING_BLOCKS;
    } else {
      // Blocks from the one being played to the one we write next. 1..2: go
      // on where we left off; 3: we are two ahead already, wait for the
      // device; 0 or more than 3: the device has played all we wrote (it hears
      // silence) and we start again two blocks ahead.
      const int ahead = (m_nextBlock - cursorBlock + RING_BLOCKS) % RING_BLOCKS;
      if (ahead == 1 || ahead == 2) {
        target = m_nextBlock;
      } else if (ahead != BLOCKS_AHEAD + 1) {
        target = (cursorBlock + BLOCKS_AHEAD) % RING_BLOCKS;
      }
    }
    if (target >= 0) {
      if (!m_device->Write(target * B, data, B)) return WRITE_DROPPED;
      m_nextBlock = (target + 1) % RING_BLOCKS;
      m_inStep = 1;
      return WRITE_DONE;
    }
    const uint32_t clears = m_clearCount;
    m_renderLock.Unlock();
    m_device->WaitBlockEnd(DEVICE_WAIT_SLICE_MS);
    m_renderLock.Lock();
    if (clears != m_clearCount) return WRITE_CLEARED;
  }
}

void ZRPlayerAudioRenderer::FlushPartialIfStarved() {
  if (m_partial.size <= 0) return;
  int cursorBytes = 0;
  if (!m_device->GetWriteCursor(&cursorBytes)) return;
  const int ahead = (m_nextBlock - cursorBytes / m_blockBytes + RING_BLOCKS) % RING_BLOCKS;
  if (m_inStep && ahead >= 1 && ahead <= BLOCKS_AHEAD + 1) return;
  std::memset(m_partial.data + m_partial.size, ZRPlayerAudioSilenceByte(m_bitsPerSample),
              m_blockBytes - m_partial.size);
  m_partial.size = m_blockBytes;
  if (WriteBlock(m_partial.data) != WRITE_CLEARED) m_partial.size = 0;
}
