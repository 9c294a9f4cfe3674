// ZRPlayerDemuxerH264: cuts an H.264 Annex B byte stream into frames.
//
// NAL units start at a 00 00 01 start code; a unit is complete once the next
// start code has arrived. Nothing before the first sequence parameter set is
// used. Each slice NAL unit is a frame of its own; an IDR slice, and an I
// slice that directly follows a new SPS, carry the latest SPS and PPS in
// front of them so that a decoder can start there.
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
  // the bytes carry none), else 0. The frame lives in frameBuffer until the
  // next GetFrame.
  int GetFrame(ZRMedia::FrameC* out) override;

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
  // Handles one NAL unit (p at its 00 00 01); 1 when it completed a frame
  // (then in frameBuffer).
  int ProcessNALBufer(uint8* p, long n);

 private:
  // Consumes the first n live bytes of input.
  void Consume(long n);

  ZRBuffer keyBuffer;             // SPS + PPS + slice of a key frame
  ZRPlayerCodeIndex* inputCodes;  // prefixes known in input (null: none)
  // Where the next GetFrame goes on scanning `input` (everything before it
  // has been looked at) and the offset of the pending NAL unit (-1: none).
  long scanPos;
  long pendingNal;
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERH264_H
