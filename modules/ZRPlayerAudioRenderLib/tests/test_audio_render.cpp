// The renderer over the in-memory device: what reaches the device is compared
// with what was queued, sample for sample.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "ZRPlayerAudioRender.h"
#include "audio_render_rig.h"

using audiotest::Bytes;
using audiotest::Concat;
using audiotest::Pcm16;
using audiotest::Rig;
using audiotest::Sounding;
using audiotest::WaitUntil;

namespace {

// Frames cut from one stream of 16-bit samples, of the given byte sizes in
// turn, the last one trimmed so that the stream fills whole blocks.
std::vector<Bytes> CutStream(const std::vector<int>& sizes, int totalBytes, int base = 1) {
  std::vector<Bytes> frames;
  int64_t sample = 0;
  int done = 0;
  for (size_t i = 0; done < totalBytes; ++i) {
    const int n = std::min(sizes[i % sizes.size()], totalBytes - done);
    frames.push_back(Pcm16(sample, n / 2, base));
    sample += n / 2;
    done += n;
  }
  return frames;
}

}  // namespace

TEST(AudioRender, CreateChecksTheFormatAndCutsBlocksOf40Ms) {
  struct Case {
    int channels, bits, rateHz, blockBytes;  // 0: no renderer
  } cases[] = {
      {1, 16, 8000, 640},   {2, 16, 44100, 7040}, {2, 16, 48000, 7680}, {1, 8, 11025, 440},
      {1, 16, 22050, 1760}, {2, 8, 8000, 640},    {3, 16, 8000, 0},     {1, 24, 8000, 0},
      {1, 16, 0, 0},        {2, 16, -8000, 0},    {1, 8, 10, 0},
  };
  for (const Case& c : cases) {
    Rig rig(c.channels, c.bits, c.rateHz);
    EXPECT_EQ(rig.h != nullptr, c.blockBytes != 0)
        << c.channels << "x" << c.bits << "@" << c.rateHz;
    if (rig.h != nullptr) {
      EXPECT_EQ(rig.blockBytes, c.blockBytes);
      EXPECT_EQ(rig.device->IsOpen(), 1);
      EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(rig.h), 0);  // opened stopped
    }
  }
}

TEST(AudioRender, CreateFromTheStreamHeader) {
  ZRMedia::SystemHeader header;
  EXPECT_EQ(ZRPlayerAudioRenderCreate(0, nullptr, nullptr), nullptr);
  EXPECT_EQ(ZRPlayerAudioRenderCreate(0, &header, nullptr), nullptr);  // no format
  header.audioHeader.SetFormatByBits(16);
  header.audioHeader.SetLayoutByChannels(1);
  header.audioHeader.sampleRate = 8000;
  int window = 0;
  void* h = ZRPlayerAudioRenderCreate(0, &header, &window);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZRPlayerAudioRenderSetParams(h, 2, 16, 48000), 0);  // only before opening
  EXPECT_EQ(ZRPlayerAudioRenderSetHwnd(h, nullptr), 1);
  EXPECT_EQ(ZRPlayerAudioRenderPlay(h), 1);
  EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(h), 1);
  EXPECT_EQ(ZRPlayerAudioRenderPause(h), 1);
  EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(h), 0);
  ZRPlayerAudioRenderDestroy(h);
}

TEST(AudioRender, NullHandleAnswersZero) {
  ZRData pcm;
  ZRPlayerMedia::FrameCContext c;
  EXPECT_EQ(ZRPlayerAudioRenderSetParams(nullptr, 1, 16, 8000), 0);
  EXPECT_EQ(ZRPlayerAudioRenderSetHwnd(nullptr, nullptr), 0);
  EXPECT_EQ(ZRPlayerAudioRenderPlay(nullptr), 0);
  EXPECT_EQ(ZRPlayerAudioRenderPause(nullptr), 0);
  EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(nullptr), 0);
  EXPECT_EQ(ZRPlayerAudioRenderSetVolume(nullptr, 50), 0);
  EXPECT_EQ(ZRPlayerAudioRenderPutPCM(nullptr, pcm, &c), ZR_AUDIO_RENDER_CLOSED);
  EXPECT_EQ(ZRPlayerAudioRenderSkipByPos(nullptr, 0, 0), 0);
  EXPECT_EQ(ZRPlayerAudioRenderClear(nullptr), 0);
  EXPECT_EQ(ZRPlayerAudioRenderGetTime(nullptr), 0);
  ZRPlayerAudioRenderDestroy(nullptr);
  EXPECT_EQ(ZRPlayerAudioRenderCreateWithDevice(nullptr, 1, 16, 8000, nullptr), nullptr);
}

TEST(AudioRender, SixteenFramesQueueWhileStoppedAndTheSeventeenthWaits) {
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  const Bytes pcm = Pcm16(0, 100);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.Put(pcm, i * 10), ZR_AUDIO_RENDER_QUEUED) << i;
  EXPECT_EQ(rig.Put(pcm), ZR_AUDIO_RENDER_POOL_FULL);
  // Records come back to the free list through a skip and through Clear.
  ASSERT_EQ(ZRPlayerAudioRenderSkipByPos(rig.h, ZR_AUDIO_RENDER_SKIP_BY_TIME, 30), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.Put(pcm), ZR_AUDIO_RENDER_QUEUED) << i;
  EXPECT_EQ(rig.Put(pcm), ZR_AUDIO_RENDER_POOL_FULL);
  ASSERT_EQ(ZRPlayerAudioRenderClear(rig.h), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.Put(pcm), ZR_AUDIO_RENDER_QUEUED) << i;
  EXPECT_EQ(rig.Put(pcm), ZR_AUDIO_RENDER_POOL_FULL);
  // Bad PCM is refused without taking a record.
  ZRData bad(nullptr, 10);
  ZRPlayerMedia::FrameCContext c;
  EXPECT_EQ(ZRPlayerAudioRenderPutPCM(rig.h, bad, &c), ZR_AUDIO_RENDER_CLOSED);
  ZRData negative(const_cast<uint8_t*>(pcm.data()), -2);
  EXPECT_EQ(ZRPlayerAudioRenderPutPCM(rig.h, negative, &c), ZR_AUDIO_RENDER_CLOSED);
}

TEST(AudioRender, FramesAreCutIntoBlocksAcrossTheirBoundaries) {
  Rig rig;  // 8000 Hz mono 16-bit: blocks of 640 bytes
  ASSERT_NE(rig.h, nullptr);
  const Bytes stream = Pcm16(0, 1400);
  auto frame = [&](int i) {
    return Bytes(stream.begin() + 200 * i, stream.begin() + 200 * (i + 1));
  };
  // The clock stands still: the device takes nothing while the feeder cuts.
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.Put(frame(i), 100 + i), 0);
  ASSERT_TRUE(WaitUntil([&] { return ZRPlayerAudioRenderGetTime(rig.h) == 103; }));
  // Three frames of 200 bytes made no block; the fourth completed the first
  // and left 160 bytes waiting.
  EXPECT_EQ(rig.FeederWrites(), 1);
  for (int i = 4; i < 6; ++i) ASSERT_EQ(rig.Put(frame(i), 100 + i), 0);
  // 160 + 400 bytes do not fill a block: still one write, and the time of the
  // last frame that completed a block.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rig.FeederWrites(), 1);
  EXPECT_EQ(ZRPlayerAudioRenderGetTime(rig.h), 103);
  ASSERT_EQ(rig.Put(frame(6), 106), 0);  // 760 bytes: a second block, 120 left
  ASSERT_TRUE(rig.Settle());
  rig.Step();  // the second block waits for the device to move
  ASSERT_TRUE(WaitUntil([&] { return ZRPlayerAudioRenderGetTime(rig.h) == 106; }));
  EXPECT_EQ(rig.FeederWrites(), 2);
  for (int i = 0; i < 4; ++i) rig.Step();
  const Bytes rec = rig.device->TakeRecorded();
  // Two blocks of silence (the first write goes two blocks ahead), then the
  // two blocks exactly as the stream ran, then silence.
  ASSERT_EQ(rec.size(), 5u * 640);
  EXPECT_EQ(Bytes(rec.begin(), rec.begin() + 1280), Bytes(1280, 0));
  EXPECT_EQ(Bytes(rec.begin() + 1280, rec.begin() + 2560),
            Bytes(stream.begin(), stream.begin() + 1280));
  EXPECT_EQ(Bytes(rec.begin() + 2560, rec.end()), Bytes(640, 0));
}

// Whatever the frame sizes, pauses included, the device hears two blocks of
// silence and then every queued sample once, in order, without a gap.
TEST(AudioRender, DeviceHearsEverySampleInOrderWithoutGaps) {
  struct Case {
    const char* name;
    int channels, rateHz;
    std::vector<int> frameBytes;
    std::vector<int> pauseAtSteps;
  } cases[] = {
      {"small frames", 1, 8000, {200}, {}},
      {"frames of one block", 1, 8000, {640}, {}},
      {"frames of several blocks", 1, 8000, {2000}, {}},
      {"odd sizes", 1, 8000, {2, 638, 642, 1300, 100, 4}, {}},
      {"odd sizes, paused twice", 1, 8000, {2, 638, 642, 1300, 100, 4}, {2, 9}},
      {"48 kHz stereo, 1024-sample frames", 2, 48000, {4096}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.channels, 16, c.rateHz);
    ASSERT_NE(rig.h, nullptr);
    const std::vector<Bytes> frames = CutStream(c.frameBytes, 30 * rig.blockBytes);
    ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
    rig.PlayThrough(frames, [&](int step) {
      for (int at : c.pauseAtSteps) {
        if (step != at) continue;
        // While paused the clock runs but the device takes nothing.
        ASSERT_EQ(ZRPlayerAudioRenderPause(rig.h), 1);
        ASSERT_EQ(ZRPlayerAudioRenderIsPlaying(rig.h), 0);
        const int64_t consumed = rig.device->ConsumedBytes();
        for (int i = 0; i < 5; ++i) rig.Step();
        ASSERT_EQ(rig.device->ConsumedBytes(), consumed);
        ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
        ASSERT_EQ(ZRPlayerAudioRenderIsPlaying(rig.h), 1);
      }
    });
    const Bytes rec = rig.device->TakeRecorded();
    const Bytes want = Concat(frames);
    const size_t lead = 2 * rig.blockBytes;
    ASSERT_GE(rec.size(), lead + want.size());
    EXPECT_EQ(Bytes(rec.begin(), rec.begin() + lead), Bytes(lead, 0));
    EXPECT_TRUE(Bytes(rec.begin() + lead, rec.begin() + lead + want.size()) == want);
    EXPECT_EQ(Bytes(rec.begin() + lead + want.size(), rec.end()),
              Bytes(rec.size() - lead - want.size(), 0));
    EXPECT_EQ(ZRPlayerAudioRenderGetTime(rig.h), static_cast<int64_t>(frames.size() - 1));
  }
}

TEST(AudioRender, SkipDropsQueuedFramesBeforeTheTimeOrFilePosition) {
  struct Case {
    const char* name;
    int mode;
    int64_t position;
    int firstKept;  // index of the first frame still heard (10 = none)
  } cases[] = {
      {"time", ZR_AUDIO_RENDER_SKIP_BY_TIME, 200, 5},
      {"time between frames", ZR_AUDIO_RENDER_SKIP_BY_TIME, 201, 6},
      {"time beyond every frame", ZR_AUDIO_RENDER_SKIP_BY_TIME, 100000, 10},
      {"time before the first frame", ZR_AUDIO_RENDER_SKIP_BY_TIME, -5, 0},
      {"file position", ZR_AUDIO_RENDER_SKIP_BY_FILE_POS, 3 * 5000, 3},
      {"file position past 2^32", ZR_AUDIO_RENDER_SKIP_BY_FILE_POS, (int64_t{1} << 32) + 1, 10},
      {"unknown mode", 7, 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    ASSERT_NE(rig.h, nullptr);
    std::vector<Bytes> frames;
    for (int i = 0; i < 10; ++i) {
      frames.push_back(Pcm16(320 * i, 320));  // one block each
      ASSERT_EQ(rig.Put(frames.back(), 40 * i, 5000 * i), 0);
    }
    ASSERT_EQ(ZRPlayerAudioRenderSkipByPos(rig.h, c.mode, c.position), 1);
    rig.queuedBytes = 640 * (10 - c.firstKept);
    ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
    rig.Drain();
    const std::vector<int16_t> heard = Sounding(rig.device->TakeRecorded());
    std::vector<Bytes> kept(frames.begin() + c.firstKept, frames.end());
    EXPECT_TRUE(heard == Sounding(Concat(kept))) << heard.size() << " samples heard";
  }
}

TEST(AudioRender, ClearDropsTheQueueThePartialBlockAndTheDeviceBlocks) {
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  // Frames of five blocks: the feeder is in the middle of one when Clear comes.
  const std::vector<Bytes> old = CutStream({3200 + 100}, 16 * 3300, 1);
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  for (const Bytes& f : old) {
    if (rig.Put(f) != 0) break;
  }
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(rig.Settle());
    rig.Step();
  }
  ASSERT_TRUE(rig.Settle());
  const Bytes before = rig.device->TakeRecorded();
  const int64_t writes = rig.device->Writes();
  ASSERT_EQ(ZRPlayerAudioRenderClear(rig.h), 1);
  EXPECT_EQ(rig.device->Writes() - writes, 16);  // the whole ring silenced
  rig.writesBefore = rig.device->Writes();
  // New PCM from another range of sample values.
  const std::vector<Bytes> fresh = CutStream({640}, 8 * 640, 20000);
  rig.queuedBytes = 0;
  rig.PlayThrough(fresh);
  const Bytes after = rig.device->TakeRecorded();
  // Before Clear: the old stream from its start; after: none of it, only
  // silence and the new stream whole.
  const std::vector<int16_t> oldHeard = Sounding(before);
  const std::vector<int16_t> oldAll = Sounding(Concat(old));
  ASSERT_GT(oldHeard.size(), 0u);
  EXPECT_TRUE(std::equal(oldHeard.begin(), oldHeard.end(), oldAll.begin()));
  EXPECT_TRUE(Sounding(after) == Sounding(Concat(fresh)));
}

TEST(AudioRender, VolumeGoesToTheDeviceInHundredthsOfADecibel) {
  struct Case {
    int volume, hundredthsDb;
  } cases[] = {{0, -10000}, {100, 0}, {50, -1000}, {1, -1980}, {101, -2000}, {99, -20}};
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  for (const Case& c : cases) {
    EXPECT_EQ(ZRPlayerAudioRenderVolumeToHundredthsDb(c.volume), c.hundredthsDb) << c.volume;
    ASSERT_EQ(ZRPlayerAudioRenderSetVolume(rig.h, c.volume), 1);
    EXPECT_EQ(rig.device->VolumeHundredthsDb(), c.hundredthsDb) << c.volume;
  }
}

namespace {

// An output that refuses every volume.
class NoVolumeDevice : public ZRPlayerAudioMemoryDevice {
 public:
  int SetVolume(int) override { return 0; }
};

}  // namespace

TEST(AudioRender, VolumeRefusedByTheDeviceFails) {
  void* h = ZRPlayerAudioRenderCreateWithDevice(new NoVolumeDevice, 1, 16, 8000, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ZRPlayerAudioRenderSetVolume(h, 50), 0);
  ZRPlayerAudioRenderDestroy(h);
}

// When the queue runs dry the device hears silence, not the blocks it played
// sixteen blocks ago; the PCM short of a block is heard too, padded.
TEST(AudioRender, RunningDryPlaysSilenceAndTheTailIsHeard) {
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  const Bytes first = Pcm16(0, 3 * 320 + 100);  // three blocks and 200 bytes
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  ASSERT_EQ(rig.Put(first), 0);
  rig.Drain();
  // The feeder pads the 200 bytes once the device has played everything.
  ASSERT_TRUE(WaitUntil([&] { return rig.FeederWrites() == 4; }));
  for (int i = 0; i < 40; ++i) rig.Step();  // more than two turns of the ring
  const Bytes second = Pcm16(5000, 320);
  rig.queuedBytes = 0;
  rig.writesBefore = rig.device->Writes();
  ASSERT_EQ(rig.Put(second), 0);
  rig.Drain();
  const Bytes rec = rig.device->TakeRecorded();
  EXPECT_TRUE(Sounding(rec) == Sounding(Concat({first, second})));
}

TEST(AudioRender, TimeIsThatOfTheLastFrameHandedToTheDevice) {
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  EXPECT_EQ(ZRPlayerAudioRenderGetTime(rig.h), 0);
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  ASSERT_EQ(rig.Put(Pcm16(0, 320), 1000), 0);
  ASSERT_EQ(rig.Put(Pcm16(320, 320), 1040), 0);
  // Nothing has been heard yet (the clock stands), but the first block is
  // handed over; the second waits until the device moves.
  ASSERT_TRUE(WaitUntil([&] { return ZRPlayerAudioRenderGetTime(rig.h) == 1000; }));
  EXPECT_EQ(rig.device->ConsumedBytes(), 0);
  ASSERT_TRUE(rig.Settle());
  EXPECT_EQ(ZRPlayerAudioRenderGetTime(rig.h), 1000);
  rig.Step();
  ASSERT_TRUE(WaitUntil([&] { return ZRPlayerAudioRenderGetTime(rig.h) == 1040; }));
  // The device has played one block of the silence in front of them.
  EXPECT_EQ(rig.device->ConsumedBytes(), 640);
}

TEST(AudioRender, DestroyWhileTheFeederWaitsForTheDevice) {
  for (int paused = 0; paused < 2; ++paused) {
    Rig rig;
    ASSERT_NE(rig.h, nullptr);
    ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
    while (rig.Put(Pcm16(0, 2000)) == 0) {
    }
    ASSERT_TRUE(rig.Settle());
    ASSERT_EQ(rig.device->HasBlockedWaiter(), 1);
    if (paused) {
      ASSERT_EQ(ZRPlayerAudioRenderPause(rig.h), 1);
    }
    ZRPlayerAudioRenderDestroy(rig.h);  // ends the feeder in its wait; nothing leaks
    rig.h = nullptr;
  }
}

// The player's audio thread queues, pauses, plays, sets the volume and asks
// the time while the clock runs on another thread: every sample arrives once
// and in order, whatever silence the scheduling put between them.
TEST(AudioRender, ConcurrentQueueingPausingAndPlaying) {
  Rig rig;
  ASSERT_NE(rig.h, nullptr);
  const std::vector<Bytes> frames = CutStream({2, 638, 642, 1300, 100, 4}, 120 * 640);
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop.load()) {
      rig.clock.AdvanceUs(5000);
      rig.device->Consume();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  std::mt19937 rng(3);
  for (size_t i = 0; i < frames.size();) {
    const int r = rig.Put(frames[i], static_cast<int64_t>(i));
    ASSERT_GE(r, 0);
    if (r == 0) ++i;
    if (r == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    switch (rng() % 16) {
      case 0:
        ZRPlayerAudioRenderPause(rig.h);
        break;
      case 1:
      case 2:
        ZRPlayerAudioRenderPlay(rig.h);
        break;
      case 3:
        ZRPlayerAudioRenderSetVolume(rig.h, static_cast<int>(rng() % 101));
        break;
      case 4:
        (void)ZRPlayerAudioRenderGetTime(rig.h);
        break;
      default:
        break;
    }
  }
  ASSERT_EQ(ZRPlayerAudioRenderPlay(rig.h), 1);
  ASSERT_TRUE(WaitUntil([&] {
    return ZRPlayerAudioRenderGetTime(rig.h) == static_cast<int64_t>(frames.size() - 1);
  }));
  // The last blocks are at most three blocks ahead of the device.
  const int64_t fed = rig.device->ConsumedBytes();
  ASSERT_TRUE(WaitUntil([&] { return rig.device->ConsumedBytes() > fed + 4 * 640; }));
  stop.store(true);
  device.join();
  EXPECT_TRUE(Sounding(rig.device->TakeRecorded()) == Sounding(Concat(frames)));
}
