// Stream players: frames pushed in by the host as they arrive (ZRG stream
// bytes, ZRG frames, compressed frames or ready frame contexts) are copied
// into a byte ring; the player's own decoding thread takes them out in order,
// decodes them with the engine and fills the display queue.
//
//  - ZRPlayerStreamRealTime (type 1): live. A full ring drops video (headers
//    and audio stay) and decoding resumes at the next key frame; it always
//    plays at normal speed, whatever the host asks.
//  - ZRPlayerStreamFile (type 2): lossless. A full ring makes the pushing
//    thread wait until the decoding thread has made room; fast and slow play
//    are honoured (backward and step requests are not).
//
// Ring record (little-endian): L (4 bytes), the frame context in its flat
// form (L bytes, FrameCContext::CopyToBuffer), L again. A record is never
// split: one that does not fit before the end of the buffer is written at
// offset 0 and the wrap mark tells the reader where to turn back.
//
// The ring is one allocation of about twenty key frames: at the first key
// frame it takes ((payload + user data) x 20 / 4096 + 1) x 4096 bytes, or the
// size the host configured with SetBufferSize when that is larger. It grows
// (keeping its records) when a later key frame asks for more or a record
// would not fit at all, so that no frame is refused for its size alone.
//
// Threads: the host pushes (PutData, PutZRGFrame, PutFrameC,
// PutFrameCContext, PutEndOfStream, Reset) on one thread at a time; the
// decoding thread reads the ring and decodes; the two share the ring under
// its lock. Status requests come from any host thread (status lock).
#ifndef ZRPLAYERLIB_ZRPLAYERSTREAM_H
#define ZRPLAYERLIB_ZRPLAYERSTREAM_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZRPlayerBase.h"
#include "ZRThread.h"

namespace ZRPlayerZRGFile {
class Demuxer;
class FrameC;
}  // namespace ZRPlayerZRGFile

class ZRPLAYERLIB_API ZRPlayerStreamBase : public ZRPlayerBase {
 public:
  enum {
    KEY_FRAMES_IN_RING = 20,  // the ring holds about this many key frames
    RING_ROUND_BYTES = 4096,  // ring sizes are multiples of this
    RECORD_FRAME_BYTES = 8,   // the two length fields around a context
    // Before the ring exists, the ZRG demuxer gathers frames up to this size.
    ZRG_FRAME_LIMIT_START = 8 << 20
  };
  // Key state: which frames the ring takes.
  enum { KEY_WAIT = 0, KEY_ONE = 1, KEY_RUNNING = 2 };

  explicit ZRPlayerStreamBase(int playerType);
  ~ZRPlayerStreamBase() override;

  int IsStopping() override;
  int OpenBySystemHeader(ZRMedia::SystemHeader* header) override;
  int Start() override;
  int SetBufferSize(int bytes) override;
  int IsStreamEmpty() override;
  int PutData(const uint8_t* data, int size) override;
  int PutZRGFrame(const uint8_t* data, int size) override;
  int PutFrameC(ZRMedia::FrameC* frame, ZRMedia::SystemHeader* header) override;
  int PutFrameCContext(ZRPlayerMedia::FrameCContext* context) override;
  // End of the pushed stream: the last ZRG frame still gathered is queued,
  // then a mark after which the decoding thread hands out the pictures the
  // video decoder still holds. Pushing may go on afterwards (a new stream
  // starts at its next key frame).
  int PutEndOfStream() override;
  void Reset() override;
  void Release() override;

  // Makes pushes that wait for room give up (answering 0) and ends the
  // decoding thread soon; Release completes the stop. Any thread.
  void AbortWaits();

  // --- For the tests and hosts that watch the ring.
  int GetKeyState();
  int GetRingCapacity();
  int GetRingRecordCount();
  int64_t GetRingBytesHeld();
  // Frames the ring refused or the overflow policy discarded.
  int64_t GetDroppedFrameCount() const { return m_nDropped.load(std::memory_order_relaxed); }

 protected:
  // Makes room for a context whose record did not fit: 1 when the caller is
  // done (written or dropped), 0 when it should wait and try again. The
  // base empties the ring and restarts at the next key frame.
  virtual int MakeRoom(ZRPlayerMedia::FrameCContext* context, const std::vector<uint8_t>& record);
  // The current status and speed follow the requested ones as the player
  // type allows; no OnStatusChanged is sent.
  virtual void ApplyStatus() = 0;
  virtual unsigned int DecodeThreadProcess();

  // --- Ring (callers hold m_lockRing unless said).
  // The context in its record form (lengths around the flat context).
  static int BuildRecord(const ZRPlayerMedia::FrameCContext* context, std::vector<uint8_t>& record);
  // Writes a whole record; 0 when it does not fit now.
  int RingWrite(const uint8_t* record, int bytes);
  // The next record's flat context copied into out; 0 when none is
  // complete.
  int RingRead(std::vector<uint8_t>& out);
  void RingEmpty();
  // Makes the capacity at least `bytes`, keeping the records in order. 0
  // when the allocation failed.
  int RingGrow(int64_t bytes);
  // Ring size for a key frame: about twenty of it, or the configured size.
  int64_t RingSizeFor(const ZRPlayerMedia::FrameCContext* context) const;
  // Takes every record out (in order) and empties the ring.
  std::vector<std::vector<uint8_t>> RingTakeAll();
  // Follows the ring's size in the ZRG demuxer's frame bound (host thread).
  void UpdateZRGFrameLimit(int64_t ringCapacity);

  static unsigned int sDecodeThread(void* self);

  // Configured buffer size (bytes), 0 = from the key frames.
  std::atomic<int> m_nBufferSize{0};
  int m_nKeyState = KEY_WAIT;  // under m_lockRing
  int64_t m_nFirstFrameTime = -1;
  uint64_t m_nBytesReceived = 0;
  ZRPlayerZRGFile::Demuxer* m_pZRGDemuxer = nullptr;
  ZRPlayerZRGFile::FrameC* m_pZRGFrame = nullptr;  // the frame being parsed

  ZRLock m_lockRing;
  uint8_t* m_pRing = nullptr;
  int64_t m_nRingRead = 0;
  int64_t m_nRingWrite = 0;
  int64_t m_nRingWrapMark = 0;
  int64_t m_nRingHeld = 0;
  int64_t m_nRingCapacity = 0;
  int m_nRingCount = 0;
  std::atomic<int64_t> m_nDropped{0};

  ZRThread m_thread;
  std::atomic<int> m_nAbort{0};

 private:
  // Gating, ring sizing and the write with the overflow policy.
  int Accept(ZRPlayerMedia::FrameCContext* context);
  void DecodeRecord(std::vector<uint8_t>& flat);
};

class ZRPLAYERLIB_API ZRPlayerStreamRealTime : public ZRPlayerStreamBase {
 public:
  ZRPlayerStreamRealTime();
  ~ZRPlayerStreamRealTime() override;

  void AdjustTiming() override;

 protected:
  int MakeRoom(ZRPlayerMedia::FrameCContext* context, const std::vector<uint8_t>& record) override;
  void ApplyStatus() override;
};

class ZRPLAYERLIB_API ZRPlayerStreamFile : public ZRPlayerStreamBase {
 public:
  ZRPlayerStreamFile();
  ~ZRPlayerStreamFile() override;

  void AdjustTiming() override;

 protected:
  int MakeRoom(ZRPlayerMedia::FrameCContext* context, const std::vector<uint8_t>& record) override;
  void ApplyStatus() override;
};

#endif  // ZRPLAYERLIB_ZRPLAYERSTREAM_H
