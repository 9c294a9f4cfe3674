// ZRPlayerDemuxerH264: cuts an H.264 Annex B byte stream into frames.
//
// NAL units start at a 00 00 01 start code; a unit is complete once the next
// start code has arrived. Nothing before the first sequence parameter set is
// used. A frame is one picture (access unit): every slice of it, as the
// slices lie in the stream. A picture is complete where the next one begins
// (H.264 7.4.1.2.3): at a slice whose first_mb_in_slice is 0, or at an
// access unit delimiter, SPS, PPS, SEI, NAL unit of type 14 to 18 or end of
// sequence/stream after its slices; the last picture of a stream comes out
// at PutEndOfStream. Delimiters, SEI and parameter sets are not part of the
// frame, except that a picture whose first slice is an IDR slice, or an I
// slice that directly follows a new SPS, carries the latest SPS and PPS in
// front so that a decoder can start there.
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERH264_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERH264_H

#include "ZRPlayerDemuxerBase.h"

class ZRPlayerCodeIndex;

class ZRPLAYERSPLITTERLIB_API ZRPlayerDemuxerH264 : public ZRPlayerDemuxerBase {
 public:
  // The video header type is MTV_H264 from the start.
  ZRPlayerDemuxerH264();
  ~ZRPlayerDemuxerH264() override;

  // 1 with out's data, size and type set (the time is left to the caller:
  // the bytes carry none), else 0. The type is that of the first slice. The
  // frame lives in frameBuffer until the next GetFrame; PutData calls in
  // between do not move it.
  int GetFrame(ZRMedia::FrameC* out) override;
  // The last NAL unit and the last picture end with the bytes put so far.
  void PutEndOfStream() override;

  // Where the first slice of the frame handed out last lies, counted in
  // bytes from the first byte ever put in.
  int64 GetFrameStreamOffset() const { return frameStreamOffset; }
  // The number of bytes put in so far: the offset the next byte will have.
  int64 GetStreamBytes() const { return consumedBytes + LiveSize(input); }

  // Appends n bytes like PutData when the caller has already searched them:
  // codes[0 .. count) are the offsets of every 00 00 01 lying wholly inside
  // p[0 .. n), ascending, and are not searched for again. 1, or 0 as
  // PutData.
  int PutSearchedData(const uint8* p, long n, const long* codes, size_t count);

  int started;           // an SPS has been seen
  ZRBuffer pps;          // the latest PPS NAL unit with its start code
  ZRBuffer sps;          // the latest SPS NAL unit with its start code
  ZRBuffer frameBuffer;  // the frame being handed out: a view of input, or
                         // of the parameter sets and slice put together
  int spsPending;        // an SPS arrived since the last slice

 protected:
  // Handles one complete NAL unit (p at its 00 00 01, inside input): keeps
  // parameter sets, and makes a slice the start of the picture being
  // gathered when none is. 1 when p begins that picture.
  int ProcessNALBufer(uint8* p, long n);

 private:
  // Consumes the first n live bytes of input.
  void Consume(long n);
  // Hands out the picture input[auStart .. end) (live offsets).
  int PutOutPicture(ZRMedia::FrameC* out, long end);

  ZRBuffer keyBuffer;             // SPS + PPS + slices of a key frame
  ZRPlayerCodeIndex* inputCodes;  // prefixes known in input (null: none)
  // Where the next GetFrame goes on scanning `input` (everything before it
  // has been looked at), the offset of the pending NAL unit (-1: none) and
  // that of the first slice of the picture being gathered (-1: none).
  long scanPos;
  long pendingNal;
  long auStart;
  int auKey;                // that picture carries the parameter sets
  int64 consumedBytes;      // bytes consumed from input so far
  int64 frameStreamOffset;  // see GetFrameStreamOffset
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERH264_H
