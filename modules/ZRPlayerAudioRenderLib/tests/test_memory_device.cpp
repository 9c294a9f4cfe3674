// The in-memory output: pace by its clock, silence behind the play position,
// block ends, the ring's wrap, and the software volume.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "ZRPlayerAudioDevice.h"

namespace {

// 8000 Hz mono 16-bit: 16 bytes a millisecond, blocks of 40 ms.
constexpr int kRateHz = 8000;
// 640 bytes is 40 ms at 16 bytes a millisecond, and the ring of 16 blocks is 10240 bytes, or 640
// ms.
constexpr int kBlockBytes = 640;
constexpr int64_t kMsUs = 1000;

}  // namespace

TEST(AudioMemoryDevice, OpenChecksTheFormat) {
  struct Case {
    // ok is what Open must answer; the rejected rows are 3 channels, 24 bits, rate 0, block 0, a
    // stereo 16-bit block of 642 and 0 channels.
    int channels, bits, rateHz, blockBytes, ok;
  } cases[] = {
      {1, 16, 8000, 640, 1}, {2, 16, 48000, 7680, 1}, {1, 8, 11025, 440, 1},
      {3, 16, 8000, 960, 0}, {1, 24, 8000, 960, 0},   {1, 16, 0, 640, 0},
      {1, 16, 8000, 0, 0},   {2, 16, 8000, 642, 0},   {0, 16, 8000, 640, 0},
  };
  for (const Case& c : cases) {
    ZRPlayerAudioMemoryDevice d;
    EXPECT_EQ(d.Open(c.channels, c.bits, c.rateHz, c.blockBytes), c.ok)
        << c.channels << "x" << c.bits << " at " << c.rateHz << ", block " << c.blockBytes;
  }
}

TEST(AudioMemoryDevice, TakesBytesAtThePaceOfItsClockOnlyWhilePlaying) {
  ZRPlayerAudioManualClock clock;
  ZRPlayerAudioMemoryDevice d(&clock);
  ASSERT_EQ(d.Open(1, 16, kRateHz, kBlockBytes), 1);
  clock.AdvanceUs(100 * kMsUs);  // stopped: nothing is taken
  EXPECT_EQ(d.Consume(), 0);
  ASSERT_EQ(d.Play(), 1);
  clock.AdvanceUs(10 * kMsUs);
  // 10 ms at 16 bytes a millisecond is 160 bytes, short of a 640-byte block, so no block end yet.
  EXPECT_EQ(d.Consume(), 160);
  EXPECT_EQ(d.BlockEnds(), 0);
  EXPECT_EQ(d.WaitBlockEnd(0), 0);
  clock.AdvanceUs(30 * kMsUs);
  // 160 + 480 = 640 bytes completes the first block, giving one block end.
  EXPECT_EQ(d.Consume(), 480);
  EXPECT_EQ(d.BlockEnds(), 1);
  EXPECT_EQ(d.WaitBlockEnd(0), 1);
  // The first wait takes the pending block end, so the second finds none.
  EXPECT_EQ(d.WaitBlockEnd(0), 0);  // auto-reset
  int cursor = -1;
  ASSERT_EQ(d.GetWriteCursor(&cursor), 1);
  EXPECT_EQ(cursor, 640);

  ASSERT_EQ(d.Stop(), 1);
  clock.AdvanceUs(1000 * kMsUs);  // a second stopped is not played
  EXPECT_EQ(d.Consume(), 0);
  ASSERT_EQ(d.Play(), 1);
  // 125 µs is one sample at 8000 Hz, 2 bytes of mono 16-bit, for 642 in all.
  clock.AdvanceUs(125);  // one sample frame
  EXPECT_EQ(d.Consume(), 2);
  EXPECT_EQ(d.ConsumedBytes(), 642);
  // The sixteen blocks of the ring loop: 16 × 40 ms later the position is back.
  clock.AdvanceUs(640 * kMsUs);
  d.Consume();
  ASSERT_EQ(d.GetWriteCursor(&cursor), 1);
  EXPECT_EQ(cursor, 642);
  EXPECT_EQ(d.BlockEnds(), 17);
}

TEST(AudioMemoryDevice, RecordsWhatItPlaysAndLeavesSilenceBehind) {
  ZRPlayerAudioManualClock clock;
  ZRPlayerAudioMemoryDevice d(&clock);
  ASSERT_EQ(d.Open(1, 16, kRateHz, kBlockBytes), 1);
  std::vector<uint8_t> block(kBlockBytes);
  for (int i = 0; i < kBlockBytes; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  // The block goes to offset 640, the second block of the ring, ahead of the play position at 0.
  ASSERT_EQ(d.Write(kBlockBytes, block.data(), kBlockBytes), 1);
  ASSERT_EQ(d.Play(), 1);
  // Two turns of the ring: the block is heard once, then only silence.
  clock.AdvanceUs(2 * 16 * 40 * kMsUs);
  d.Consume();
  const std::vector<uint8_t> rec = d.TakeRecorded();
  ASSERT_EQ(rec.size(), 2u * 16 * kBlockBytes);
  for (int i = 0; i < static_cast<int>(rec.size()); ++i) {
    // Only bytes 640 to 1279 carry the block; on the second turn that block plays silence, as
    // played bytes are left silent.
    const bool inBlock = i >= kBlockBytes && i < 2 * kBlockBytes;
    ASSERT_EQ(rec[i], inBlock ? block[i - kBlockBytes] : 0) << "byte " << i;
  }
  EXPECT_TRUE(d.Recorded().empty());
}

TEST(AudioMemoryDevice, WritesWrapAtTheEndOfTheRingAndSilenceIsOfTheFormat) {
  ZRPlayerAudioManualClock clock;
  ZRPlayerAudioMemoryDevice d(&clock);
  // 8-bit samples are unsigned: their silence is 0x80.
  ASSERT_EQ(d.Open(1, 8, 8000, 320), 1);
  const int ring = 16 * 320;
  std::vector<uint8_t> data(100, 0x11);
  // The ring is 5120 bytes: 40 bytes fill 5080 to 5119 and the other 60 wrap to 0 to 59.
  ASSERT_EQ(d.Write(ring - 40, data.data(), 100), 1);
  // An offset at the ring end or a length past the ring answers 0.
  EXPECT_EQ(d.Write(ring, data.data(), 1), 0);
  EXPECT_EQ(d.Write(0, data.data(), ring + 1), 0);
  ASSERT_EQ(d.Play(), 1);
  clock.AdvanceUs(2 * 16 * 40 * kMsUs);
  d.Consume();
  const std::vector<uint8_t> rec = d.TakeRecorded();
  ASSERT_EQ(static_cast<int>(rec.size()), 2 * ring);
  for (int i = 0; i < 2 * ring; ++i) {
    // First turn: 0 to 59 and 5080 to 5119 hold the data, all else is 0x80; the second turn is
    // silence.
    const bool written = i < 60 || (i >= ring - 40 && i < ring);
    ASSERT_EQ(rec[i], written ? 0x11 : 0x80) << "byte " << i;
  }
  ASSERT_EQ(d.Write(0, nullptr, ring), 1);
}

TEST(AudioMemoryDevice, ConsumeWakesAWaiter) {
  ZRPlayerAudioManualClock clock;
  ZRPlayerAudioMemoryDevice d(&clock);
  ASSERT_EQ(d.Open(1, 16, kRateHz, kBlockBytes), 1);
  ASSERT_EQ(d.Play(), 1);
  int woke = -1;
  std::thread waiter([&] { woke = d.WaitBlockEnd(60000); });
  while (!d.HasBlockedWaiter()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  clock.AdvanceUs(40 * kMsUs);
  d.Consume();
  waiter.join();
  EXPECT_EQ(woke, 1);
}

TEST(AudioMemoryDevice, SystemClockPacesInRealTime) {
  ZRPlayerAudioMemoryDevice d(nullptr, 0);
  ASSERT_EQ(d.Open(1, 16, kRateHz, kBlockBytes), 1);
  ASSERT_EQ(d.Play(), 1);
  // Waits end with the block ends the system clock brings.
  int ends = 0;
  // Each wait lasts at most 32 ms and 200 tries bound the test; two 40 ms blocks need about 80 ms
  // of real time.
  for (int i = 0; i < 200 && ends < 2; ++i) ends += d.WaitBlockEnd(32);
  EXPECT_EQ(ends, 2);
  EXPECT_GE(d.ConsumedBytes(), 2 * kBlockBytes);
}

TEST(AudioVolume, ScalesByHundredthsOfADecibel) {
  struct Case {
    int hundredthsDb;
    int16_t in, out;
  } cases[] = {
      {0, 1000, 1000},        {500, 1000, 1000},  {-600, 10000, 5012}, {-2000, 10000, 1000},
      {-2000, -10000, -1000}, {-10000, 32767, 0}, {-12000, -5, 0},     {-1, 32767, 32729},
  };
  // -6 dB is ×0.501 (10000 to 5012), -20 dB is ×0.1, -1 is ×0.99885 (32767 to 32729), -100 dB
  // rounds to 0 and +5 dB leaves the sample as it is.
  for (const Case& c : cases) {
    int16_t s = c.in;
    ZRPlayerAudioApplyVolume(reinterpret_cast<uint8_t*>(&s), 2, 16, c.hundredthsDb);
    EXPECT_NEAR(s, c.out, 1) << c.hundredthsDb << " on " << c.in;
  }
  uint8_t u[3] = {0x80, 0xFF, 0x00};
  // 0xFF is 127 above 0x80 and 0x00 is 128 below; a tenth of each is about 13.
  ZRPlayerAudioApplyVolume(u, 3, 8, -2000);  // a tenth of the swing around 0x80
  EXPECT_EQ(u[0], 0x80);
  EXPECT_NEAR(u[1], 128 + 13, 1);
  EXPECT_NEAR(u[2], 128 - 13, 1);
  // At -100 dB the 13 steps around the midpoint shrink to nothing, leaving 0x80.
  ZRPlayerAudioApplyVolume(u, 3, 8, -10000);
  EXPECT_EQ(u[1], 0x80);
  EXPECT_EQ(ZRPlayerAudioSilenceByte(8), 0x80);
  EXPECT_EQ(ZRPlayerAudioSilenceByte(16), 0);
}
