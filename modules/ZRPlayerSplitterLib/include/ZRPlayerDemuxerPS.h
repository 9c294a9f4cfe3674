// ZRPlayerDemuxerPS: MPEG-2 Program Stream (ISO/IEC 13818-1) as GB/T 28181
// devices send it over RTP.
//
// The caller pushes byte chunks of any size, cut anywhere, with PutData and
// then calls GetFrame until it answers 0. The demuxer gathers whole packs,
// learns the elementary streams from the program stream map, takes PES
// packets apart into an audio stream and an H.264 video stream (cut into
// frames by an embedded ZRPlayerDemuxerH264) and hands out one compressed
// frame at a time. Frame times are milliseconds relative to the first PES
// time stamp seen.
//
// Timing of the output:
//  - the contents of a pack go on as they arrive once its header is here;
//  - a PES packet is taken apart as soon as its bytes are here when its
//    PES_packet_length ends it before the next start code; otherwise (length
//    0, or a length that reaches past the next packet's start code) once the
//    next start code has been found and at least 260 bytes follow that code;
//  - audio payload is gathered per run of audio PES packets and comes out at
//    the start of the next GetFrame, before any further demuxing; then come
//    the pictures the H.264 demuxer has completed, one per call, before more
//    PES packets are taken apart;
//  - a picture's time is the PTS of the PES packet its first slice arrived
//    in (or of the latest one before it without a PTS of its own);
//  - the program end code and PutEndOfStream end the last pack, packet and
//    picture: everything before them comes out in the calls that follow;
//    bytes after an end code wait until then.
//
// Each byte is copied once into input, as it arrives; the contents of a
// complete large pack join psBuffer by handing input's block over (small
// ones are copied), and video payload is copied once more, into the H.264
// demuxer, which hands its frames out where they lie (key frames are put
// together with their SPS and PPS). Start codes are searched for while
// copying into input; where they lie travels with the bytes, so that no
// stage searches again.
//
// Memory stays bounded whatever arrives: bytes without a pack start code are
// dropped, and a pack or a run of undecodable pack contents longer than the
// buffer limit (GetBufferLimit) is dropped instead of gathered.
#ifndef ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERPS_H
#define ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERPS_H

#include "ZRPlayerDemuxerBase.h"
#include "ZRPlayerDemuxerH264.h"

class ZRPLAYERSPLITTERLIB_API ZRPlayerDemuxerPS : public ZRPlayerDemuxerBase {
 public:
  // Start codes (32-bit values 0x000001xx).
  static constexpr uint32 CODE_END = 0x1B9;  // MPEG_program_end_code
  static constexpr uint32 CODE_PACK = 0x1BA;
  static constexpr uint32 CODE_SYSTEM_HEADER = 0x1BB;
  static constexpr uint32 CODE_PSM = 0x1BC;
  static constexpr uint32 CODE_AUDIO_FIRST = 0x1C0;
  static constexpr uint32 CODE_AUDIO_LAST = 0x1DF;
  static constexpr uint32 CODE_VIDEO_FIRST = 0x1E0;
  static constexpr uint32 CODE_VIDEO_LAST = 0x1EF;
  // Bytes that must follow a start code before the packet in front of it is
  // taken apart.
  static constexpr long PES_LOOKAHEAD = 260;
  // Pack contents at least this large are handed over between the buffers
  // rather than copied; input then keeps this much room in front of the
  // next pack for the bytes psBuffer still holds when that pack completes.
  static constexpr long HAND_OVER_MIN = 4096;
  static constexpr long HAND_OVER_ROOM = 8192;

  ZRPlayerDemuxerPS();
  ~ZRPlayerDemuxerPS() override;

  // As the base's PutData; the demuxer also notes where start codes lie in
  // the new bytes while copying them, so that they are not searched again.
  // (Bytes put through the base's PutData are searched by GetFrame.)
  int PutData(ZRData* d);
  int PutData(const uint8* p, long n);

  ZRMedia::AudioHeader* GetAudioHeader() override;
  // The embedded H.264 demuxer's header when that demuxer exists (null until
  // it has parsed an SPS), otherwise the own one when set, else null.
  ZRMedia::VideoHeader* GetVideoHeader() override;
  // 1 and a frame (FRAME_A with the gathered audio payload, or an H.264
  // frame with its type), or 0 when none is complete yet.
  int GetFrame(ZRMedia::FrameC* out) override;
  // The last pack, PES packet and picture end with the bytes put so far.
  void PutEndOfStream() override;

  int64 lastAudioTime;   // time of the latest audio PES that had one (-1)
  int64 lastVideoTime;   // time of the latest video PES that had one (-1)
  int64 firstTime;       // first time stamp seen; frame times are relative to it
  ZRBuffer psBuffer;     // pack contents after the pack (and system) header
  ZRBuffer audioBuffer;  // audio payload gathered since the last audio frame
  int audioStreamId;     // from the program stream map (0xC0..0xDF), 0: none
  int audioStreamType;
  int videoStreamId;  // from the program stream map (0xE0..0xEF), 0: none
  int videoStreamType;
  ZRPlayerDemuxerH264* esDemuxer;  // owned; made when the map announces H.264

 protected:
  // Fills the header type from a PSM stream type; 0x90 makes the audio
  // header complete (G.711 A-law, 8000 Hz, 16-bit, mono). Returns 1.
  int SetMediaHeaderByStreamType(int streamType);
  // One whole pack (p at its start code, n bytes up to the next pack).
  int ParsePSPacket(uint8* p, long n);
  // Reads over a system header (bs behind its start code); bs then stands
  // on the byte where the pack's data goes on. Returns 1.
  int ParsePSSystemHeader(ZRBitStream& bs);
  // p at the map's start code, n bytes up to the next start code.
  int ParseProgramStreamMap(uint8* p, long n);
  // A 33-bit time stamp with its 4-bit prefix, in ms (90 kHz / 90).
  int GetTimeStamp(ZRBitStream& bs, int& prefix, int64& ms);
  // Cuts PES packets out of psBuffer; 1 when video payload was handed to
  // the H.264 demuxer. ms receives the time of the latest PES parsed.
  int DemuxPESPacket(int64& ms);
  int GetFrameFromPESPacket(ZRMedia::FrameC* out);

 private:
  // Takes the PES packet p[0 .. n) apart; 1 when video payload was handed
  // over.
  int ParsePESPacket(uint8* p, long n, int64& ms);
  // Moves complete packs from input to psBuffer; 1 when some were left in
  // input because psBuffer is full.
  int GatherPacks();
  // Where the contents of the whole pack p[0 .. n) begin (after the pack
  // header and a system header; n when there are none), or -1 when the pack
  // is dropped (MPEG-1, cut short, or contents beyond the bound).
  long PackContentOffset(uint8* p, long n);
  // Moves the contents of the whole pack input[packStart .. packEnd) to
  // psBuffer; 1 when that was done by handing blocks over (input then holds
  // what followed the pack), else 0.
  int MovePack(long packStart, long packEnd);
  // The hand-over of MovePack when it is possible (contents at contentsAt
  // in the pack); 0 when nothing was done.
  int HandOverPack(long packStart, long contentsAt, long packEnd);
  // Where the contents of the pack whose first n bytes are at p begin,
  // once its header (and system header) are here whole; -1 before that.
  long OpenPackContentOffset(uint8* p, long n);
  // Appends input[begin .. end) to psBuffer (contents of the open pack).
  int MoveContents(long begin, long end);
  // Consumes the first n live bytes of input.
  void ConsumeInput(long n);
  void ResetPSScan();
  // A program stream map (p at its start code, n bytes).
  void TakeProgramStreamMap(uint8* p, long n);
  // The time of the video payload put into the H.264 demuxer from its byte
  // `offset` on, and the time of the picture whose first slice lies there.
  void AddVideoTime(int64 offset, int64 ms);
  int64 VideoTimeAt(int64 offset);
  // out holds a frame of the H.264 demuxer: sets its time; 1.
  int PutOutVideo(ZRMedia::FrameC* out);

  // Scan state of input: where scanning goes on, and what input begins
  // with: 1 the start code of a pack whose header is not complete yet, 2
  // more contents of the open pack (its header went on before), 0 neither.
  long packScanPos;
  int packPending;
  long packWaitUntil;  // no packet of that pack completes before input holds this much
  // Scan state of psBuffer: where scanning goes on and the offset of the
  // pending packet (-1: none).
  long psScanPos;
  long psPending;
  struct Indexes;
  Indexes* indexes;  // owned; null when it could not be made (then all is searched)
  // Set from an end (end code or PutEndOfStream) until everything before
  // it has been handed out.
  int flushing;
  // PES times of the H.264 demuxer's input: a ring of (offset, ms) not yet
  // reached by a picture, and the time of the latest one passed.
  static constexpr int VIDEO_TIMES = 64;
  int64 videoTimeOffset[VIDEO_TIMES];
  int64 videoTimeMs[VIDEO_TIMES];
  int videoTimeFirst;
  int videoTimeCount;
  int64 videoTimeNow;  // -1: none passed yet
};

#endif  // ZRPLAYERSPLITTERLIB_ZRPLAYERDEMUXERPS_H
