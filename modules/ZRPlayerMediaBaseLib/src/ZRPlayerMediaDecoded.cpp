#include "ZRPlayerMediaDecoded.h"

namespace ZRPlayerMedia {

namespace {

// `to` shows the bytes of `from` without owning them.
void ShareBuffer(ZRBuffer& to, const ZRBuffer& from) {
  if (&to == &from) return;
  to.Free();
  to.data = from.data;
  to.size = from.size;
  to.capacity = from.capacity;
  to.readPos = from.readPos;
  to.flags = 0;
}

// `to` shows the picture of `from` without owning it.
void ShareImage(ZRImage& to, const ZRImage& from) {
  if (&to == &from) return;
  to.Destroy();
  to = from;
  to.SetDeleteFlag(0);
}

}  // namespace

DecodedVideoFrame::DecodedVideoFrame(const DecodedVideoFrame& other) : DecodedFrame(other) {
  ShareImage(image, other.image);
  ShareBuffer(data, other.data);
}

DecodedVideoFrame& DecodedVideoFrame::operator=(const DecodedVideoFrame& other) {
  if (this != &other) {
    DecodedFrame::operator=(other);
    ShareImage(image, other.image);
    ShareBuffer(data, other.data);
  }
  return *this;
}

DecodedVideoFrame::~DecodedVideoFrame() {
  data.Free();
  image.Destroy();
}

int DecodedVideoFrame::CopyFrom(const DecodedVideoFrame* f) {
  if (f == nullptr) return 0;
  if (f == this) return 1;
  SetFrameInfo(f);
  // The copy owns its memory: never write into pixels or bytes this frame
  // only shows.
  if (!image.CanDelete()) image.Destroy();
  if (!(data.flags & ZRBuffer::FLAGS_DELETE)) data.Free();
  const int imageOk = image.CopyFrom(&f->image, 0);
  const int dataOk = data.CopyFrom(f->data);
  return imageOk && dataOk ? 1 : 0;
}

int DecodedVideoFrame::Exchange(DecodedVideoFrame* f) {
  if (f == nullptr) return 0;
  if (f == this) return 1;
  // The whole frame information travels with the picture: a file player
  // reads the shown picture's position and order, so they must not stay
  // behind with the old picture.
  SetFrameInfo(f);
  const int imageOk = image.Exchange(&f->image);
  const int dataOk = data.Exchange(&f->data);
  return imageOk && dataOk ? 1 : 0;
}

DecodedAudioFrame::DecodedAudioFrame(const DecodedAudioFrame& other) : DecodedFrame(other) {
  ShareBuffer(data, other.data);
}

DecodedAudioFrame& DecodedAudioFrame::operator=(const DecodedAudioFrame& other) {
  if (this != &other) {
    DecodedFrame::operator=(other);
    ShareBuffer(data, other.data);
  }
  return *this;
}

DecodedAudioFrame::~DecodedAudioFrame() { data.Free(); }

}  // namespace ZRPlayerMedia
