// The SDL2 output. The ring is ours; SDL's audio thread calls Fill, which
// copies the ring from the play position into SDL's buffer, silences what it
// took, applies the volume and signals each block end. Writes and cursor reads
// take SDL's device lock, so they never meet Fill half-way.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "ZRPlayerAudioDevice.h"

namespace {

// SDL_InitSubSystem and SDL_QuitSubSystem count their users but are not
// meant to be called from several threads at once.
std::mutex& SdlInitMutex() {
  static std::mutex m;
  return m;
}

class ZRPlayerAudioSDLDevice : public ZRPlayerAudioDevice {
 public:
  ~ZRPlayerAudioSDLDevice() override { Close(); }

  int Open(int channels, int bitsPerSample, int sampleRateHz, int blockBytes) override {
    if (m_device != 0) return 0;
    if (channels < 1 || channels > 2 || (bitsPerSample != 8 && bitsPerSample != 16) ||
        sampleRateHz <= 0 || blockBytes <= 0) {
      return 0;
    }
    const int frameBytes = channels * bitsPerSample / 8;
    if (blockBytes % frameBytes != 0 || blockBytes > (1 << 30) / BLOCK_COUNT) return 0;
    try {
      m_ring.assign(static_cast<size_t>(blockBytes) * BLOCK_COUNT,
                    ZRPlayerAudioSilenceByte(bitsPerSample));
    } catch (...) {
      return 0;
    }
    {
      std::lock_guard<std::mutex> lock(SdlInitMutex());
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        m_ring.clear();
        return 0;
      }
    }
    m_bitsPerSample = bitsPerSample;
    m_blockBytes = blockBytes;
    m_ringBytes = blockBytes * BLOCK_COUNT;
    m_silence = ZRPlayerAudioSilenceByte(bitsPerSample);
    m_cursorBytes = 0;

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = sampleRateHz;
    want.format = bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    // SDL's own buffer: the largest power of two of sample frames within a
    // quarter block (10 ms of a 40 ms block), so that the play position moves
    // in small steps and the blocks ahead are never taken early.
    int frames = 1;
    while (frames * 2 <= blockBytes / frameBytes / 4) frames *= 2;
    want.samples = static_cast<Uint16>(frames < 64 ? 64 : (frames > 4096 ? 4096 : frames));
    want.callback = &ZRPlayerAudioSDLDevice::SFill;
    want.userdata = this;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts to whatever the hardware takes.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_device == 0) {
      std::lock_guard<std::mutex> lock(SdlInitMutex());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      m_ring.clear();
      return 0;
    }
    return 1;  // SDL opens its devices paused
  }

  void Close() override {
    if (m_device == 0) return;
    SDL_CloseAudioDevice(m_device);  // waits for the audio thread
    m_device = 0;
    {
      std::lock_guard<std::mutex> lock(SdlInitMutex());
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    m_ring.clear();
    std::lock_guard<std::mutex> lock(m_endMutex);
    m_endPending = true;
    m_blockEnded.notify_all();
  }

  int Play() override {
    if (m_device == 0) return 0;
    SDL_PauseAudioDevice(m_device, 0);
    return 1;
  }

  int Stop() override {
    if (m_device == 0) return 0;
    SDL_PauseAudioDevice(m_device, 1);
    return 1;
  }

  int WaitBlockEnd(unsigned int ms) override {
    std::unique_lock<std::mutex> lock(m_endMutex);
    m_blockEnded.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_endPending; });
    if (!m_endPending) return 0;
    m_endPending = false;
    return 1;
  }

  int GetWriteCursor(int* offsetBytes) override {
    if (m_device == 0 || offsetBytes == nullptr) return 0;
    SDL_LockAudioDevice(m_device);
    *offsetBytes = m_cursorBytes;
    SDL_UnlockAudioDevice(m_device);
    return 1;
  }

  int Write(int offsetBytes, const uint8_t* data, int n) override {
    if (m_device == 0 || offsetBytes < 0 || offsetBytes >= m_ringBytes || n < 0 ||
        n > m_ringBytes) {
      return 0;
    }
    SDL_LockAudioDevice(m_device);
    int done = 0;
    int at = offsetBytes;
    while (done < n) {
      const int chunk = std::min(n - done, m_ringBytes - at);
      if (data != nullptr) {
        std::memcpy(m_ring.data() + at, data + done, chunk);
      } else {
        std::memset(m_ring.data() + at, m_silence, chunk);
      }
      done += chunk;
      at = (at + chunk) % m_ringBytes;
    }
    SDL_UnlockAudioDevice(m_device);
    return 1;
  }

  int SetVolume(int hundredthsDb) override {
    if (m_device == 0) return 0;
    m_volumeHundredthsDb.store(hundredthsDb);
    return 1;
  }

 private:
  static void SDLCALL SFill(void* self, Uint8* stream, int len) {
    static_cast<ZRPlayerAudioSDLDevice*>(self)->Fill(stream, len);
  }

  // SDL's audio thread, with the device lock held.
  void Fill(Uint8* stream, int len) {
    int done = 0;
    int ends = 0;
    while (done < len) {
      const int chunk = std::min(len - done, m_ringBytes - m_cursorBytes);
      uint8_t* p = m_ring.data() + m_cursorBytes;
      std::memcpy(stream + done, p, chunk);
      std::memset(p, m_silence, chunk);
      const int before = m_cursorBytes;
      m_cursorBytes += chunk;
      ends += m_cursorBytes / m_blockBytes - before / m_blockBytes;
      if (m_cursorBytes == m_ringBytes) m_cursorBytes = 0;
      done += chunk;
    }
    ZRPlayerAudioApplyVolume(stream, len, m_bitsPerSample, m_volumeHundredthsDb.load());
    if (ends > 0) {
      std::lock_guard<std::mutex> lock(m_endMutex);
      m_endPending = true;
      m_blockEnded.notify_all();
    }
  }

  SDL_AudioDeviceID m_device = 0;
  std::vector<uint8_t> m_ring;
  int m_bitsPerSample = 16;
  int m_blockBytes = 0;
  int m_ringBytes = 0;
  uint8_t m_silence = 0;
  int m_cursorBytes = 0;  // under SDL's device lock
  std::atomic<int> m_volumeHundredthsDb{0};
  std::mutex m_endMutex;
  std::condition_variable m_blockEnded;
  bool m_endPending = false;
};

}  // namespace

ZRPlayerAudioDevice* ZRPlayerAudioSDLDeviceCreate() {
  return new (std::nothrow) ZRPlayerAudioSDLDevice;
}
