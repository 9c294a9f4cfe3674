// Splitters: random access to recorded files for the file player.
//
// A splitter reads a file through a file source it owns and hands out one
// compressed frame at a time (ZRPlayerMedia::FrameCContext) forwards or
// backwards, steps from key frame to key frame and seeks by time or byte
// position. Every read or seek moves the source's position; a splitter is
// used by one thread at a time.
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERSPLITTER_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERSPLITTER_H

#include "ZRMediaHeader.h"
#include "ZRPlayerFileSource.h"
#include "ZRPlayerMediaFrame.h"
#include "ZRPlayerSplitterLibExport.h"
#include "ZRPlayerZRGFile.h"

class ZRPLAYERSPLITTERLIB_API ZRPlayerSplitterBase {
 public:
  // Results (negative on failure, as 32-bit codes are).
  static constexpr long ERR_OK = 0;
  static constexpr long ERR_BASE = static_cast<int32>(0x80001000u);
  static constexpr long ERR_NO_MEM = static_cast<int32>(0x80001001u);
  static constexpr long ERR_INVALID_HANDLE = static_cast<int32>(0x80001002u);
  static constexpr long ERR_INVALID_PARAMS = static_cast<int32>(0x80001003u);
  static constexpr long ERR_FILE_END = static_cast<int32>(0x80001004u);
  static constexpr long ERR_OPEN_FILE = static_cast<int32>(0x80001005u);
  static constexpr long ERR_OVERFLOW = static_cast<int32>(0x80001006u);

  ZRPlayerSplitterBase();
  // Destroys the source.
  virtual ~ZRPlayerSplitterBase();
  ZRPlayerSplitterBase(const ZRPlayerSplitterBase&) = delete;
  ZRPlayerSplitterBase& operator=(const ZRPlayerSplitterBase&) = delete;

  // The frame at the read position; the source is left behind it.
  virtual long ReadNextFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  // The frame after the one in c (c's fileFrameSize bytes on from the read
  // position): position, size, type and time only; the source is left at
  // its start.
  virtual long SeekNextFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  virtual long ReadNextKeyFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  virtual long SeekNextKeyFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  // The frame that ends at the read position; the source is left at its
  // start.
  virtual long ReadLastFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  virtual long SeekLastFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  // The key frame before the read position, read; the source is left
  // behind it.
  virtual long ReadLastKeyFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  virtual long SeekLastKeyFrame(ZRPlayerMedia::FrameCContext* c) = 0;
  // Puts the source at the start of the key frame to play time ms (from the
  // first frame) from.
  virtual long SetTimePosition(int64 ms) = 0;
  virtual long SetFilePosition(int64 pos) = 0;
  // Puts the source behind the frame in c.
  virtual long SeekNextSkip(ZRPlayerMedia::FrameCContext* c) = 0;
  virtual long Create() = 0;
  virtual long Destroy() = 0;

  int64 GetDuration() const { return duration; }
  int64 GetFileSize() const { return fileSize; }
  ZRMedia::SystemHeader* GetSystemHeader() { return &systemHeader; }
  int IsValid() const { return valid; }
  // Takes ownership of source (a previous one is destroyed).
  void SetFileSource(ZRPlayerFileSourceBase* s);

  // Opens name with the default file source and a ZRG splitter: the
  // splitter when it opened (ERR_OK), otherwise null. Every file is taken
  // for ZRG; the name's extension is not looked at. Deleted by the caller.
  static ZRPlayerSplitterBase* CreateDefaultSplitter(const char* name);

  int64 duration;  // ms from the first key frame to the last I or P frame
  int64 fileSize;
  ZRPlayerFileSourceBase* source;  // owned
  ZRMedia::SystemHeader systemHeader;
  int valid;
};

// The splitter of ZRG files: frames that start with 00 00 01 FA and end with
// a copy of their size, so that the file reads forwards and backwards and
// damaged frames are stepped over by scanning for the next intact one.
class ZRPLAYERSPLITTERLIB_API ZRPlayerSplitterZRG : public ZRPlayerSplitterBase {
 public:
  // Every chunked read takes this many bytes.
  static constexpr long MODEST_READ_SIZE = 0x10000;
  // The header frame must lie within this many bytes from the start.
  static constexpr int64 HEADER_SEARCH_LIMIT = 0x200000;
  // Scanning for frames (forwards or backwards) does not look for frames
  // longer than this: a region this long without a frame start is passed
  // over (a zero-filled or preallocated tail), never gathered whole.
  static constexpr long FILE_SEARCH_LIMIT = 64L << 20;
  // SetTimePosition: a key frame this close to the target ends the coarse
  // search; and the most coarse steps it takes.
  static constexpr int64 TIME_WINDOW = 10200;
  static constexpr int MAX_TIME_STEPS = 50;

  ZRPlayerSplitterZRG();
  ~ZRPlayerSplitterZRG() override;

  long ReadNextFrame(ZRPlayerMedia::FrameCContext* c) override;
  long SeekNextFrame(ZRPlayerMedia::FrameCContext* c) override;
  long ReadNextKeyFrame(ZRPlayerMedia::FrameCContext* c) override;
  long SeekNextKeyFrame(ZRPlayerMedia::FrameCContext* c) override;
  long ReadLastFrame(ZRPlayerMedia::FrameCContext* c) override;
  long SeekLastFrame(ZRPlayerMedia::FrameCContext* c) override;
  long ReadLastKeyFrame(ZRPlayerMedia::FrameCContext* c) override;
  long SeekLastKeyFrame(ZRPlayerMedia::FrameCContext* c) override;
  long SetTimePosition(int64 ms) override;
  long SetFilePosition(int64 pos) override;
  long SeekNextSkip(ZRPlayerMedia::FrameCContext* c) override;
  // Finds the first key frame with the stream header within the first
  // 2 MiB, takes its header and time, and computes the duration. ERR_OK,
  // ZRMedia::ERR_INVALID_PARAMS without an open source, ERR_BASE otherwise.
  long Create() override;
  // Frees the demuxer and the read buffer. ERR_OK.
  long Destroy() override;

  // Refreshes fileSize and, when it changed, the duration from the last I
  // or P frame (read backwards in chunks of len bytes of buf, or 64 KiB of
  // the own buffer); in a file without video frames (audio only), from the
  // last audio frame. The read position is kept. ERR_OK, or ERR_BASE when
  // no such frame is found.
  long UpdateDuration(uint8* buf = nullptr, long len = 0);

  int64 firstTime;      // time of the first key frame; times handed out are relative to it
  int64 firstFramePos;  // its file offset
  ZRPlayerZRGFile::FrameC frame;      // the frame last read
  ZRPlayerZRGFile::Demuxer* demuxer;  // owned; cuts chunks into frames when scanning

 private:
  enum Depth { HEADER_ONLY, WHOLE_FRAME };
  // Reads n bytes at pos into buf; 1 when all came.
  int ReadAt(int64 pos, uint8* buf, long n);
  // Checks the frame of n bytes at p (n may hold more behind it) and fills
  // c from it: the header, size and tail (HEADER_ONLY), or the parsed frame.
  int TakeFrame(const uint8* p, long n, int64 pos, Depth depth, ZRPlayerMedia::FrameCContext* c);
  long ReadForward(ZRPlayerMedia::FrameCContext* c, int64 pos, Depth depth);
  long ReadBackward(ZRPlayerMedia::FrameCContext* c, int64 pos, Depth depth);
  // Scans forward from pos for the first intact frame; the source is left
  // behind it (WHOLE_FRAME) or at its start.
  long RandomForwardRead(ZRPlayerMedia::FrameCContext* c, int64 pos, Depth depth);
  // Scans backwards from pos (not before firstFramePos) for the first
  // intact frame that ends there or earlier; the source is left at its start.
  long RandomBackwardRead(ZRPlayerMedia::FrameCContext* c, int64 pos, Depth depth);
  long SeekKeyFrame(ZRPlayerMedia::FrameCContext* c, int forward);

  ZRBuffer readBuffer;  // chunks and whole frames
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERSPLITTER_H
