// The SDL2 output under SDL's sound-hardware-free drivers: "disk" writes what
// the output played to a file, which is compared with what was queued;
// "dummy" plays in real time into nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ZRPlayerAudioRender.h"
#include "audio_render_rig.h"

using audiotest::Bytes;
using audiotest::Concat;
using audiotest::Pcm16;
using audiotest::Sounding;
using audiotest::WaitUntil;

namespace {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Queues the frames (times 0, 1, 2, ...) retrying while the pool is full,
// then silence frames until the last of them has been handed over: by then
// the output has taken every block of the frames.
bool PlayAll(void* h, const std::vector<Bytes>& frames, int silenceFrames) {
  std::vector<Bytes> all = frames;
  for (int i = 0; i < silenceFrames; ++i) all.push_back(Bytes(frames.back().size(), 0));
  for (size_t i = 0; i < all.size();) {
    ZRPlayerMedia::FrameCContext c;
    c.frame.time = static_cast<int64_t>(i);
    ZRData d(all[i].data(), static_cast<long>(all[i].size()));
    const int r = ZRPlayerAudioRenderPutPCM(h, d, &c);
    if (r < 0) return false;
    if (r == 0) {
      ++i;
    } else {
      usleep(2000);
    }
  }
  return WaitUntil(
      [&] { return ZRPlayerAudioRenderGetTime(h) == static_cast<int64_t>(all.size() - 1); });
}

}  // namespace

// What the disk driver wrote holds every queued sample once, in order, at the
// volume set: unchanged at 100 and scaled by 10^(-10/20) at 50 (-10 dB).
TEST(AudioSDLDevice, DiskDriverReceivesEveryQueuedSample) {
  struct Case {
    int volume;
    int channels, rateHz;
  } cases[] = {{100, 1, 8000}, {50, 1, 8000}, {100, 2, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "volume " << c.volume << ", " << c.channels << "ch @ " << c.rateHz);
    char path[] = "/tmp/zr_sdl_disk_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    void* h = ZRPlayerAudioRenderCreateWithDevice(ZRPlayerAudioSDLDeviceCreate(), c.channels, 16,
                                                  c.rateHz, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(ZRPlayerAudioRenderSetVolume(h, c.volume), 1);
    // 0.6 s in frames of 25 ms, which do not line up with the 40 ms blocks.
    const int frameSamples = c.rateHz / 40 * c.channels;
    std::vector<Bytes> frames;
    for (int i = 0; i < 24; ++i) frames.push_back(Pcm16(int64_t{i} * frameSamples, frameSamples));
    ASSERT_EQ(ZRPlayerAudioRenderPlay(h), 1);
    ASSERT_EQ(ZRPlayerAudioRenderIsPlaying(h), 1);
    ASSERT_TRUE(PlayAll(h, frames, 8));
    usleep(100000);                 // the driver writes what the last callback gave
    ZRPlayerAudioRenderDestroy(h);  // closes the device and its file
    Bytes want = Concat(frames);
    ZRPlayerAudioApplyVolume(want.data(), static_cast<int>(want.size()), 16,
                             ZRPlayerAudioRenderVolumeToHundredthsDb(c.volume));
    const Bytes file = ReadFile(path);
    EXPECT_GT(file.size(), want.size());
    EXPECT_TRUE(Sounding(file) == Sounding(want)) << Sounding(file).size() << " samples heard";
    unlink(path);
  }
}

TEST(AudioSDLDevice, DummyDriverPlaysPausesAndDestroysWhilePlaying) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  void* h =
      ZRPlayerAudioRenderCreateWithDevice(ZRPlayerAudioSDLDeviceCreate(), 2, 16, 48000, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ZRPlayerAudioRenderPlay(h), 1);
  std::vector<Bytes> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(Pcm16(i * 2048, 2048));  // 1024 sample frames
  ASSERT_TRUE(PlayAll(h, frames, 2));
  ASSERT_EQ(ZRPlayerAudioRenderPause(h), 1);
  EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(h), 0);
  ASSERT_EQ(ZRPlayerAudioRenderPlay(h), 1);
  // Destroy with the pool full and the feeder waiting for the output.
  const Bytes pcm = Pcm16(0, 4096);
  ZRData d(const_cast<uint8_t*>(pcm.data()), static_cast<long>(pcm.size()));
  ZRPlayerMedia::FrameCContext c;
  while (ZRPlayerAudioRenderPutPCM(h, d, &c) == 0) {
  }
  ZRPlayerAudioRenderDestroy(h);
}

TEST(AudioSDLDevice, CreateTakesSdlAndFallsBackToTheSilentOutput) {
  ZRMedia::SystemHeader header;
  header.audioHeader.SetFormatByBits(16);
  header.audioHeader.SetLayoutByChannels(2);
  header.audioHeader.sampleRate = 44100;
  struct Case {
    const char* backend;  // ZR_AUDIO_BACKEND, null for unset
    const char* driver;   // SDL_AUDIODRIVER
    bool toldOnStderr;
  } cases[] = {
      {nullptr, "dummy", false},
      {"memory", "no-such-driver", false},
      {"sdl", "no-such-driver", true},
      {nullptr, "no-such-driver", false},  // said once per process only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.backend ? c.backend : "(unset)") << " " << c.driver);
    if (c.backend != nullptr) {
      setenv("ZR_AUDIO_BACKEND", c.backend, 1);
    } else {
      unsetenv("ZR_AUDIO_BACKEND");
    }
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    testing::internal::CaptureStderr();
    void* h = ZRPlayerAudioRenderCreate(0, &header, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err.find("playing silently") != std::string::npos, c.toldOnStderr) << err;
    EXPECT_EQ(ZRPlayerAudioRenderPlay(h), 1);
    EXPECT_EQ(ZRPlayerAudioRenderIsPlaying(h), 1);
    ZRPlayerAudioRenderDestroy(h);
  }
  unsetenv("ZR_AUDIO_BACKEND");
}
