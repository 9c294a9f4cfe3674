// Decoded frames: a picture (DecodedVideoFrame) or PCM samples
// (DecodedAudioFrame) with the info of the compressed frame they came from.
#ifndef ZRPLAYERMEDIABASELIB_ZRPLAYERMEDIADECODED_H
#define ZRPLAYERMEDIABASELIB_ZRPLAYERMEDIADECODED_H

#include "ZRImage.h"
#include "ZRPlayerMediaFrame.h"

namespace ZRPlayerMedia {

// A decoded picture. Pictures move between the display queue and the
// renderer by Exchange (no pixels are copied); CopyFrom duplicates one.
//
// Copy construction and assignment copy the descriptors as they stand: the
// copy shows the same picture and buffer memory without owning it, so only
// the original frees it (the original must outlive the copy).
class ZRPLAYERMEDIABASELIB_API DecodedVideoFrame : public DecodedFrame {
 public:
  ZRImage image;
  ZRBuffer data;  // carried with the picture: copied and exchanged with it

  DecodedVideoFrame() = default;
  DecodedVideoFrame(const DecodedVideoFrame& other);
  DecodedVideoFrame& operator=(const DecodedVideoFrame& other);
  // Destroys data and image.
  ~DecodedVideoFrame();

  // The DecodedFrame fields, then a deep copy of the picture and the buffer;
  // 1 when both copies succeed, 0 when they fail or f is null.
  int CopyFrom(const DecodedVideoFrame* f);
  // Takes over f's frame information (mask, file position and size, frame
  // order, date, type and time; f keeps its own), then swaps the pictures
  // and the buffers; 1, or 0 when f is null.
  int Exchange(DecodedVideoFrame* f);

  // MASK_END_FILE: the picture is the last of its file.
  int HaveEndFile() const { return FrameInfo::CheckMask(MASK_END_FILE); }
  void SetMaskEndFile() { FrameInfo::SetMask(MASK_END_FILE); }
  void ClearMaskEndFile() { FrameInfo::ClearMask(MASK_END_FILE); }
  // MASK_DROP_FRAME: the picture is not to be shown.
  int HaveDropFrame() const { return FrameInfo::CheckMask(MASK_DROP_FRAME); }
  void SetMaskDropFrame() { FrameInfo::SetMask(MASK_DROP_FRAME); }
  void ClearMaskDropFrame() { FrameInfo::ClearMask(MASK_DROP_FRAME); }

 private:
  // Only the named mask operations above are offered on a picture.
  using FrameInfo::CheckMask;
  using FrameInfo::ClearAllMasks;
  using FrameInfo::ClearMask;
  using FrameInfo::SetMask;
};

// Decoded audio: PCM bytes, usually borrowing the decoder's output through
// ZRBuffer::SetData. Copies share the bytes without owning them, as for
// DecodedVideoFrame.
class ZRPLAYERMEDIABASELIB_API DecodedAudioFrame : public DecodedFrame {
 public:
  ZRBuffer data;

  DecodedAudioFrame() = default;
  DecodedAudioFrame(const DecodedAudioFrame& other);
  DecodedAudioFrame& operator=(const DecodedAudioFrame& other);
  ~DecodedAudioFrame();
};

}  // namespace ZRPlayerMedia

#endif  // ZRPLAYERMEDIABASELIB_ZRPLAYERMEDIADECODED_H
