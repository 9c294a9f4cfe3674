// The in-memory device: the ring is a vector, the play position moves with
// the clock (sample frames due = rate × time played), and what it passes is
// copied to the recording and replaced by silence.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ZRPlayerAudioDevice.h"

namespace {

// The default clock when the constructor gets none; steady_clock never goes backwards.
class SystemClock : public ZRPlayerAudioClock {
 public:
  int64_t NowUs() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

// Atomic loads and stores let another thread set the time while the device reads it without the
// device mutex.
int64_t ZRPlayerAudioManualClock::NowUs() { return __atomic_load_n(&m_nowUs, __ATOMIC_ACQUIRE); }

void ZRPlayerAudioManualClock::SetUs(int64_t us) {
  __atomic_store_n(&m_nowUs, us, __ATOMIC_RELEASE);
}

void ZRPlayerAudioManualClock::AdvanceUs(int64_t us) {
  __atomic_fetch_add(&m_nowUs, us, __ATOMIC_ACQ_REL);
}

// All device state, guarded by mutex; clock points at the caller's clock or at systemClock.
struct ZRPlayerAudioMemoryDevice::State {
  SystemClock systemClock;
  ZRPlayerAudioClock* clock = nullptr;
  bool ownClock = false;  // paced by the system clock: waits can be timed to the next block end
  bool record = true;

  std::mutex mutex;
  std::condition_variable blockEnded;
  bool open = false;
  bool playing = false;
  int frameBytes = 0;
  int rateHz = 0;
  int blockBytes = 0;
  int ringBytes = 0;
  uint8_t silence = 0;
  std::vector<uint8_t> ring;
  int cursorBytes = 0;            // next byte to take
  int64_t consumedFrames = 0;     // sample frames taken since opening
  int64_t playStartUs = 0;        // clock time of the last Play
  int64_t framesAtPlayStart = 0;  // consumedFrames at the last Play
  // Block boundaries the play position has crossed since Open; endPending marks that at least one
  // was crossed since WaitBlockEnd last returned 1.
  int64_t blockEnds = 0;
  bool endPending = false;
  int volumeHundredthsDb = 0;
  int64_t writes = 0;
  int waiters = 0;  // threads inside WaitBlockEnd
  std::vector<uint8_t> recorded;

  // Takes what is due by the clock; the mutex is held.
  int64_t Catch() {
    // Nothing is consumed while closed or stopped.
    if (!open || !playing) return 0;
    const int64_t elapsedUs = clock->NowUs() - playStartUs;
    if (elapsedUs <= 0) return 0;
    // Frames due are counted from the last Play, not added up step by step, so truncation never
    // drifts: at 44100 Hz, 250000 us elapsed gives 44100 × 250000 / 1000000 = 11025 frames.
    const int64_t due = framesAtPlayStart + elapsedUs * rateHz / 1000000;
    if (due <= consumedFrames) return 0;
    const int64_t frames = due - consumedFrames;
    consumedFrames = due;
    int64_t bytes = frames * frameBytes;
    const int64_t total = bytes;
    int64_t ends = 0;
    if (!record && bytes > 2 * static_cast<int64_t>(ringBytes)) {
      // A long catch-up without recording: whole turns of the ring only
      // silence it and end every block.
      const int64_t turns = bytes / ringBytes - 1;
      ends += turns * ZRPlayerAudioDevice::BLOCK_COUNT;
      bytes -= turns * ringBytes;
    }
    while (bytes > 0) {
      // A chunk stops at the ring's end, so the copy and the memset stay inside the vector; the
      // cursor then wraps to 0.
      const int chunk = static_cast<int>(std::min<int64_t>(bytes, ringBytes - cursorBytes));
      uint8_t* p = ring.data() + cursorBytes;
      if (record) {
        try {
          recorded.insert(recorded.end(), p, p + chunk);
        } catch (...) {
          record = false;  // out of memory: stop recording rather than throw
        }
      }
      // What the play position passes becomes silence, so a block that is not written again
      // replays silence instead of old audio.
      std::memset(p, silence, chunk);
      const int before = cursorBytes;
      cursorBytes += chunk;
      // Counts the boundaries crossed: with 7040-byte blocks, the cursor moving from 7000 to 7100
      // gives 1 − 0 = 1 end.
      ends += cursorBytes / blockBytes - before / blockBytes;
      if (cursorBytes == ringBytes) cursorBytes = 0;
      bytes -= chunk;
    }
    if (ends > 0) {
      blockEnds += ends;
      endPending = true;
      blockEnded.notify_all();
    }
    // The bytes due, whole turns skipped without recording included.
    return total;
  }
};

ZRPlayerAudioMemoryDevice::ZRPlayerAudioMemoryDevice(ZRPlayerAudioClock* clock, int record)
    : m_state(new State) {
  m_state->clock = clock != nullptr ? clock : &m_state->systemClock;
  // Only the system clock lets WaitBlockEnd work out when the next block will end.
  m_state->ownClock = clock == nullptr;
  m_state->record = record != 0;
}

ZRPlayerAudioMemoryDevice::~ZRPlayerAudioMemoryDevice() {
  Close();
  delete m_state;
}

int ZRPlayerAudioMemoryDevice::Open(int channels, int bitsPerSample, int sampleRateHz,
                                    int blockBytes) {
  if (channels < 1 || channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16) ||
      sampleRateHz <= 0 || blockBytes <= 0) {
    return 0;
  }
  const int frameBytes = channels * bitsPerSample / 8;
  // Blocks must hold whole sample frames, and the ring of BLOCK_COUNT blocks stays within 1 GiB,
  // so ringBytes fits an int.
  if (blockBytes % frameBytes != 0 || blockBytes > (1 << 30) / BLOCK_COUNT) return 0;
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  s.frameBytes = frameBytes;
  s.rateHz = sampleRateHz;
  s.blockBytes = blockBytes;
  s.ringBytes = blockBytes * BLOCK_COUNT;
  s.silence = ZRPlayerAudioSilenceByte(bitsPerSample);
  // assign may throw bad_alloc; Open then returns 0 and does not throw.
  try {
    s.ring.assign(s.ringBytes, s.silence);
  } catch (...) {
    s.ring.clear();
    return 0;
  }
  // Reopening starts fresh: cursor at 0, counts and recording emptied, stopped.
  s.cursorBytes = 0;
  s.consumedFrames = 0;
  s.blockEnds = 0;
  s.endPending = false;
  s.writes = 0;
  s.recorded.clear();
  s.playing = false;
  s.open = true;
  return 1;
}

void ZRPlayerAudioMemoryDevice::Close() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->open = false;
  m_state->playing = false;
  m_state->ring.clear();
  m_state->blockEnded.notify_all();
}

int ZRPlayerAudioMemoryDevice::Play() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  if (!s.open) return 0;
  if (s.playing) return 1;
  s.playing = true;
  // The clock base restarts from the frames already consumed, so time spent stopped is not counted
  // as played.
  s.playStartUs = s.clock->NowUs();
  s.framesAtPlayStart = s.consumedFrames;
  return 1;
}

int ZRPlayerAudioMemoryDevice::Stop() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  if (!s.open) return 0;
  // Takes what was due up to now before stopping, so the stop point matches the clock.
  s.Catch();
  s.playing = false;
  return 1;
}

int ZRPlayerAudioMemoryDevice::WaitBlockEnd(unsigned int ms) {
  std::unique_lock<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  // Returns 1 when a block ended since WaitBlockEnd last returned 1, whether before the call or
  // during the wait; 0 on timeout. waiters feeds HasBlockedWaiter.
  s.Catch();
  ++s.waiters;
  if (!s.endPending) {
    unsigned int waitMs = ms;
    if (s.ownClock && s.open && s.playing) {
      // Wake when the block under the play position is due to end.
      const int64_t leftFrames = (s.blockBytes - s.cursorBytes % s.blockBytes) / s.frameBytes;
      const int64_t leftMs = leftFrames * 1000 / s.rateHz + 1;
      waitMs = static_cast<unsigned int>(std::min<int64_t>(ms, leftMs));
    }
    // With a caller's clock the wait ends early only when another call's Catch notifies; the Catch
    // after it picks up whatever the clock moved meanwhile.
    s.blockEnded.wait_for(lock, std::chrono::milliseconds(waitMs), [&s] { return s.endPending; });
    s.Catch();
  }
  --s.waiters;
  if (!s.endPending) return 0;
  s.endPending = false;
  return 1;
}

int ZRPlayerAudioMemoryDevice::GetWriteCursor(int* offsetBytes) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  if (!s.open || offsetBytes == nullptr) return 0;
  // The cursor returned is the play position after catching up to the clock.
  s.Catch();
  *offsetBytes = s.cursorBytes;
  return 1;
}

int ZRPlayerAudioMemoryDevice::Write(int offsetBytes, const uint8_t* data, int n) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  State& s = *m_state;
  // A write may start anywhere in the ring and wrap past its end, but it is never longer than one
  // ring.
  if (!s.open || offsetBytes < 0 || offsetBytes >= s.ringBytes || n < 0 || n > s.ringBytes) {
    return 0;
  }
  ++s.writes;
  int done = 0;
  int at = offsetBytes;
  while (done < n) {
    const int chunk = std::min(n - done, s.ringBytes - at);
    // Null data writes silence; the renderer's Clear blanks every block this way.
    if (data != nullptr) {
      std::memcpy(s.ring.data() + at, data + done, chunk);
    } else {
      std::memset(s.ring.data() + at, s.silence, chunk);
    }
    done += chunk;
    at = (at + chunk) % s.ringBytes;
  }
  return 1;
}

int ZRPlayerAudioMemoryDevice::SetVolume(int hundredthsDb) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (!m_state->open) return 0;
  // The level is only stored for VolumeHundredthsDb; the samples are not scaled.
  m_state->volumeHundredthsDb = hundredthsDb;
  return 1;
}

int64_t ZRPlayerAudioMemoryDevice::Consume() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Moves the position up to the clock without waiting and returns the bytes taken.
  return m_state->Catch();
}

std::vector<uint8_t> ZRPlayerAudioMemoryDevice::Recorded() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->recorded;
}

std::vector<uint8_t> ZRPlayerAudioMemoryDevice::TakeRecorded() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  std::vector<uint8_t> out;
  // Swapping hands the caller the recording and leaves an empty one, without a copy.
  out.swap(m_state->recorded);
  return out;
}

int64_t ZRPlayerAudioMemoryDevice::ConsumedBytes() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // Includes the silence taken during whole turns that were skipped without recording.
  return m_state->consumedFrames * m_state->frameBytes;
}

int64_t ZRPlayerAudioMemoryDevice::BlockEnds() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->blockEnds;
}

int ZRPlayerAudioMemoryDevice::IsOpen() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->open ? 1 : 0;
}

int ZRPlayerAudioMemoryDevice::IsPlaying() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->playing ? 1 : 0;
}

int ZRPlayerAudioMemoryDevice::VolumeHundredthsDb() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->volumeHundredthsDb;
}

int64_t ZRPlayerAudioMemoryDevice::Writes() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->writes;
}

int ZRPlayerAudioMemoryDevice::BlockBytes() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->blockBytes;
}

int ZRPlayerAudioMemoryDevice::HasBlockedWaiter() {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // 1 while some thread is inside WaitBlockEnd with no block end pending yet.
  return m_state->waiters > 0 && !m_state->endPending ? 1 : 0;
}
