// DecodedFrame, DecodedVideoFrame and DecodedAudioFrame: frame info, copies,
// exchanges and the ownership of pictures and buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "ZRPlayerMediaDecoded.h"

using ZRPlayerMedia::DecodedAudioFrame;
using ZRPlayerMedia::DecodedFrame;
using ZRPlayerMedia::DecodedVideoFrame;
using ZRPlayerMedia::FrameCContext;
using ZRPlayerMedia::FrameInfo;

namespace {

// A 16x8 YUV420 picture whose luma bytes are all `luma`.
void MakePicture(DecodedVideoFrame& f, uint8_t luma) {
  ASSERT_EQ(f.image.Create(16, 8, ZRMedia::CS_YUV420, 0), 1);
  for (int y = 0; y < 8; ++y) std::memset(f.image.planes[0] + y * f.image.pitches[0], luma, 16);
  for (int p = 1; p < 3; ++p) {
    for (int y = 0; y < 4; ++y) std::memset(f.image.planes[p] + y * f.image.pitches[p], 128, 8);
  }
  const uint8_t extra[] = {luma, luma};
  f.data.CopyFrom(extra, 2);
}

}  // namespace

TEST(DecodedFrame, FrameInfoFromAContextKeepsTheMask) {
  FrameCContext c;
  c.mask = FrameInfo::MASK_ONLY_DECODE;
  c.filePos = 4096;
  c.fileFrameSize = 300;
  c.frameOrder = 12;
  c.date.SetTime(1700000000000LL, 0);
  c.frame.type = ZRMedia::FRAME_I;
  c.frame.time = 480;

  DecodedVideoFrame f;
  EXPECT_EQ(f.type, 0);
  EXPECT_EQ(f.time, 0);
  f.SetMaskDropFrame();
  f.SetFrameInfo(&c);
  EXPECT_EQ(f.HaveDropFrame(), 1);
  EXPECT_EQ(f.mask, FrameInfo::MASK_DROP_FRAME);
  EXPECT_EQ(f.filePos, 4096);
  EXPECT_EQ(f.fileFrameSize, 300);
  EXPECT_EQ(f.frameOrder, 12);
  EXPECT_TRUE(f.date == c.date);
  EXPECT_EQ(f.type, ZRMedia::FRAME_I);
  EXPECT_EQ(f.time, 480);
  f.SetFrameInfo(static_cast<const FrameCContext*>(nullptr));
  EXPECT_EQ(f.time, 480);

  DecodedFrame g;
  g.SetFrameInfo(&f);
  EXPECT_EQ(g.mask, FrameInfo::MASK_DROP_FRAME);
  EXPECT_EQ(g.filePos, 4096);
  EXPECT_EQ(g.time, 480);
  const ZRMedia::Date d = g.date;
  g.Reset();
  EXPECT_EQ(g.mask, 0u);
  EXPECT_EQ(g.filePos, 0);
  EXPECT_EQ(g.fileFrameSize, 0);
  EXPECT_EQ(g.frameOrder, 0);
  EXPECT_EQ(g.type, 0);
  EXPECT_EQ(g.time, 0);
  EXPECT_TRUE(g.date == d);
}

TEST(DecodedVideoFrame, MaskOperations) {
  DecodedVideoFrame f;
  f.SetMaskEndFile();
  EXPECT_EQ(f.HaveEndFile(), 1);
  EXPECT_EQ(f.HaveDropFrame(), 0);
  f.SetMaskDropFrame();
  f.ClearMaskEndFile();
  EXPECT_EQ(f.HaveEndFile(), 0);
  EXPECT_EQ(f.mask, FrameInfo::MASK_DROP_FRAME);
  f.ClearMaskDropFrame();
  EXPECT_EQ(f.mask, 0u);
}

TEST(DecodedVideoFrame, ExchangeSwapsPicturesAndTakesTheFrameInformation) {
  DecodedVideoFrame a, b;
  MakePicture(a, 10);
  MakePicture(b, 200);
  a.time = 40;
  b.time = 80;
  a.SetMaskEndFile();
  b.SetMaskDropFrame();
  a.filePos = 1000;
  b.filePos = 5000;
  a.fileFrameSize = 10;
  b.fileFrameSize = 50;
  a.frameOrder = 1;
  b.frameOrder = 5;
  a.type = ZRMedia::FRAME_P;
  b.type = ZRMedia::FRAME_I;
  b.date.SetTime(b.date.GetTime(0), 60000);  // a minute later than a's
  const ZRMedia::Date bDate = b.date;
  uint8_t* pa = a.image.planes[0];
  uint8_t* pb = b.image.planes[0];
  uint8_t* da = a.data.data;
  uint8_t* db = b.data.data;
  ASSERT_EQ(a.Exchange(&b), 1);
  EXPECT_EQ(a.image.planes[0], pb);
  EXPECT_EQ(b.image.planes[0], pa);
  EXPECT_EQ(a.data.data, db);
  EXPECT_EQ(b.data.data, da);
  EXPECT_EQ(a.time, 80);
  EXPECT_EQ(a.mask, FrameInfo::MASK_DROP_FRAME);
  EXPECT_EQ(b.time, 80);
  EXPECT_EQ(b.mask, FrameInfo::MASK_DROP_FRAME);
  // Position, size, order, type and date travel with the picture too.
  EXPECT_EQ(a.filePos, 5000);
  EXPECT_EQ(a.fileFrameSize, 50);
  EXPECT_EQ(a.frameOrder, 5);
  EXPECT_EQ(a.type, ZRMedia::FRAME_I);
  EXPECT_TRUE(a.date == bDate);
  EXPECT_EQ(b.filePos, 5000);
  EXPECT_EQ(b.frameOrder, 5);
  EXPECT_EQ(a.image.planes[0][0], 200);
  EXPECT_EQ(a.Exchange(nullptr), 0);
}

TEST(DecodedVideoFrame, CopyFromDuplicatesThePicture) {
  DecodedVideoFrame a, b;
  MakePicture(a, 33);
  a.time = 120;
  a.frameOrder = 3;
  a.SetMaskEndFile();
  ASSERT_EQ(b.CopyFrom(&a), 1);
  EXPECT_EQ(b.time, 120);
  EXPECT_EQ(b.frameOrder, 3);
  EXPECT_EQ(b.HaveEndFile(), 1);
  EXPECT_NE(b.image.planes[0], a.image.planes[0]);
  EXPECT_EQ(b.image.planes[0][17], 33);
  EXPECT_EQ(b.image.width, 16);
  EXPECT_NE(b.data.data, a.data.data);
  EXPECT_EQ(b.data.size, 2);
  EXPECT_EQ(b.CopyFrom(nullptr), 0);

  // Copying into a frame that only shows another picture leaves that picture
  // alone.
  DecodedVideoFrame owner;
  MakePicture(owner, 7);
  DecodedVideoFrame view(owner);
  ASSERT_EQ(view.CopyFrom(&a), 1);
  EXPECT_EQ(owner.image.planes[0][0], 7);
  EXPECT_EQ(owner.data.data[0], 7);
  EXPECT_EQ(view.image.planes[0][0], 33);
}

TEST(DecodedVideoFrame, CopiesShareWithoutOwning) {
  DecodedVideoFrame a;
  MakePicture(a, 50);
  a.time = 7;
  {
    DecodedVideoFrame copy(a);
    EXPECT_EQ(copy.image.planes[0], a.image.planes[0]);
    EXPECT_EQ(copy.data.data, a.data.data);
    EXPECT_EQ(copy.time, 7);
    DecodedVideoFrame assigned;
    MakePicture(assigned, 1);  // its own picture is freed on assignment
    assigned = a;
    EXPECT_EQ(assigned.image.planes[0], a.image.planes[0]);
    DecodedVideoFrame& same = assigned;
    assigned = same;
    EXPECT_EQ(assigned.image.planes[0], a.image.planes[0]);
  }
  // The copies are gone; the original's memory is intact (the sanitizer
  // would report a double free or a use after free).
  EXPECT_EQ(a.image.planes[0][0], 50);
  EXPECT_EQ(a.data.data[1], 50);
}

TEST(DecodedAudioFrame, CopiesShareTheSamples) {
  uint8_t pcm[64];
  std::memset(pcm, 3, sizeof pcm);
  DecodedAudioFrame a;
  a.data.SetData(pcm, sizeof pcm);
  a.time = 20;
  DecodedAudioFrame owned;
  owned.data.CopyFrom(pcm, 16);
  {
    DecodedAudioFrame b(owned);
    EXPECT_EQ(b.data.data, owned.data.data);
    DecodedAudioFrame c;
    c = a;
    EXPECT_EQ(c.data.data, pcm);
    EXPECT_EQ(c.time, 20);
  }
  EXPECT_EQ(owned.data.data[15], 3);
}
