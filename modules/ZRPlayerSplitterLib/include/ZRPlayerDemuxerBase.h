// ZRPlayerDemuxerBase: what every demuxer of the player shares.
//
// A demuxer is a pull parser: the caller appends bytes with PutData and then
// calls GetFrame until it answers 0. No threads, no callbacks. A frame handed
// out refers to memory inside the demuxer and stays valid until the next
// GetFrame (PutData calls in between do not move it); callers copy what they
// keep. At the end of a file or of a replay the caller says so with
// PutEndOfStream and calls GetFrame until it answers 0 once more: that hands
// out what only the end of the data completes (the last picture, packet and
// pack).
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERBASE_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERBASE_H

#include "ZRBaseLib.h"
#include "ZRMediaBase.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerSplitterLibExport.h"

class ZRPLAYERSPLITTERLIB_API ZRPlayerDemuxerBase {
 public:
  // Each buffer a demuxer gathers input in keeps at most this many bytes
  // that cannot yet be parsed; a unit (pack, NAL unit) larger than this is
  // dropped rather than gathered without end.
  static constexpr long DEFAULT_BUFFER_LIMIT = 8L << 20;

  ZRPlayerDemuxerBase();
  virtual ~ZRPlayerDemuxerBase();
  ZRPlayerDemuxerBase(const ZRPlayerDemuxerBase&) = delete;
  ZRPlayerDemuxerBase& operator=(const ZRPlayerDemuxerBase&) = delete;

  // audioHeader when haveAudioHeader, else null.
  virtual ZRMedia::AudioHeader* GetAudioHeader();
  // videoHeader when haveVideoHeader, else null.
  virtual ZRMedia::VideoHeader* GetVideoHeader();
  // 1 and a frame in out, or 0 when no complete frame is available yet.
  // The base demuxer never has one.
  virtual int GetFrame(ZRMedia::FrameC* out);

  // Appends to `input`. 1, or 0 for a null pointer with a positive length,
  // a negative length or a failed allocation (nothing is added then).
  int PutData(ZRData* d);
  int PutData(const uint8* p, long n);

  // End of stream: no more bytes follow those put so far (end of a file,
  // end of a replay, a closed connection). The GetFrame calls that follow
  // hand out everything still held that the end completes, until one
  // answers 0; then the demuxer holds nothing of the stream but its headers
  // and times. Bytes put afterwards are taken as the continuation of the
  // same stream (a PutData before that last 0 takes the end back). The
  // base demuxer holds nothing and only notes it.
  virtual void PutEndOfStream();

  // The bound of the gathering buffers (DEFAULT_BUFFER_LIMIT at first);
  // values below 64 KiB are raised to 64 KiB.
  void SetBufferLimit(long n);
  long GetBufferLimit() const { return bufferLimit; }

  int haveVideoHeader;
  ZRMedia::VideoHeader videoHeader;
  int haveAudioHeader;
  ZRMedia::AudioHeader audioHeader;
  ZRBuffer input;  // bytes received and not yet consumed

 protected:
  // The gathering buffers are consumed from the front by moving readPos;
  // their live bytes are data[readPos .. size). The consumed bytes are only
  // moved out of the way when an append needs the room, so that frames
  // handed out from the buffer stay where they are until the next call.
  static uint8* LiveData(const ZRBuffer& b) { return b.data + b.readPos; }
  static long LiveSize(const ZRBuffer& b) { return static_cast<long>(b.size) - b.readPos; }
  // Consumes the first n live bytes of b.
  static void DropFront(ZRBuffer& b, long n);
  // Appends n bytes to b, first compacting it when that saves a reallocation.
  static int Append(ZRBuffer& b, const uint8* p, long n);
  // Appends n bytes to input like Append, except that while inputHeld is
  // set no byte of input's block moves: a full block is replaced by a
  // larger one and kept in heldInput until ReleaseInput.
  int AppendInput(const uint8* p, long n);
  // The frame handed out last no longer needs input's bytes to stay put.
  void ReleaseInput();

  long bufferLimit;
  int inputEnded;      // PutEndOfStream was called since the last PutData
  int inputHeld;       // the frame handed out last lies in input's block
  ZRBuffer heldInput;  // a block of input replaced while it was held
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERBASE_H
