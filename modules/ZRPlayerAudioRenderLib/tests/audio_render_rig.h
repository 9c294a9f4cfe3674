// A renderer over an in-memory device whose clock the test moves, and the
// helpers the renderer tests share: PCM with recognisable samples, queueing,
// moving the clock a block at a time once the feeder is as far ahead as it
// goes, and reading back what the device played.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ZRPlayerAudioRender.h"

namespace audiotest {

using Bytes = std::vector<uint8_t>;

// Polls pred every millisecond for up to 20 s (generous for sanitizer runs
// on a busy machine); true when it came true.
inline bool WaitUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// 16-bit PCM whose samples are never 0 (silence): sample k of the stream
// holds base + k mod 30000, so any lost, repeated or moved sample shows.
inline Bytes Pcm16(int64_t firstSample, int samples, int base = 1) {
  Bytes out(2 * samples);
  for (int i = 0; i < samples; ++i) {
    const int16_t v = static_cast<int16_t>(base + (firstSample + i) % 30000);
    std::memcpy(&out[2 * i], &v, 2);
  }
  return out;
}

// The 16-bit samples of b that are not silence.
inline std::vector<int16_t> Sounding(const Bytes& b) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    int16_t v;
    std::memcpy(&v, &b[i], 2);
    if (v != 0) out.push_back(v);
  }
  return out;
}

inline Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Rig {
  ZRPlayerAudioManualClock clock;
  ZRPlayerAudioMemoryDevice* device;  // owned by the renderer
  void* h = nullptr;
  int blockBytes = 0;
  int64_t blockUs = 0;
  int64_t queuedBytes = 0;   // PCM accepted by PutPCM
  int64_t writesBefore = 0;  // device writes not made by the feeder (Clear)

  explicit Rig(int channels = 1, int bits = 16, int rateHz = 8000)
      : device(new ZRPlayerAudioMemoryDevice(&clock)) {
    h = ZRPlayerAudioRenderCreateWithDevice(device, channels, bits, rateHz, nullptr);
    if (h != nullptr) {
      blockBytes = device->BlockBytes();
      const int frameBytes = channels * bits / 8;
      blockUs = int64_t{blockBytes} / frameBytes * 1000000 / rateHz;
    }
  }
  ~Rig() { ZRPlayerAudioRenderDestroy(h); }

  int Put(const Bytes& pcm, int64_t timeMs = 0, int64_t filePos = 0) {
    ZRPlayerMedia::FrameCContext c;
    c.frame.time = timeMs;
    c.filePos = filePos;
    ZRData d(const_cast<uint8_t*>(pcm.data()), static_cast<long>(pcm.size()));
    const int r = ZRPlayerAudioRenderPutPCM(h, d, &c);
    if (r == 0) queuedBytes += static_cast<int64_t>(pcm.size());
    return r;
  }

  // Blocks the feeder has written.
  int64_t FeederWrites() { return device->Writes() - writesBefore; }

  // Waits until the feeder can do nothing more before the device moves: it
  // waits for a block end, or every full block of the queued PCM is written.
  // False (with a failure recorded) when that does not happen.
  bool Settle() {
    const int64_t fullBlocks = queuedBytes / blockBytes;
    const bool ok =
        WaitUntil([&] { return device->HasBlockedWaiter() != 0 || FeederWrites() >= fullBlocks; });
    EXPECT_TRUE(ok) << "feeder stuck at " << FeederWrites() << " of " << fullBlocks << " blocks";
    return ok;
  }

  // Plays one block's time.
  void Step() {
    clock.AdvanceUs(blockUs);
    device->Consume();
  }

  // Queues every frame (retrying while the pool is full), moving the clock
  // one block at a time whenever the feeder is ahead; onStep runs before each
  // step with its number. Then plays until all that was written is heard.
  void PlayThrough(const std::vector<Bytes>& frames,
                   const std::function<void(int)>& onStep = nullptr) {
    size_t next = 0;
    int step = 0;
    while (next < frames.size()) {
      const int r = Put(frames[next], static_cast<int64_t>(next));
      ASSERT_GE(r, 0);
      if (r == 0) {
        ++next;
        continue;
      }
      if (!Settle()) return;
      if (onStep) onStep(step);
      ++step;
      Step();
    }
    Drain();
  }

  // Plays until every full block of the queued PCM has been written and
  // heard, with three blocks' time to spare.
  void Drain() {
    for (;;) {
      if (!Settle()) return;
      if (FeederWrites() >= queuedBytes / blockBytes && !device->HasBlockedWaiter()) break;
      Step();
    }
    for (int i = 0; i < 3; ++i) Step();
  }
};

}  // namespace audiotest
