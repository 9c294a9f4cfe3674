// Pictures of several slices (x264 slices=N with and without B frames,
// GStreamer's mpegpsmux), the program end code and the end of a stream,
// through the raw H.264 and the Program Stream paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ZRPlayerDemuxerH264.h"
#include "ZRPlayerDemuxerPS.h"
#include "slice_fixture.h"

using fixture::Append;
using fixture::Bytes;

namespace {

struct Got {
  Bytes data;
  int type;
  int64_t time;
};

struct Result {
  std::vector<Got> video;
  size_t audioBytes = 0;
  size_t beforeEnd = 0;  // video frames out before PutEndOfStream
};

// Feeds s in chunks (0: at once), draining after each; then, with `end`,
// PutEndOfStream and a last drain.
template <class Demuxer>
Result Feed(Demuxer& d, const Bytes& s, size_t chunk, bool end) {
  Result r;
  if (chunk == 0) chunk = s.size();
  ZRMedia::FrameC f;
  auto drain = [&] {
    while (d.GetFrame(&f)) {
      if (f.type == ZRMedia::FRAME_A) {
        r.audioBytes += static_cast<size_t>(f.size);
        continue;
      }
      r.video.push_back({Bytes(f.data, f.data + f.size), f.type, f.time});
    }
  };
  for (size_t off = 0; off < s.size(); off += chunk) {
    EXPECT_EQ(d.PutData(s.data() + off, static_cast<long>(std::min(chunk, s.size() - off))), 1);
    drain();
  }
  r.beforeEnd = r.video.size();
  if (end) {
    d.PutEndOfStream();
    drain();
  }
  return r;
}

// Every picture once, in order, whole (every slice), with its type.
void ExpectPictures(const std::vector<slices::Picture>& want, const std::vector<Got>& got) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].type, want[i].type) << i;
    EXPECT_EQ(got[i].data, want[i].expected) << i << " (" << want[i].slices << " slices)";
  }
}

// The times are those of the pictures: in presentation order 40 ms apart.
void ExpectTimes40MsApart(const std::vector<Got>& got) {
  std::vector<int64_t> t;
  for (const Got& g : got) t.push_back(g.time);
  std::sort(t.begin(), t.end());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i], 40 * static_cast<int64_t>(i)) << i;
}

struct X264 {
  const char* name;
  int slices;
};
const X264 kX264[] = {{"x264_s1_b0", 1}, {"x264_s1_b2", 1}, {"x264_s2_b0", 2}, {"x264_s2_b2", 2},
                      {"x264_s4_b0", 4}, {"x264_s4_b2", 4}, {"x264_s8_b0", 8}, {"x264_s8_b2", 8}};

const Bytes kEndCode = {0x00, 0x00, 0x01, 0xB9};

}  // namespace

TEST(Slices, RawH264OneFramePerPictureWithEverySlice) {
  for (const X264& x : kX264) {
    const Bytes es = slices::ReadFile(std::string(x.name) + ".h264");
    const std::vector<slices::Picture> pictures = slices::Pictures(es);
    ASSERT_EQ(pictures.size(), 25u) << x.name;
    for (const slices::Picture& p : pictures) ASSERT_EQ(p.slices, x.slices) << x.name;
    for (bool delimiters : {true, false}) {
      for (size_t chunk : {size_t{0}, size_t{1400}, size_t{7}}) {
        SCOPED_TRACE(testing::Message()
                     << x.name << (delimiters ? "" : " without delimiters") << " chunk " << chunk);
        ZRPlayerDemuxerH264 d;
        const Result r = Feed(d, delimiters ? es : slices::WithoutDelimiters(es), chunk, true);
        // Only the last picture waits for the end of the stream.
        EXPECT_EQ(r.beforeEnd, pictures.size() - 1);
        ExpectPictures(pictures, r.video);
        EXPECT_EQ(d.input.size - d.input.readPos, 0);
      }
    }
  }
}

TEST(Slices, CameraPsOneFramePerPictureAtItsOwnTime) {
  for (const X264& x : kX264) {
    const Bytes es = slices::ReadFile(std::string(x.name) + ".h264");
    const std::vector<slices::Picture> pictures = slices::Pictures(es);
    const std::vector<int64_t> pts = slices::ReadPts(std::string(x.name) + ".pts");
    ASSERT_EQ(pts.size(), pictures.size()) << x.name;
    // Pictures in one PES each, and spread over PES of 300 bytes (slices cut
    // between packets); with delimiters, and without (then only
    // first_mb_in_slice tells where a picture begins).
    for (int maxPes : {65000, 300}) {
      for (bool delimiters : {true, false}) {
        const Bytes ps = slices::CameraStream(pictures, pts, maxPes, delimiters);
        for (size_t chunk : {size_t{0}, size_t{1400}, size_t{188}}) {
          SCOPED_TRACE(testing::Message()
                       << x.name << " PES " << maxPes << (delimiters ? "" : " without delimiters")
                       << " chunk " << chunk);
          ZRPlayerDemuxerPS d;
          const Result r = Feed(d, ps, chunk, true);
          ExpectPictures(pictures, r.video);
          for (size_t i = 0; i < r.video.size() && i < pts.size(); ++i)
            EXPECT_EQ(r.video[i].time, pts[i]) << i;
          ExpectTimes40MsApart(r.video);
          EXPECT_EQ(r.audioBytes, 25u * 320u);
          // Nothing piles up: before the end only the last picture waits
          // (it and the pack before it have no end yet).
          EXPECT_GE(r.beforeEnd, pictures.size() - 2);
        }
      }
    }
  }
}

TEST(Slices, GStreamerPsOfSeveralSlicesPerPicture) {
  // Two slices a picture without B frames, four with B frames. The files
  // end with the program end code; nothing is added after them.
  for (const char* name : {"gst_slices2", "gst_slices4_b"}) {
    const Bytes ps = slices::ReadFile(std::string(name) + ".ps");
    const std::vector<slices::Picture> pictures =
        slices::Pictures(slices::ReadFile(std::string(name) + ".h264"));
    ASSERT_EQ(pictures.size(), 40u) << name;
    ASSERT_TRUE(std::equal(kEndCode.begin(), kEndCode.end(), ps.end() - 4)) << name;
    for (size_t chunk : {size_t{0}, size_t{1400}, size_t{1}}) {
      SCOPED_TRACE(testing::Message() << name << " chunk " << chunk);
      ZRPlayerDemuxerPS d;
      const Result r = Feed(d, ps, chunk, false);
      ExpectPictures(pictures, r.video);
      ExpectTimes40MsApart(r.video);
    }
  }
}

TEST(EndOfStream, TheProgramEndCodeEndsTheLastPackAndWhatFollowsComesAfter) {
  const Bytes es = slices::ReadFile("x264_s4_b0.h264");
  const std::vector<slices::Picture> pictures = slices::Pictures(es);
  const std::vector<int64_t> pts = slices::ReadPts("x264_s4_b0.pts");
  const Bytes one = slices::CameraStream(pictures, pts, 65000);
  // A stream that ends with the end code, and a second one after it (a
  // stored stream replayed twice).
  Bytes s = one;
  Append(s, kEndCode);
  const size_t firstEnd = s.size();
  Append(s, one);
  Append(s, kEndCode);
  for (size_t chunk : {size_t{0}, size_t{1400}, size_t{3}}) {
    SCOPED_TRACE(chunk);
    ZRPlayerDemuxerPS d;
    // Up to the first end code: every picture and all audio of the first.
    Result r = Feed(d, Bytes(s.begin(), s.begin() + static_cast<long>(firstEnd)), chunk, false);
    ExpectPictures(pictures, r.video);
    EXPECT_EQ(r.audioBytes, 25u * 320u);
    const Result second =
        Feed(d, Bytes(s.begin() + static_cast<long>(firstEnd), s.end()), chunk, false);
    ExpectPictures(pictures, second.video);
    EXPECT_EQ(second.audioBytes, 25u * 320u);
    EXPECT_EQ(d.input.size - d.input.readPos, 0);
    EXPECT_EQ(d.psBuffer.size - d.psBuffer.readPos, 0);
  }
}

TEST(EndOfStream, PutEndOfStreamHandsOutTheRestAndTheStreamMayGoOn) {
  const Bytes es = slices::ReadFile("x264_s2_b2.h264");
  const std::vector<slices::Picture> pictures = slices::Pictures(es);
  const std::vector<int64_t> pts = slices::ReadPts("x264_s2_b2.pts");
  const Bytes ps = slices::CameraStream(pictures, pts, 500);
  ZRPlayerDemuxerPS d;
  const Result r = Feed(d, ps, 1400, true);
  EXPECT_LT(r.beforeEnd, pictures.size());
  ExpectPictures(pictures, r.video);
  EXPECT_EQ(r.audioBytes, 25u * 320u);
  // Nothing of the stream is held any more...
  EXPECT_EQ(d.input.size - d.input.readPos, 0);
  EXPECT_EQ(d.psBuffer.size - d.psBuffer.readPos, 0);
  ASSERT_NE(d.esDemuxer, nullptr);
  EXPECT_EQ(d.esDemuxer->input.size - d.esDemuxer->input.readPos, 0);
  ZRMedia::FrameC f;
  EXPECT_EQ(d.GetFrame(&f), 0);
  // ...and the same stream may go on (a replay started again).
  const Result again = Feed(d, ps, 1400, true);
  ExpectPictures(pictures, again.video);
  // The base demuxer has nothing to hand out.
  ZRPlayerDemuxerBase base;
  base.PutEndOfStream();
  EXPECT_EQ(base.GetFrame(&f), 0);
}

TEST(DemuxerH264, AFrameStaysPutWhilePutDataGrowsAndCompactsTheInput) {
  // The raw path: the caller puts more data before it is done with a frame.
  // The frame's bytes must neither move nor be freed before the next
  // GetFrame (the sanitizer build sees a freed block being read).
  for (const char* name : {"x264_s1_b2", "x264_s8_b2"})
    for (size_t chunk : {size_t{100}, size_t{1400}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << name << " chunk " << chunk);
      const Bytes es = slices::ReadFile(std::string(name) + ".h264");
      const std::vector<slices::Picture> pictures = slices::Pictures(es);
      ZRPlayerDemuxerH264 d;
      size_t off = 0, got = 0;
      ZRMedia::FrameC f;
      while (off < es.size() || got < pictures.size()) {
        const bool more = off < es.size();
        if (more) {
          const size_t n = std::min(chunk, es.size() - off);
          ASSERT_EQ(d.PutData(es.data() + off, static_cast<long>(n)), 1);
          off += n;
        } else {
          d.PutEndOfStream();
        }
        if (!d.GetFrame(&f)) {
          if (!more) break;
          continue;
        }
        const Bytes copy(f.data, f.data + f.size);
        // Put the next chunks (growing the block or compacting it) before
        // looking at the frame again; then take memory as other code would,
        // so that a freed block gets other contents.
        for (int k = 0; k < 6 && off < es.size(); ++k) {
          const size_t n = std::min(chunk, es.size() - off);
          ASSERT_EQ(d.PutData(es.data() + off, static_cast<long>(n)), 1);
          off += n;
        }
        std::vector<Bytes> others;
        for (size_t n = 64; n < 200000; n = n * 3 / 2) others.emplace_back(n, 0xEE);
        ASSERT_EQ(Bytes(f.data, f.data + f.size), copy) << got;
        ASSERT_LT(got, pictures.size());
        EXPECT_EQ(copy, pictures[got].expected) << got;
        ++got;
      }
      EXPECT_EQ(got, pictures.size());
    }
}
