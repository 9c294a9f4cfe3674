// The sound output behind the audio renderer, and its in-memory form for tests.
//
// A device holds a looping buffer ("ring") of BLOCK_COUNT blocks of PCM in the
// renderer's format. While playing it takes bytes from the ring at its play
// position, puts silence where it took them (so a ring that is not refilled
// goes quiet instead of repeating itself) and signals each block it finishes.
// The renderer's feeder thread waits for those signals, reads the write
// cursor and writes whole blocks ahead of it. The device is called by the
// feeder thread and, under the renderer's lock, by the player's audio thread;
// every operation is safe to call from any thread.
#ifndef ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIODEVICE_H
#define ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIODEVICE_H

#include <cstdint>
#include <vector>

#include "ZRPlayerAudioRenderLibExport.h"

class ZRPLAYERAUDIORENDERLIB_API ZRPlayerAudioDevice {
 public:
  static constexpr int BLOCK_COUNT = 16;
  // Volume of the device: hundredths of a decibel, 0 leaves the samples as
  // they are, VOLUME_SILENCE_HUNDREDTHS_DB and below mute.
  static constexpr int VOLUME_SILENCE_HUNDREDTHS_DB = -10000;

  virtual ~ZRPlayerAudioDevice() = default;

  // Opens the output for PCM of channels (1, 2) × bitsPerSample (8 unsigned,
  // 16 signed host order) at sampleRateHz, with a ring of BLOCK_COUNT ×
  // blockBytes bytes of silence, stopped, at position 0. 1 on success.
  virtual int Open(int channels, int bitsPerSample, int sampleRateHz, int blockBytes) = 0;
  // Stops and releases the output; harmless when not open.
  virtual void Close() = 0;
  // Starts (or resumes) taking bytes from the ring, looping. 1 on success.
  virtual int Play() = 0;
  // Stops taking bytes; the position stays. 1 on success.
  virtual int Stop() = 0;
  // Waits up to ms for the end of a block. 1 when a block ended since the
  // previous call (several count as one, like an auto-reset event), else 0.
  virtual int WaitBlockEnd(unsigned int ms) = 0;
  // The write cursor: ring offset of the next byte the device will take.
  // Bytes from there on may still be written. 1 on success.
  virtual int GetWriteCursor(int* offsetBytes) = 0;
  // Copies n bytes into the ring at offsetBytes, wrapping at its end; null
  // data writes silence (0x80 for 8-bit samples, 0 for 16-bit). 1 on success.
  virtual int Write(int offsetBytes, const uint8_t* data, int n) = 0;
  // See VOLUME_SILENCE_HUNDREDTHS_DB. 1 on success.
  virtual int SetVolume(int hundredthsDb) = 0;
};

// The byte of silence of the sample format: 0x80 for unsigned 8-bit, else 0.
ZRPLAYERAUDIORENDERLIB_API uint8_t ZRPlayerAudioSilenceByte(int bitsPerSample);

// Scales samples in place by a volume in hundredths of a decibel (amplitude
// factor 10^(hundredthsDb / 2000)): 0 and above leave them, -10000 and below
// give silence. The SDL device applies its volume with it.
ZRPLAYERAUDIORENDERLIB_API void ZRPlayerAudioApplyVolume(uint8_t* samples, int bytes,
                                                         int bitsPerSample, int hundredthsDb);

// Microseconds of a clock; the in-memory device paces itself by one.
class ZRPLAYERAUDIORENDERLIB_API ZRPlayerAudioClock {
 public:
  virtual ~ZRPlayerAudioClock() = default;
  virtual int64_t NowUs() = 0;
};

// A clock that moves only when told: tests script time with it.
class ZRPLAYERAUDIORENDERLIB_API ZRPlayerAudioManualClock : public ZRPlayerAudioClock {
 public:
  int64_t NowUs() override;
  void SetUs(int64_t us);
  void AdvanceUs(int64_t us);

 private:
  int64_t m_nowUs = 0;  // accessed atomically
};

// A device without sound: it takes bytes at the pace of a clock (the
// monotonic system clock when none is given) and, when recording, keeps
// every byte it took, silence included, in the order it took them.
//
// The device catches up with its clock whenever it is called (Consume does
// only that). With a manual clock the test moves the clock and then calls
// Consume, which also wakes a feeder waiting in WaitBlockEnd.
class ZRPLAYERAUDIORENDERLIB_API ZRPlayerAudioMemoryDevice : public ZRPlayerAudioDevice {
 public:
  // clock: not owned; must outlive the device. record: keep what is taken.
  explicit ZRPlayerAudioMemoryDevice(ZRPlayerAudioClock* clock = nullptr, int record = 1);
  ~ZRPlayerAudioMemoryDevice() override;
  ZRPlayerAudioMemoryDevice(const ZRPlayerAudioMemoryDevice&) = delete;
  ZRPlayerAudioMemoryDevice& operator=(const ZRPlayerAudioMemoryDevice&) = delete;

  int Open(int channels, int bitsPerSample, int sampleRateHz, int blockBytes) override;
  void Close() override;
  int Play() override;
  int Stop() override;
  int WaitBlockEnd(unsigned int ms) override;
  int GetWriteCursor(int* offsetBytes) override;
  int Write(int offsetBytes, const uint8_t* data, int n) override;
  int SetVolume(int hundredthsDb) override;

  // Takes the bytes due by the clock's time while playing; returns how many.
  int64_t Consume();
  // Everything taken since opening (or the last TakeRecorded), in order.
  std::vector<uint8_t> Recorded();
  std::vector<uint8_t> TakeRecorded();
  int64_t ConsumedBytes();
  int64_t BlockEnds();
  int IsOpen();
  int IsPlaying();
  int VolumeHundredthsDb();
  // How many Write calls came in (silence included).
  int64_t Writes();
  int BlockBytes();
  // 1 while a thread waits in WaitBlockEnd with no block end pending: the
  // renderer's feeder is as far ahead as it goes, so a test may move the clock.
  int HasBlockedWaiter();

 private:
  struct State;
  State* m_state;
};

// The SDL2 output: the ring lives here and SDL's audio callback copies it out
// from the play position, silencing what it took and signalling block ends.
// SDL picks its driver as usual (SDL_AUDIODRIVER; "dummy" or "disk" run it
// without sound hardware). Open fails when SDL has no output to open. Null
// only when out of memory.
ZRPLAYERAUDIORENDERLIB_API ZRPlayerAudioDevice* ZRPlayerAudioSDLDeviceCreate();

#endif  // ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIODEVICE_H
