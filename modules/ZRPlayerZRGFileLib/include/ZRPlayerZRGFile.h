// ZRG: the player's own container for recorded and streamed media.
//
// A ZRG stream is a plain concatenation of self-delimiting frames. Each frame
// opens with the private start code 00 00 01 FA and closes with a copy of its
// own size, so a file can be read forwards, backwards from its end, or from
// any point:
//
//   offset  size  content (multi-byte fields big-endian)
//   0       4     00 00 01 FA
//   4       1     frame type (ZRMedia frame type)
//   5       1     the seven mask bits in bits 7..1, bit 0 always 1
//   6       4     marked-30 frame time in ms (the low 30 bits of the time)
//   10      4     marked-30 S = total length - 14
//   14      ...   the optional parts present, in this order: frame order
//                 (marked-30), date (9 bytes), user data, stream header,
//                 extension info, scrambling factor, payload digest
//   ...     ...   payload: the media bytes, scrambled first when the frame
//                 carries a factor, then escaped so that no 00 00 01 Fx
//                 occurs in it
//   S + 9   1     0xFF
//   S + 10  4     marked-30 S again (the size tail)
//
// Nothing here throws; every operation reports failure as 0.
#ifndef ZRPLAYERZRGFILELIB_ZRPLAYERZRGFILE_H
#define ZRPLAYERZRGFILELIB_ZRPLAYERZRGFILE_H

#include "ZRBaseLib.h"
#include "ZRMediaBase.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerZRGFileLibExport.h"

namespace ZRPlayerMedia {
class FrameCContext;
}

namespace ZRPlayerZRGFile {

// One ZRG frame: its type and time (the base record's), the optional parts
// and the payload. ParseBuffer reads a frame into the object; MakeBuffer
// builds one from it.
class ZRPLAYERZRGFILELIB_API FrameC : public ZRMedia::FrameC {
 public:
  static constexpr uint32 MAGIC_NUMBER = 0x1FA;
  static constexpr uint8 MAGIC_CHAR0 = 0x00;
  static constexpr uint8 MAGIC_CHAR1 = 0x00;
  static constexpr uint8 MAGIC_CHAR2 = 0x01;
  static constexpr uint8 MAGIC_CHAR3 = 0xFA;
  static constexpr int FRAME_HEADER_SIZE = 14;
  // Bytes behind the payload: 0xFF and the size tail.
  static constexpr int FRAME_TAIL_SIZE = 5;
  // The largest S a marked-30 field holds.
  static constexpr int MAX_FRAME_SIZE_FIELD = 0x3FFFFFFF;

  static constexpr unsigned int MASK_SYSTEM_HEADER = 0x01;
  static constexpr unsigned int MASK_FRAME_ORDER = 0x02;
  static constexpr unsigned int MASK_MEDIA_DATE = 0x04;
  static constexpr unsigned int MASK_USER_DATA = 0x08;
  static constexpr unsigned int MASK_DATA_DISTURB = 0x10;
  static constexpr unsigned int MASK_DATA_CHECK = 0x20;
  static constexpr unsigned int MASK_EXTENTION_INFO = 0x40;
  static constexpr unsigned int MASK_ALL = 0x7F;

  unsigned int masks;                    // which optional parts are present
  ZRMedia::SystemHeader systemHeader;    // MASK_SYSTEM_HEADER
  ZRMedia::Date date;                    // MASK_MEDIA_DATE
  int frameOrder;                        // MASK_FRAME_ORDER
  ZRMedia::DataDisturb dataDisturb;      // MASK_DATA_DISTURB
  ZRMedia::DataCheck dataCheck;          // MASK_DATA_CHECK
  ZRMedia::UserData userData;            // MASK_USER_DATA
  ZRMedia::ExtensionInfo extensionInfo;  // MASK_EXTENTION_INFO
  ZRBuffer payload;                      // the frame's media bytes (plain)
  ZRBuffer output;                       // receives the frame built by MakeBuffer()

  // Everything cleared: no masks, order 0, the current date in `date`.
  FrameC();

  // --- Inspection of raw bytes. Each first checks that p holds at least 14
  // bytes that start with the magic, and answers 0 otherwise.
  static int CheckMagicChars(const uint8* p);
  static int GetFrameType(const uint8* p, long n);
  // The seven mask bits (byte 5 shifted right by one).
  static int GetFrameMasks(const uint8* p, long n);
  // The time field as an unsigned value.
  static uint64 GetFrameTime(const uint8* p, long n);
  // S, the frame size field.
  static int GetFrameSize(const uint8* p, long n);
  // S read from offset 10 of p, without any check (p must hold 14 bytes).
  static int ParseFrameSize(const uint8* p);
  // The marked-30 value at p (p pointing at a size tail, 4 bytes).
  static int ParseFrameSizeTail(const uint8* p);
  // 1 and the order when MASK_FRAME_ORDER is set and 18 bytes are present.
  static int GetFrameOrder(const uint8* p, long n, int& order);
  // 1 when MASK_MEDIA_DATE is set and the date could be read.
  static int GetMediaDate(const uint8* p, long n, ZRMedia::Date& d);
  // When MASK_USER_DATA: the result of reading it; else 0.
  static int GetUserData(const uint8* p, long n, ZRMedia::UserData& u);
  // When MASK_SYSTEM_HEADER and more than 32 bytes follow its offset: steps
  // over the user data when present and reads the header; 1 when both
  // succeed.
  static int GetSystemHeader(const uint8* p, long n, ZRMedia::SystemHeader& h);
  // 1 when d holds at least 14 bytes starting with the magic, S is nonzero,
  // d holds S + 14 bytes and the size tail at S + 10 equals S.
  static int CheckFrameIntegrity(const ZRData& d);

  // --- Objects.
  // Reads one frame (p must begin with it; bytes behind it are ignored).
  // 1, or 0 for a malformed, truncated or unverifiable frame, in which case
  // the object holds whatever was read so far.
  int ParseBuffer(const uint8* p, long n);
  int ParseBuffer(const ZRData& d);
  // Builds the frame into the zeroed write area of bs. 1, or 0 when it does
  // not fit or a part cannot be written.
  int MakeBuffer(ZRBitStream& bs);
  // Builds the frame into out (reserving GetModestSize() bytes); out.size is
  // the frame length, 0 on failure.
  int MakeBuffer(ZRBuffer& out);
  // Builds the frame into `output`.
  int MakeBuffer();
  // An upper bound of the built size (also the room MakeBuffer uses as
  // scratch for a scrambled payload).
  int GetModestSize() const;
  // Fills c from this frame (c then points into this object's memory):
  // mask 0, the given file position and size, type, time - baseTime,
  // payload, user data, frame order, the stream header when present and the
  // date when present (else a date whose year is 2000). 0 when c is null.
  int ToFrameCContext(ZRPlayerMedia::FrameCContext* c, int64 filePos, int fileFrameSize,
                      int64 baseTime);

  // frameOrder when MASK_FRAME_ORDER, else -1.
  int GetFrameOrder() const;
  // Sets frameOrder and MASK_FRAME_ORDER.
  void SetFrameOrder(int order);
  // Clears the masks, the type, time and order, every part and the payload.
  void ResetAll();
  // Kept for the interface: nothing to do, 1.
  int DisturbFrame() { return 1; }
  int Compare(const FrameC*) { return 1; }

  void SetMask(unsigned int m) { masks |= (m & MASK_ALL); }
  void ClearMask(unsigned int m) { masks &= ~m; }
  // 1 when every bit of m is set.
  int CheckMask(unsigned int m) const { return (masks & m) == m ? 1 : 0; }
  void ClearAllMasks() { masks = 0; }

  int HaveSystemHeader() const { return CheckMask(MASK_SYSTEM_HEADER); }
  void SetMaskSystemHeader() { SetMask(MASK_SYSTEM_HEADER); }
  void ClearMaskSystemHeader() { ClearMask(MASK_SYSTEM_HEADER); }
  int HaveFrameOrder() const { return CheckMask(MASK_FRAME_ORDER); }
  void SetMaskFrameOrder() { SetMask(MASK_FRAME_ORDER); }
  void ClearMaskFrameOrder() { ClearMask(MASK_FRAME_ORDER); }
  int HaveMediaDate() const { return CheckMask(MASK_MEDIA_DATE); }
  void SetMaskMediaDate() { SetMask(MASK_MEDIA_DATE); }
  void ClearMaskMediaDate() { ClearMask(MASK_MEDIA_DATE); }
  int HaveUserData() const { return CheckMask(MASK_USER_DATA); }
  void SetMaskUserData() { SetMask(MASK_USER_DATA); }
  void ClearMaskUserData() { ClearMask(MASK_USER_DATA); }
  int HaveDataDisturb() const { return CheckMask(MASK_DATA_DISTURB); }
  void SetMaskDataDisturb() { SetMask(MASK_DATA_DISTURB); }
  void ClearMaskDataDisturb() { ClearMask(MASK_DATA_DISTURB); }
  int HaveDataCheck() const { return CheckMask(MASK_DATA_CHECK); }
  void SetMaskDataCheck() { SetMask(MASK_DATA_CHECK); }
  void ClearMaskDataCheck() { ClearMask(MASK_DATA_CHECK); }
  int HaveExtensionInfo() const { return CheckMask(MASK_EXTENTION_INFO); }
  void SetMaskExtensionInfo() { SetMask(MASK_EXTENTION_INFO); }
  void ClearMaskExtensionInfo() { ClearMask(MASK_EXTENTION_INFO); }

 private:
  int WriteParts(ZRBitStream& bs);
  int ReadParts(ZRBitStream& bs);
  int WritePayload(ZRBitStream& bs);
};

// Scan modes of the Demuxer.
enum DEMUXER_MODE { DEMUXER_MODE_FORWARD = 0, DEMUXER_MODE_BACKWARD = 1 };

// Cuts a byte stream into ZRG frames, reading it forwards or backwards.
//
// Forward: PutData appends; a frame comes out once the start code of the
// next one has arrived (the last frame of a stream through GetRestFrame).
// Backward: the caller reads its source from the end towards the start and
// passes each chunk to PutData, which prepends it; frames come out last
// first, each one once its start code has been prepended.
//
// A frame handed out points into the demuxer's buffer and stays valid until
// the next PutData or GetFrame. GetFrameOffset() then tells where it began:
// frameOffset bytes before the end, in stream order, of the chunk most
// recently passed to PutData (forward: that chunk ends the buffered bytes;
// backward: it starts them).
//
// The demuxer only delimits frames; whether a frame is intact is for
// FrameC::CheckFrameIntegrity and FrameC::ParseBuffer to say. Bytes that can
// never belong to a frame (garbage in front of the first start code, a
// pending frame longer than any ZRG frame can be) are dropped, so the buffer
// stays bounded whatever it is fed.
class ZRPLAYERZRGFILELIB_API Demuxer : public ZRBuffer {
 public:
  int startSeen;     // forward: a start code was passed since the last frame
  int pendingStart;  // 1 + offset of the pending frame boundary; 0: none
  DEMUXER_MODE mode;
  int frameOffset;  // see GetFrameOffset
  int lastPutSize;  // size of the last chunk given to PutData
  long frameLimit;  // see SetFrameLimit

  Demuxer();

  // Forward: appends; backward: prepends. 1, or 0 for a null pointer, a
  // negative size or a failed allocation (nothing is then added).
  int PutData(const uint8* p, long n);
  // The next frame: 1 and out, or 0 (out empty) when none is complete yet.
  int GetFrame(ZRData& out);
  // Empties the buffer and clears the scan state; the mode stays.
  void Reset();
  void SetMode(DEMUXER_MODE m);
  void SetForwardMode() { SetMode(DEMUXER_MODE_FORWARD); }
  void SetBackwardMode() { SetMode(DEMUXER_MODE_BACKWARD); }
  DEMUXER_MODE GetMode() const { return mode; }
  // The number of buffered bytes.
  int HaveRestData() const { return size; }
  // Forward: out = the bytes still buffered from the pending frame on (the
  // last frame of a finished stream), 1. Backward: out empty, 0.
  int GetRestFrame(ZRData& out);
  int GetFrameOffset() const { return frameOffset; }
  ZRBuffer* GetBuffer() { return this; }

  // Longest run of bytes a single frame can occupy.
  static constexpr long MAX_FRAME_BYTES =
      static_cast<long>(FrameC::MAX_FRAME_SIZE_FIELD) + FrameC::FRAME_HEADER_SIZE;
  // The longest frame this demuxer gathers (MAX_FRAME_BYTES at first):
  // bytes that cannot belong to a frame this long are dropped as soon as
  // that is clear (forward: a frame start followed by more bytes than this
  // without the next start; backward: this many bytes scanned without a
  // frame start). So it bounds the memory held, and the work done over a
  // region without frames (a zero-filled or preallocated file tail). A
  // player fed live data sets it to its ring buffer's size; the splitter
  // uses FILE_SEARCH_LIMIT. Values outside 64 KiB .. MAX_FRAME_BYTES are
  // taken as the nearest bound.
  void SetFrameLimit(long bytes);
  long GetFrameLimit() const { return frameLimit; }

 private:
  int GetFrameForward(ZRData& out);
  int GetFrameBackward(ZRData& out);
};

// Turns a sequence of compressed frames into ZRG frames: a header frame
// (FRAME_H with the stream header), video frames and audio frames, with
// dates, frame order numbers and optional digests and scrambling.
class ZRPLAYERZRGFILELIB_API Muxer {
 public:
  enum { DATE_MODE_AUTO = 0, DATE_MODE_AUTO_FIRST = 1, DATE_MODE_MANUAL = 2 };

  Muxer();

  // Stream header of the header frame and of every key frame. Null clears.
  void SetVideoHeader(const ZRMedia::VideoHeader* h);
  void SetAudioHeader(const ZRMedia::AudioHeader* h);
  void SetSystemHeader(const ZRData* d);
  // Non-empty: user data on every video frame; empty: none.
  void UpdateUserData(ZRData& d);
  void ResetUserData();
  // Nonzero: a digest of that type on every frame; 0: none. 1, or 0 (mode
  // unchanged) for a type the frames cannot compute.
  int SetDataCheckMode(int type);
  // Nonzero: every frame scrambled with that type and a fresh random factor
  // of factorLength bytes per frame kind; 0: none. 1, or 0 (mode unchanged)
  // for an unknown type or a factor length outside 1..4096.
  int SetDataDisturbMode(int type, int factorLength);
  // Dates of key frames: auto (the current time at each key frame),
  // auto-first (the current time at the first key frame plus the stream
  // time since; the default), manual (a base set with SetBaseMediaDate plus
  // the stream time since).
  void SetMediaDateModeAuto() { dateMode = DATE_MODE_AUTO; }
  void SetMediaDateModeAutoFirst() { dateMode = DATE_MODE_AUTO_FIRST; }
  void SetMediaDateModeManual() { dateMode = DATE_MODE_MANUAL; }
  int GetMediaDateMode() const { return dateMode; }
  // The date of stream time `time`.
  void SetBaseMediaDate(const ZRMedia::Date& d, int64 time);
  // The current date at stream time `time`.
  void SetBaseMediaDate(int64 time);
  // Stored for the host; nothing here reads it.
  void SetRefFrameRate(double rate) { refFrameRate = rate; }
  double GetRefFrameRate() const { return refFrameRate; }

  // Builds one frame from payload (used in place, not copied) of the given
  // type (FRAME_I, FRAME_P, FRAME_B or FRAME_A) and stream time; order is
  // the video frame's order number, or -1 for a running count. 1, or 0 when
  // the frame is refused (see the source) or cannot be built.
  int PutFrame(ZRData& payload, int type, int64 time, int order);
  // The header frame, built when rebuild is nonzero or it never was. 0 when
  // the stream header has neither a video nor an audio type.
  int GeHeaderFrame(ZRData& out, int rebuild);
  // The bytes of the video or audio frame last built (0 when none).
  int GetVideoFrame(ZRData& out);
  int GetAudioFrame(ZRData& out);
  // Clears the counters, the masks and every part of the three frames.
  void Reset();

  FrameC headerFrame;
  FrameC videoFrame;
  FrameC audioFrame;

 private:
  int StartStream(int type, int64 time);
  int SetKeyFrameDate(int64 time);

  int dateMode;
  ZRMedia::Date baseDate;
  int64 baseTime;
  int baseSet;       // a base date is in force
  int started;       // the first key frame has been accepted
  int frameCounter;  // running order of the video frames
  int headerBuilt;
  double refFrameRate;
};

}  // namespace ZRPlayerZRGFile

#endif  // ZRPLAYERZRGFILELIB_ZRPLAYERZRGFILE_H
