// The ZRG demuxer: cutting a stream into frames forwards and backwards, in
// chunks of any size, with the true file offsets, and with garbage around.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "zrg_test_util.h"

using zrgtest::Bytes;
using ZRPlayerZRGFile::Demuxer;
using ZRPlayerZRGFile::FrameC;

namespace {

struct Found {
  Bytes bytes;
  long offset;  // in the stream, from GetFrameOffset
};

// Feeds the stream front to back in chunks of `chunk` bytes; the last frame
// through GetRestFrame.
std::vector<Found> DemuxForward(const Bytes& stream, size_t chunk) {
  Demuxer d;
  std::vector<Found> out;
  size_t put = 0;
  while (put < stream.size()) {
    const size_t n = std::min(chunk, stream.size() - put);
    EXPECT_EQ(d.PutData(stream.data() + put, static_cast<long>(n)), 1);
    put += n;
    ZRData f;
    while (d.GetFrame(f)) {
      out.push_back({Bytes(f.data, f.data + f.size), static_cast<long>(put) - d.GetFrameOffset()});
    }
    EXPECT_EQ(f.size, 0);
  }
  ZRData rest;
  EXPECT_EQ(d.GetRestFrame(rest), 1);
  if (rest.size > 0) {
    out.push_back(
        {Bytes(rest.data, rest.data + rest.size), static_cast<long>(stream.size()) - rest.size});
  }
  return out;
}

// Feeds the stream back to front in chunks of `chunk` bytes; frames come out
// last first.
std::vector<Found> DemuxBackward(const Bytes& stream, size_t chunk) {
  Demuxer d;
  d.SetBackwardMode();
  std::vector<Found> out;
  size_t end = stream.size();
  while (end > 0) {
    const size_t n = std::min(chunk, end);
    const size_t begin = end - n;
    EXPECT_EQ(d.PutData(stream.data() + begin, static_cast<long>(n)), 1);
    ZRData f;
    while (d.GetFrame(f)) {
      out.push_back({Bytes(f.data, f.data + f.size), static_cast<long>(end) - d.GetFrameOffset()});
    }
    end = begin;
  }
  ZRData rest;
  EXPECT_EQ(d.GetRestFrame(rest), 0);
  EXPECT_EQ(rest.size, 0);
  return out;
}

const size_t kChunks[] = {1, 2, 3, 4, 5, 13, 64, 1000, 4096, 65536, 1 << 30};

}  // namespace

TEST(ZRGDemuxer, ForwardYieldsEveryFrameAtItsFileOffset) {
  Bytes stream;
  const auto frames = zrgtest::MakeFrames(1, 60, &stream);
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    const auto found = DemuxForward(stream, chunk);
    ASSERT_EQ(found.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(found[i].bytes, frames[i].bytes) << i;
      ASSERT_EQ(found[i].offset, static_cast<long>(frames[i].offset)) << i;
    }
  }
}

TEST(ZRGDemuxer, BackwardYieldsEveryFrameLastFirstAtItsFileOffset) {
  Bytes stream;
  const auto frames = zrgtest::MakeFrames(2, 60, &stream);
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    const auto found = DemuxBackward(stream, chunk);
    ASSERT_EQ(found.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const auto& want = frames[frames.size() - 1 - i];
      ASSERT_EQ(found[i].bytes, want.bytes) << i;
      ASSERT_EQ(found[i].offset, static_cast<long>(want.offset)) << i;
    }
  }
}

TEST(ZRGDemuxer, ForwardFrameWaitsForTheNextStartCode) {
  const Bytes a = zrgtest::BuildSimple(ZRMedia::FRAME_I, 0, {1, 2, 3});
  const Bytes b = zrgtest::BuildSimple(ZRMedia::FRAME_P, 40, {4, 5});
  const Bytes c = zrgtest::BuildSimple(ZRMedia::FRAME_P, 80, {6});
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());

  Demuxer d;
  ASSERT_EQ(d.PutData(ab.data(), static_cast<long>(ab.size())), 1);
  ZRData f;
  ASSERT_EQ(d.GetFrame(f), 1);
  EXPECT_EQ(Bytes(f.data, f.data + f.size), a);
  EXPECT_EQ(d.GetFrameOffset(), static_cast<int>(ab.size()));
  EXPECT_EQ(d.GetFrame(f), 0);
  EXPECT_EQ(d.HaveRestData(), static_cast<int>(b.size()));

  // The third frame's start code releases the second.
  ASSERT_EQ(d.PutData(c.data(), 4), 1);
  ASSERT_EQ(d.GetFrame(f), 1);
  EXPECT_EQ(Bytes(f.data, f.data + f.size), b);
  EXPECT_EQ(d.GetFrameOffset(), static_cast<int>(b.size()) + 4);
  EXPECT_EQ(d.GetFrame(f), 0);

  // The end of the stream: the rest is the last frame.
  ASSERT_EQ(d.PutData(c.data() + 4, static_cast<long>(c.size()) - 4), 1);
  EXPECT_EQ(d.GetFrame(f), 0);
  ZRData rest;
  ASSERT_EQ(d.GetRestFrame(rest), 1);
  EXPECT_EQ(Bytes(rest.data, rest.data + rest.size), c);
}

TEST(ZRGDemuxer, BackwardPartialFrameWaitsForItsStartCode) {
  // The last 100 bytes hold the end of a 214-byte frame and a whole 34-byte
  // one.
  const Bytes first = zrgtest::BuildSimple(ZRMedia::FRAME_I, 0, Bytes(50, 0x11));
  const Bytes big = zrgtest::BuildSimple(ZRMedia::FRAME_P, 40, Bytes(195, 0x22));
  const Bytes last = zrgtest::BuildSimple(ZRMedia::FRAME_P, 80, Bytes(15, 0x33));
  Bytes stream = first;
  stream.insert(stream.end(), big.begin(), big.end());
  stream.insert(stream.end(), last.begin(), last.end());
  const size_t bigAt = first.size();

  Demuxer d;
  d.SetBackwardMode();
  const size_t tail = 100;
  ASSERT_EQ(d.PutData(stream.data() + stream.size() - tail, tail), 1);
  ZRData f;
  ASSERT_EQ(d.GetFrame(f), 1);
  EXPECT_EQ(Bytes(f.data, f.data + f.size), last);
  EXPECT_EQ(d.GetFrameOffset(), static_cast<int>(last.size()));
  EXPECT_EQ(d.GetFrame(f), 0);

  // Everything up to the big frame's first byte (exclusive): still partial.
  const size_t rest = stream.size() - tail;
  ASSERT_EQ(d.PutData(stream.data() + bigAt + 1, static_cast<long>(rest - bigAt - 1)), 1);
  EXPECT_EQ(d.GetFrame(f), 0);
  // The byte that opens its start code completes it.
  ASSERT_EQ(d.PutData(stream.data() + bigAt, 1), 1);
  ASSERT_EQ(d.GetFrame(f), 1);
  EXPECT_EQ(Bytes(f.data, f.data + f.size), big);
  EXPECT_EQ(d.GetFrameOffset(), 1);
  EXPECT_EQ(d.GetFrame(f), 0);

  ASSERT_EQ(d.PutData(stream.data(), static_cast<long>(bigAt)), 1);
  ASSERT_EQ(d.GetFrame(f), 1);
  EXPECT_EQ(Bytes(f.data, f.data + f.size), first);
  EXPECT_EQ(d.GetFrameOffset(), static_cast<int>(bigAt));
  EXPECT_EQ(d.GetFrame(f), 0);
  EXPECT_EQ(d.HaveRestData(), 0);
}

TEST(ZRGDemuxer, GarbageAroundFramesIsSkipped) {
  std::mt19937 rng(5);
  Bytes stream;
  const auto frames = zrgtest::MakeFrames(4, 20, &stream);
  // Garbage rich in other start codes in front of, between and behind the
  // frames.
  Bytes dirty;
  std::vector<size_t> offsets;
  auto junk = [&]() {
    Bytes g = zrgtest::CodeRichPayload(rng, 1 + rng() % 200);
    for (size_t i = 0; i + 3 < g.size(); ++i) {
      if (g[i] == 0 && g[i + 1] == 0 && g[i + 2] == 1 && g[i + 3] == 0xFA) g[i + 3] = 0xE0;
    }
    dirty.insert(dirty.end(), g.begin(), g.end());
  };
  for (const auto& fr : frames) {
    junk();
    offsets.push_back(dirty.size());
    dirty.insert(dirty.end(), fr.bytes.begin(), fr.bytes.end());
  }
  junk();

  for (size_t chunk : {size_t{1}, size_t{7}, size_t{512}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    const auto fwd = DemuxForward(dirty, chunk);
    ASSERT_EQ(fwd.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      // A frame runs up to the next start code, garbage included; it is
      // still intact and parses to the same payload.
      EXPECT_EQ(fwd[i].offset, static_cast<long>(offsets[i]));
      ZRData fd(const_cast<uint8_t*>(fwd[i].bytes.data()), static_cast<long>(fwd[i].bytes.size()));
      EXPECT_EQ(FrameC::CheckFrameIntegrity(fd), 1);
      FrameC f;
      ASSERT_EQ(f.ParseBuffer(fd), 1);
      EXPECT_EQ(Bytes(f.payload.data, f.payload.data + f.payload.size), frames[i].payload);
    }
    const auto bwd = DemuxBackward(dirty, chunk);
    ASSERT_EQ(bwd.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const size_t k = frames.size() - 1 - i;
      EXPECT_EQ(bwd[i].offset, static_cast<long>(offsets[k]));
      FrameC f;
      ASSERT_EQ(f.ParseBuffer(bwd[i].bytes.data(), static_cast<long>(bwd[i].bytes.size())), 1);
      EXPECT_EQ(Bytes(f.payload.data, f.payload.data + f.payload.size), frames[k].payload);
    }
  }
}

TEST(ZRGDemuxer, ForwardBufferStaysSmallOnGarbage) {
  std::mt19937 rng(9);
  Demuxer d;
  for (int i = 0; i < 200; ++i) {
    Bytes g = zrgtest::CodeRichPayload(rng, 4096);
    for (size_t k = 0; k + 3 < g.size(); ++k) {
      if (g[k] == 0 && g[k + 1] == 0 && g[k + 2] == 1 && g[k + 3] == 0xFA) g[k + 3] = 0;
    }
    ASSERT_EQ(d.PutData(g.data(), static_cast<long>(g.size())), 1);
    ZRData f;
    EXPECT_EQ(d.GetFrame(f), 0);
    EXPECT_LE(d.HaveRestData(), 3);
  }
}

TEST(ZRGDemuxer, ModesAndReset) {
  Demuxer d;
  EXPECT_EQ(d.GetMode(), ZRPlayerZRGFile::DEMUXER_MODE_FORWARD);
  EXPECT_EQ(d.GetBuffer(), &d);
  const uint8_t b[] = {0, 0, 1, 0xFA, 1};
  ASSERT_EQ(d.PutData(b, 5), 1);
  EXPECT_EQ(d.lastPutSize, 5);
  EXPECT_EQ(d.HaveRestData(), 5);
  EXPECT_EQ(d.PutData(nullptr, 3), 0);
  EXPECT_EQ(d.PutData(b, -1), 0);
  EXPECT_EQ(d.HaveRestData(), 5);

  d.SetBackwardMode();
  EXPECT_EQ(d.GetMode(), ZRPlayerZRGFile::DEMUXER_MODE_BACKWARD);
  EXPECT_EQ(d.HaveRestData(), 0);
  EXPECT_EQ(d.lastPutSize, 0);
  ASSERT_EQ(d.PutData(b, 5), 1);
  ZRData f;
  ASSERT_EQ(d.GetFrame(f), 1);  // backward, a start code delimits at once
  EXPECT_EQ(f.size, 5);
  d.Reset();
  EXPECT_EQ(d.GetMode(), ZRPlayerZRGFile::DEMUXER_MODE_BACKWARD);
  EXPECT_EQ(d.HaveRestData(), 0);
  EXPECT_EQ(d.GetFrame(f), 0);

  d.SetForwardMode();
  EXPECT_EQ(d.GetFrame(f), 0);
  ZRData rest;
  EXPECT_EQ(d.GetRestFrame(rest), 1);
  EXPECT_EQ(rest.size, 0);
}

TEST(ZRGDemuxer, TheFrameLimitBoundsWhatIsGatheredBothWays) {
  EXPECT_EQ(Demuxer().GetFrameLimit(), Demuxer::MAX_FRAME_BYTES);
  Demuxer bounds;
  bounds.SetFrameLimit(1);
  EXPECT_EQ(bounds.GetFrameLimit(), 64L << 10);
  bounds.SetFrameLimit(Demuxer::MAX_FRAME_BYTES + 1);
  EXPECT_EQ(bounds.GetFrameLimit(), Demuxer::MAX_FRAME_BYTES);

  const long limit = 256 << 10;
  const Bytes a = zrgtest::BuildSimple(ZRMedia::FRAME_I, 0, Bytes(1000, 0x11));
  const Bytes b = zrgtest::BuildSimple(ZRMedia::FRAME_P, 40, Bytes(500, 0x22));
  const Bytes zeros(8192, 0);
  {
    // Forward (live data): a frame start followed by 4 MiB without the next
    // one is given up at the limit; the frames after it come out.
    Demuxer d;
    d.SetFrameLimit(limit);
    ASSERT_EQ(d.PutData(a.data(), static_cast<long>(a.size())), 1);
    ZRData f;
    for (int i = 0; i < 512; ++i) {
      ASSERT_EQ(d.PutData(zeros.data(), static_cast<long>(zeros.size())), 1);
      EXPECT_EQ(d.GetFrame(f), 0);
      ASSERT_LE(d.HaveRestData(), limit + static_cast<long>(zeros.size()));
    }
    for (const Bytes* x : {&b, &a, &b})
      ASSERT_EQ(d.PutData(x->data(), static_cast<long>(x->size())), 1);
    ASSERT_EQ(d.GetFrame(f), 1);
    EXPECT_EQ(Bytes(f.data, f.data + f.size), b);
    ASSERT_EQ(d.GetFrame(f), 1);
    EXPECT_EQ(Bytes(f.data, f.data + f.size), a);
  }
  {
    // Backward (a file read from its end): 4 MiB of zeros after the last
    // frame are scanned and dropped, never gathered whole.
    Demuxer d;
    d.SetBackwardMode();
    d.SetFrameLimit(limit);
    ZRData f;
    for (int i = 0; i < 512; ++i) {
      ASSERT_EQ(d.PutData(zeros.data(), static_cast<long>(zeros.size())), 1);
      EXPECT_EQ(d.GetFrame(f), 0);
      ASSERT_LE(d.HaveRestData(), limit + static_cast<long>(zeros.size()));
    }
    ASSERT_EQ(d.PutData(b.data(), static_cast<long>(b.size())), 1);
    ASSERT_EQ(d.GetFrame(f), 1);
    // The frame runs to the end of what is held: its own bytes and the
    // zeros not yet dropped after it.
    ASSERT_GE(f.size, static_cast<int>(b.size()));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), f.data));
    ASSERT_EQ(d.PutData(a.data(), static_cast<long>(a.size())), 1);
    ASSERT_EQ(d.GetFrame(f), 1);
    EXPECT_EQ(Bytes(f.data, f.data + f.size), a);
    EXPECT_LE(d.capacity, 4 * limit);
  }
}
