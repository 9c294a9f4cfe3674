// What the player tests share: in-memory renderers, a player that exposes the
// engine's steps, and H.264 streams made with the FFmpeg binding's encoder.
#ifndef ZRPLAYERLIB_TESTS_ZRPLAYERTESTSUPPORT_H
#define ZRPLAYERLIB_TESTS_ZRPLAYERTESTSUPPORT_H

#include <cstdlib>
#include <functional>
#include <vector>

#include "ZRFFMpegLib.h"
#include "ZRPThread.h"
#include "ZRPlayerBase.h"
#include "ZRPlayerManager.h"
#include "ZRTimer.h"

namespace zrtest {

// The renderers' in-memory back ends (no screen, no sound card).
inline void UseMemoryBackEnds() {
  setenv("ZR_VIDEO_BACKEND", "memory", 1);
  setenv("ZR_AUDIO_BACKEND", "memory", 1);
}

// A player that opens by system header and lets the test drive the engine:
// decode on the test's thread, tick by hand (its timer item is paused).
class EnginePlayer : public ZRPlayerBase {
 public:
  explicit EnginePlayer(int type = ZR_PLAYER_TYPE_FILE) : ZRPlayerBase(type) {}
  ~EnginePlayer() override { Release(); }

  // Media objects and registration; with manualTicks the display timer's
  // item is paused so that only Tick() shows pictures.
  int Open(ZRMedia::SystemHeader* header, bool manualTicks = true) {
    if (!CreateMediaObjects(header)) return 0;
    if (!Register()) return 0;
    if (manualTicks) m_pDisplayTimer->Pause(this, m_nTimerIndex);
    return 1;
  }
  void SetStatus(int status, int speed = 1) {
    RequestStatus(status, speed);
    ApplyRequestedStatus();
  }
  void Tick() { OnDisplayTick(); }
  int IsStopping() override { return stopping; }

  // A picture of its own (no decoder) with a presentation time.
  int Deliver(int64_t timeMs) {
    ZRPlayerMedia::DecodedVideoFrame w;
    if (!w.image.Create(16, 16, ZRImage::CS_YUV420, 0)) return 0;
    w.time = timeMs;
    w.type = ZRMedia::FRAME_P;
    return DeliverVideoFrame(&w);
  }

  using ZRPlayerBase::ApplyHeader;
  using ZRPlayerBase::DecodeFrame;
  using ZRPlayerBase::DrainDecoder;
  using ZRPlayerBase::FlushVideo;
  using ZRPlayerBase::FreeCount;
  using ZRPlayerBase::IsEndQueued;
  using ZRPlayerBase::OnTimerTick;
  using ZRPlayerBase::QueueFileEnd;
  using ZRPlayerBase::ReadyCount;
  using ZRPlayerBase::Register;

  uint32_t SampleCount() const { return m_nSampleCount; }
  int Lent() const { return m_nLent; }
  void* VideoDecoder() const { return m_pVideoDecoder; }
  void* AudioDecoder() const { return m_pAudioDecoder; }
  void* AudioRender() const { return m_pAudioRender; }
  ZRTimer* DisplayTimer() const { return m_pDisplayTimer; }
  int TimerIndex() const { return m_nTimerIndex; }

  std::atomic<int> stopping{1};
};

// An H.264 stream of `count` pictures 40 ms apart.
struct Stream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int64_t> times;
  std::vector<int> types;
};

// With noisy pictures every frame is about as large as a key frame.
inline Stream MakeH264(int count, int width = 352, int height = 288, int gop = 15,
                       bool noisy = false) {
  Stream s;
  ZRMedia::VideoEncodeParams p;
  p.GetH264DefaultParams();
  p.width = width;
  p.height = height;
  p.gopSize = gop;
  // Noise at a rate that keeps it: every picture close to its raw size.
  if (noisy) p.bitRate = 100000000;
  void* enc = ZRFFMpegVideoEncoderCreate(&p);
  if (!enc) return s;
  std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2);
  for (int i = 0; i < count; ++i) {
    uint32_t seed = 2463534242u + static_cast<uint32_t>(i);
    for (size_t k = 0; k < pic.size(); ++k) {
      if (noisy) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        pic[k] = static_cast<uint8_t>(seed);
      } else {
        pic[k] = static_cast<uint8_t>((k % width) + i * 3);
      }
    }
    ZRMedia::VideoFrameR f;
    f.SetFrameYUV420(pic.data(), width, height);
    f.time = i * 40;
    ZRMedia::FrameC c;
    if (ZRFFMpegVideoEncoderPutFrame(enc, &f) && ZRFFMpegVideoEncoderGetFrame(enc, &c)) {
      s.frames.emplace_back(c.data, c.data + c.size);
      s.times.push_back(c.time);
      s.types.push_back(c.type == ZRMedia::FRAME_I ? ZRMedia::FRAME_I : ZRMedia::FRAME_P);
    }
  }
  ZRFFMpegVideoEncoderDestroy(enc);
  return s;
}

inline ZRMedia::SystemHeader VideoHeader(int width = 352, int height = 288) {
  ZRMedia::SystemHeader h;
  h.videoHeader.type = ZRMedia::MTV_H264;
  h.videoHeader.width = width;
  h.videoHeader.height = height;
  h.videoHeader.colorSpace = ZRMedia::CS_YUV420;
  h.SetMaskVideoHeader();
  return h;
}

// Adds 8 kHz mono 16-bit PCM audio to a header.
inline void AddPcmAudio(ZRMedia::SystemHeader* h) {
  h->audioHeader.type = ZRMedia::MTA_PCM;
  h->audioHeader.SetFormatByBits(16);
  h->audioHeader.SetLayoutByChannels(1);
  h->audioHeader.sampleRate = 8000;
  h->SetMaskAudioHeader();
}

inline ZRPlayerMedia::FrameCContext Context(Stream& s, size_t i, int64_t filePos = 0) {
  ZRPlayerMedia::FrameCContext c;
  c.frame.data = s.frames[i].data();
  c.frame.size = static_cast<int>(s.frames[i].size());
  c.frame.time = s.times[i];
  c.frame.type = s.types[i];
  c.filePos = filePos;
  c.frameOrder = static_cast<int>(i);
  return c;
}

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  for (int waited = 0; waited < timeoutMs; waited += 1) {
    if (done()) return true;
    ZRSleep(1);
  }
  return done();
}

}  // namespace zrtest

#endif
