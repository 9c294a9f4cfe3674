// The renderer behind the exported functions (ZRPlayerAudioRender.h): the
// frame pool, the partial block, the feeder thread and the pacing against
// the device's write cursor.
//
// Locks: m_renderLock guards everything below it and is held by every
// operation, including the feeding of one frame; the pool's lock is taken
// under it, never the other way round. While the feeder waits for the device
// it lets go of m_renderLock, so queueing, pausing and clearing never wait
// for the device, and a pause in the middle of a frame cannot leave the
// feeder holding the lock while the device stands still.
#ifndef ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDERER_H
#define ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDERER_H

#include <atomic>
#include <cstdint>

#include "ZRBuffer.h"
#include "ZRLock.h"
#include "ZRPlayerAudioDevice.h"
#include "ZRPlayerAudioFramePool.h"
#include "ZRThread.h"

class ZRPlayerAudioRenderer {
 public:
  static constexpr int FRAME_RECORDS = 16;
  static constexpr int DEFAULT_BLOCK_MS = 40;
  static constexpr int FEEDER_IDLE_WAIT_MS = 40;   // poll of the feeder with nothing to do
  static constexpr int DEVICE_WAIT_SLICE_MS = 32;  // the exit flag is looked at this often
  // Blocks written ahead of the block under the write cursor.
  static constexpr int BLOCKS_AHEAD = 2;

  // Takes over the device (deleted with the renderer).
  explicit ZRPlayerAudioRenderer(ZRPlayerAudioDevice* device);
  ~ZRPlayerAudioRenderer();
  ZRPlayerAudioRenderer(const ZRPlayerAudioRenderer&) = delete;
  ZRPlayerAudioRenderer& operator=(const ZRPlayerAudioRenderer&) = delete;

  int SetParams(int channels, int bitsPerSample, int sampleRateHz);
  int SetWindow(void* window);
  // Checks the format, works out the block, makes the pool, opens the device
  // and starts the feeder. 1 on success.
  int Open();
  int Play();
  int Pause();
  int IsPlaying();
  int SetVolume(int volume);
  int PutPCM(const ZRData& pcm, const ZRPlayerMedia::FrameCContext* context);
  int SkipByPos(int mode, int64_t position);
  int Clear();
  int64_t GetTime();
  // Ends the feeder, frees the pool, closes the device.
  void Close();

  int BlockBytes() const { return m_blockBytes; }
  static int VolumeToHundredthsDb(int volume);
  // Bytes of one block of blockMs (40 when 0) at the format, whole sample
  // frames only; 0 when the format gives no block.
  static int BlockBytesFor(int channels, int bitsPerSample, int sampleRateHz, int blockMs);

 private:
  enum WriteResult { WRITE_CLEARED = -1, WRITE_DROPPED = 0, WRITE_DONE = 1 };

  static unsigned int FeederEntry(void* self);
  void FeederLoop();
  // Both with m_renderLock held.
  void FeedFrame(ZRPlayerMedia::DecodedAudioFrame& frame);
  int WriteBlock(const uint8_t* data);
  // The device has played everything written: the PCM waiting for a full
  // block goes out padded with silence (the end of a stream is heard).
  void FlushPartialIfStarved();

  ZRPlayerAudioDevice* m_device;
  void* m_window = nullptr;
  ZRLock m_renderLock;
  int m_frameBytes = 0;  // bytes of one sample frame: channels × bits / 8
  int m_sampleRateHz = 0;
  int m_bitsPerSample = 0;
  int m_channels = 0;
  int m_volume = 100;
  std::atomic<int> m_opened{0};
  std::atomic<int> m_playing{0};
  std::atomic<int> m_closing{0};
  std::atomic<int64_t> m_lastTimeMs{0};
  ZRPlayerAudioFramePool m_pool;
  ZRBuffer m_partial;  // capacity one block; size = bytes waiting for a full block
  int m_blockBytes = 0;
  int m_blockMs = 0;
  ZRThread m_feeder;
  // Pacing: the ring block the next write continues in, once in step.
  int m_nextBlock = 0;
  int m_inStep = 0;
  uint32_t m_clearCount = 0;  // tells a waiting feeder that Clear ran
};

#endif  // ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDERER_H
