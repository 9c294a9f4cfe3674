// The ZRG splitter on files written by the ZRG muxer: opening, duration,
// reading and seeking in both directions, key frames, time and byte
// positions, damaged frames, both file sources and the factory.
#include <gtest/gtest.h>

#include <memory>

#include "ZRPlayerSplitter.h"
#include "zrg_fixture.h"

using zrgfile::Bytes;
using zrgfile::Written;
using ZRPlayerMedia::FrameCContext;
using S = ZRPlayerSplitterBase;

namespace {

std::unique_ptr<ZRPlayerSplitterZRG> Open(const std::string& path, bool stdio = false) {
  auto s = std::make_unique<ZRPlayerSplitterZRG>();
  ZRPlayerFileSourceBase* src =
      stdio ? static_cast<ZRPlayerFileSourceBase*>(new ZRPlayerFileSourceSTD())
            : new ZRPlayerFileSourcePOSIX();
  src->Create(path.c_str());
  s->SetFileSource(src);
  return s;
}

bool IsKey(int type) { return ZRMedia::IsKeyFrame(type) != 0; }

// The frames of the file as the splitter sees them: from the first key
// frame with the header on, times relative to it.
struct Model {
  std::vector<Written> frames;
  int64_t firstTime = 0;
  int64_t duration = 0;

  explicit Model(const zrgfile::File& f) {
    size_t first = 0;
    while (!IsKey(f.frames[first].type)) ++first;
    frames.assign(f.frames.begin() + static_cast<long>(first), f.frames.end());
    firstTime = frames.front().time;
    for (const Written& w : frames) {
      if (ZRMedia::IsRefFrame(w.type)) duration = w.time - firstTime;
    }
  }
  // Index of the frame at pos, or -1.
  int At(int64_t pos) const {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].pos == pos) return static_cast<int>(i);
    }
    return -1;
  }
  // The last key frame at or before t (the first one for t <= 0).
  int KeyFor(int64_t t) const {
    int best = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!IsKey(frames[i].type)) continue;
      if (best < 0 || frames[i].time - firstTime <= t) best = static_cast<int>(i);
      if (t <= 0) break;
    }
    return best;
  }
};

void ExpectFrame(const FrameCContext& c, const Written& w, int64_t firstTime, bool payload) {
  EXPECT_EQ(c.filePos, w.pos);
  EXPECT_EQ(c.fileFrameSize, w.size);
  EXPECT_EQ(c.frame.type, w.type);
  EXPECT_EQ(c.frame.time, w.time - firstTime);
  if (payload) {
    ASSERT_EQ(c.frame.size, static_cast<int>(w.payload.size()));
    if (c.frame.size > 0) {
      EXPECT_TRUE(std::equal(w.payload.begin(), w.payload.end(), c.frame.data));
    }
  }
}

struct Variant {
  const char* name;
  zrgfile::Options o;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  v.push_back({"header frame, audio", {}});
  zrgfile::Options noHeader;
  noHeader.headerFrame = false;
  noHeader.startTime = 5000;
  v.push_back({"key frame first, starting at 5 s", noHeader});
  zrgfile::Options videoOnly;
  videoOnly.audio = false;
  videoOnly.leadingJunk = 3000;
  v.push_back({"video only, junk in front", videoOnly});
  return v;
}

}  // namespace

TEST(SplitterZRG, OpensAndReadsEveryFrameBothWays) {
  for (const Variant& var : Variants()) {
    for (bool stdio : {false, true}) {
      SCOPED_TRACE(testing::Message() << var.name << (stdio ? " (FILE)" : " (POSIX)"));
      zrgfile::File file("rw");
      ASSERT_TRUE(file.Write(var.o));
      Model m(file);
      auto s = Open(file.path, stdio);
      ASSERT_EQ(s->Create(), S::ERR_OK);
      EXPECT_EQ(s->IsValid(), 1);
      EXPECT_EQ(s->firstFramePos, m.frames.front().pos);
      EXPECT_EQ(s->firstTime, m.firstTime);
      EXPECT_EQ(s->GetDuration(), m.duration);
      EXPECT_EQ(s->GetFileSize(), file.size);
      EXPECT_EQ(s->GetSystemHeader()->videoHeader.type, ZRMedia::MTV_H264);
      EXPECT_EQ(s->GetSystemHeader()->videoHeader.width, 352);
      EXPECT_EQ(s->GetSystemHeader()->HaveAudioHeader(), var.o.audio ? 1 : 0);
      EXPECT_EQ(s->source->GetPosition(), m.frames.front().pos);

      // Forwards to the end.
      FrameCContext c;
      for (const Written& w : m.frames) {
        ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK);
        ExpectFrame(c, w, m.firstTime, true);
      }
      EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_FILE_END);
      // Backwards to the first frame, which ends the way back.
      ASSERT_EQ(s->SetFilePosition(s->GetFileSize()), S::ERR_OK);
      for (size_t i = m.frames.size(); i-- > 0;) {
        ASSERT_EQ(s->ReadLastFrame(&c), S::ERR_OK) << i;
        ExpectFrame(c, m.frames[i], m.firstTime, true);
        EXPECT_EQ(s->source->GetPosition(), m.frames[i].pos);
      }
      EXPECT_EQ(s->ReadLastFrame(&c), S::ERR_FILE_END);
    }
  }
}

TEST(SplitterZRG, SeeksFrameByFrameAndKeyByKey) {
  zrgfile::File file("seek");
  ASSERT_TRUE(file.Write({}));
  Model m(file);
  auto s = Open(file.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  std::vector<size_t> keys;
  for (size_t i = 0; i < m.frames.size(); ++i)
    if (IsKey(m.frames[i].type)) keys.push_back(i);

  // SeekNextFrame: header facts only, the source at the frame's start.
  FrameCContext c;
  for (const Written& w : m.frames) {
    ASSERT_EQ(s->SeekNextFrame(&c), S::ERR_OK);
    ExpectFrame(c, w, m.firstTime, false);
    EXPECT_EQ(s->source->GetPosition(), w.pos);
  }
  EXPECT_EQ(s->SeekNextFrame(&c), S::ERR_FILE_END);
  // SeekLastFrame from the end.
  s->SetFilePosition(s->GetFileSize());
  for (size_t i = m.frames.size(); i-- > 0;) {
    ASSERT_EQ(s->SeekLastFrame(&c), S::ERR_OK);
    ExpectFrame(c, m.frames[i], m.firstTime, false);
  }
  EXPECT_EQ(s->SeekLastFrame(&c), S::ERR_FILE_END);

  // Key frames forwards: Seek leaves the source at it, Read behind it.
  s->SetFilePosition(0);
  for (size_t k : keys) {
    ASSERT_EQ(s->SeekNextKeyFrame(&c), S::ERR_OK);
    ExpectFrame(c, m.frames[k], m.firstTime, false);
    EXPECT_EQ(s->source->GetPosition(), m.frames[k].pos);
    ASSERT_EQ(s->SeekNextSkip(&c), S::ERR_OK);
    EXPECT_EQ(s->source->GetPosition(), m.frames[k].pos + m.frames[k].size);
  }
  EXPECT_EQ(s->SeekNextKeyFrame(&c), S::ERR_FILE_END);
  s->SetFilePosition(0);
  for (size_t k : keys) {
    ASSERT_EQ(s->ReadNextKeyFrame(&c), S::ERR_OK);
    ExpectFrame(c, m.frames[k], m.firstTime, true);
    EXPECT_EQ(s->source->GetPosition(), m.frames[k].pos + m.frames[k].size);
  }
  // Key frames backwards.
  s->SetFilePosition(s->GetFileSize());
  for (size_t j = keys.size(); j-- > 0;) {
    ASSERT_EQ(s->SeekLastKeyFrame(&c), S::ERR_OK);
    ExpectFrame(c, m.frames[keys[j]], m.firstTime, false);
    EXPECT_EQ(s->source->GetPosition(), m.frames[keys[j]].pos);
  }
  EXPECT_EQ(s->SeekLastKeyFrame(&c), S::ERR_FILE_END);
  // ReadLastKeyFrame reads it forwards: the source ends behind it, so the
  // next call finds the same key frame again unless the caller steps back.
  s->SetFilePosition(s->GetFileSize());
  ASSERT_EQ(s->ReadLastKeyFrame(&c), S::ERR_OK);
  ExpectFrame(c, m.frames[keys.back()], m.firstTime, true);
  EXPECT_EQ(s->source->GetPosition(), m.frames[keys.back()].pos + m.frames[keys.back()].size);
  ASSERT_EQ(s->ReadLastKeyFrame(&c), S::ERR_OK);
  EXPECT_EQ(c.filePos, m.frames[keys.back()].pos);

  // SetFilePosition keeps positions inside the file.
  EXPECT_EQ(s->SetFilePosition(-5), S::ERR_OK);
  EXPECT_EQ(s->source->GetPosition(), s->GetFileSize());
  EXPECT_EQ(s->SetFilePosition(s->GetFileSize() + 1), S::ERR_OK);
  EXPECT_EQ(s->source->GetPosition(), s->GetFileSize());
  EXPECT_EQ(s->SetFilePosition(123), S::ERR_OK);
  EXPECT_EQ(s->source->GetPosition(), 123);
}

TEST(SplitterZRG, SetTimePositionAcrossTheWholeRange) {
  for (const Variant& var : Variants()) {
    SCOPED_TRACE(var.name);
    zrgfile::Options o = var.o;
    o.seconds = 90;  // several coarse steps of more than 10.2 s
    zrgfile::File file("time");
    ASSERT_TRUE(file.Write(o));
    Model m(file);
    auto s = Open(file.path);
    ASSERT_EQ(s->Create(), S::ERR_OK);
    for (int64_t t = -500; t <= m.duration + 1000; t += 370) {
      SCOPED_TRACE(t);
      ASSERT_EQ(s->SetTimePosition(t), S::ERR_OK);
      const int want = m.KeyFor(t);
      ASSERT_GE(want, 0);
      EXPECT_EQ(s->source->GetPosition(), m.frames[want].pos);
      FrameCContext c;
      ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK);
      ExpectFrame(c, m.frames[want], m.firstTime, true);
    }
  }
}

TEST(SplitterZRG, DamagedFramesAreSteppedOver) {
  struct Damage {
    const char* name;
    int64_t offset;  // from the damaged frame's start
    Bytes bytes;
  };
  // A P frame in the middle of the file.
  const std::vector<Damage> damages = {
      {"start code", 3, {0x00}},
      {"size field", 11, {0x00}},
      {"size beyond the file", 10, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"size tail", -4, {0x7F}},
      {"end byte", -5, {0x00}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    zrgfile::File file("damaged");
    ASSERT_TRUE(file.Write({}));
    Model m(file);
    size_t bad = m.frames.size() / 2;
    while (m.frames[bad].type != ZRMedia::FRAME_P) ++bad;
    const Written& w = m.frames[bad];
    ASSERT_TRUE(file.Patch(d.offset >= 0 ? w.pos + d.offset : w.pos + w.size + d.offset, d.bytes));

    auto s = Open(file.path);
    ASSERT_EQ(s->Create(), S::ERR_OK);
    FrameCContext c;
    for (size_t i = 0; i < m.frames.size(); ++i) {
      if (i == bad) continue;
      ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK) << i;
      ExpectFrame(c, m.frames[i], m.firstTime, true);
    }
    EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_FILE_END);
    s->SetFilePosition(s->GetFileSize());
    for (size_t i = m.frames.size(); i-- > 0;) {
      if (i == bad) continue;
      ASSERT_EQ(s->ReadLastFrame(&c), S::ERR_OK) << i;
      ExpectFrame(c, m.frames[i], m.firstTime, true);
    }
    EXPECT_EQ(s->ReadLastFrame(&c), S::ERR_FILE_END);
    // Seeking steps over it too.
    s->SetFilePosition(m.frames[bad - 1].pos);
    c = FrameCContext();
    ASSERT_EQ(s->SeekNextFrame(&c), S::ERR_OK);
    ASSERT_EQ(s->SeekNextFrame(&c), S::ERR_OK);
    EXPECT_EQ(c.filePos, m.frames[bad + 1].pos);
  }
}

TEST(SplitterZRG, GarbageBetweenFramesAndACutFrame) {
  zrgfile::File file("cut");
  ASSERT_TRUE(file.Write({}));
  Model m(file);
  Bytes b = file.Read();
  // Cut 50 bytes out of the middle of a P frame, and put junk (with a
  // stray frame start code) after another frame.
  size_t cut = m.frames.size() / 3;
  while (m.frames[cut].type != ZRMedia::FRAME_P) ++cut;
  size_t junkAfter = 2 * m.frames.size() / 3;
  const int64_t junkAt = m.frames[junkAfter].pos + m.frames[junkAfter].size;
  Bytes junk = {0x00, 0x00, 0x01, 0xFA, 0x11, 0x22, 0x33, 0x44, 0x55};
  b.insert(b.begin() + junkAt, junk.begin(), junk.end());
  b.erase(b.begin() + m.frames[cut].pos + 60, b.begin() + m.frames[cut].pos + 110);
  ASSERT_TRUE(file.Rewrite(b));
  std::vector<int> expected;
  for (size_t i = 0; i < m.frames.size(); ++i)
    if (i != cut) expected.push_back(static_cast<int>(i));

  auto s = Open(file.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  FrameCContext c;
  for (int i : expected) {
    ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK) << i;
    EXPECT_EQ(c.frame.time, m.frames[i].time - m.firstTime);
    EXPECT_EQ(c.frame.type, m.frames[i].type);
  }
  EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_FILE_END);
  s->SetFilePosition(s->GetFileSize());
  for (size_t j = expected.size(); j-- > 0;) {
    ASSERT_EQ(s->ReadLastFrame(&c), S::ERR_OK) << expected[j];
    EXPECT_EQ(c.frame.time, m.frames[expected[j]].time - m.firstTime);
  }
  EXPECT_EQ(s->ReadLastFrame(&c), S::ERR_FILE_END);
}

TEST(SplitterZRG, OpenFailures) {
  // No source, a closed one, an empty file, a file without frames, and a
  // file whose first key frame with the header lies beyond 2 MiB.
  ZRPlayerSplitterZRG none;
  EXPECT_EQ(none.Create(), ZRMedia::ERR_INVALID_PARAMS);
  EXPECT_EQ(none.IsValid(), 0);
  FrameCContext c;
  EXPECT_EQ(none.ReadNextFrame(&c), S::ERR_BASE);
  EXPECT_EQ(none.SetTimePosition(0), S::ERR_BASE);
  EXPECT_EQ(none.SetFilePosition(0), S::ERR_BASE);
  ZRPlayerSplitterZRG closed;
  closed.SetFileSource(new ZRPlayerFileSourcePOSIX());
  EXPECT_EQ(closed.Create(), ZRMedia::ERR_INVALID_PARAMS);

  zrgfile::File empty("empty");
  ASSERT_TRUE(empty.Rewrite({}));
  EXPECT_EQ(Open(empty.path)->Create(), S::ERR_BASE);
  zrgfile::File text("text");
  ASSERT_TRUE(text.Rewrite(Bytes(100000, 'x')));
  EXPECT_EQ(Open(text.path)->Create(), S::ERR_BASE);

  for (size_t junk : {size_t{2 << 20} - 3000, size_t{(2 << 20) + 1000}}) {
    SCOPED_TRACE(junk);
    zrgfile::Options o;
    o.leadingJunk = junk;
    o.seconds = 2;
    zrgfile::File far("far");
    ASSERT_TRUE(far.Write(o));
    auto s = Open(far.path);
    const long r = s->Create();
    EXPECT_EQ(r, junk < (2u << 20) ? S::ERR_OK : S::ERR_BASE);
    EXPECT_EQ(s->IsValid(), r == S::ERR_OK ? 1 : 0);
  }
  // Null contexts are refused.
  zrgfile::File ok("ok");
  ASSERT_TRUE(ok.Write({}));
  auto s = Open(ok.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  EXPECT_EQ(s->ReadNextFrame(nullptr), S::ERR_INVALID_PARAMS);
  EXPECT_EQ(s->SeekLastKeyFrame(nullptr), S::ERR_INVALID_PARAMS);
  // After Destroy nothing is read.
  EXPECT_EQ(s->Destroy(), S::ERR_OK);
  EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_BASE);
}

TEST(SplitterZRG, DurationFollowsAGrowingFile) {
  zrgfile::File file("grow");
  zrgfile::Options o;
  o.seconds = 4;
  ASSERT_TRUE(file.Write(o));
  const Bytes first = file.Read();
  Model short_(file);
  auto s = Open(file.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  EXPECT_EQ(s->GetDuration(), short_.duration);
  EXPECT_EQ(s->UpdateDuration(), S::ERR_OK);  // same size: unchanged
  EXPECT_EQ(s->GetDuration(), short_.duration);

  // The same recording, four seconds longer.
  zrgfile::File longer("grow2");
  o.seconds = 8;
  ASSERT_TRUE(longer.Write(o));
  Model long_(longer);
  ASSERT_TRUE(file.Rewrite(longer.Read()));
  FrameCContext c;
  ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK);
  const int64_t pos = s->source->GetPosition();
  uint8 buf[4096];
  EXPECT_EQ(s->UpdateDuration(buf, sizeof buf), S::ERR_OK);
  EXPECT_EQ(s->GetDuration(), long_.duration);
  EXPECT_EQ(s->GetFileSize(), longer.size);
  EXPECT_EQ(s->source->GetPosition(), pos);
  EXPECT_GT(long_.duration, short_.duration);
}

TEST(SplitterZRG, AudioOnlyFilesOpenOnTheirAudioFrames) {
  // The muxer writes an audio-only stream as a header frame and audio
  // frames: the duration comes from the last audio frame.
  zrgfile::Options o;
  o.video = false;
  o.seconds = 6;
  zrgfile::File file("audio_only");
  ASSERT_TRUE(file.Write(o));
  ASSERT_EQ(file.frames.front().type, ZRMedia::FRAME_H);
  auto s = Open(file.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  EXPECT_EQ(s->IsValid(), 1);
  EXPECT_EQ(s->GetDuration(), file.frames.back().time - file.frames.front().time);
  EXPECT_EQ(s->GetSystemHeader()->videoHeader.type, ZRMedia::MT_INVALID);
  EXPECT_EQ(s->GetSystemHeader()->audioHeader.type, ZRMedia::MTA_G711A);
  // Its frames read in order from the header frame on.
  FrameCContext c;
  for (size_t i = 0; i < file.frames.size(); ++i) {
    ASSERT_EQ(s->ReadNextFrame(&c), S::ERR_OK) << i;
    ExpectFrame(c, file.frames[i], file.frames.front().time, true);
  }
  EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_FILE_END);
}

TEST(SplitterZRG, AZeroTailIsPassedOverWithBoundedMemory) {
  // A recording whose file was preallocated: 70 MiB of zeros after the
  // last frame, more than the 64 MiB a frame may span when scanning. The
  // duration is that of the frames, found behind the tail without
  // gathering it (the benchmark times 200 MiB).
  zrgfile::Options o;
  o.seconds = 4;
  zrgfile::File file("zero_tail");
  ASSERT_TRUE(file.Write(o));
  const Model m(file);
  ASSERT_TRUE(file.ExtendWithZeros(70LL << 20));
  auto s = Open(file.path);
  ASSERT_EQ(s->Create(), S::ERR_OK);
  EXPECT_EQ(s->GetDuration(), m.duration);
  EXPECT_EQ(s->GetFileSize(), file.size + (70LL << 20));
  ASSERT_NE(s->demuxer, nullptr);
  EXPECT_LE(s->demuxer->capacity, 2 * ZRPlayerSplitterZRG::FILE_SEARCH_LIMIT);
  // Reading backwards from the end of the file passes over the tail too.
  ASSERT_EQ(s->SetFilePosition(s->GetFileSize()), S::ERR_OK);
  FrameCContext c;
  ASSERT_EQ(s->ReadLastFrame(&c), S::ERR_OK);
  ExpectFrame(c, m.frames.back(), m.firstTime, true);
  EXPECT_LE(s->demuxer->capacity, 2 * ZRPlayerSplitterZRG::FILE_SEARCH_LIMIT);
}

TEST(SplitterFactory, DefaultSplitter) {
  zrgfile::File file("factory");
  ASSERT_TRUE(file.Write({}));
  std::unique_ptr<S> s(S::CreateDefaultSplitter(file.path.c_str()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->IsValid(), 1);
  EXPECT_NE(dynamic_cast<ZRPlayerSplitterZRG*>(s.get()), nullptr);
  FrameCContext c;
  EXPECT_EQ(s->ReadNextFrame(&c), S::ERR_OK);
  EXPECT_EQ(c.frame.type, ZRMedia::FRAME_H);

  EXPECT_EQ(S::CreateDefaultSplitter(nullptr), nullptr);
  EXPECT_EQ(S::CreateDefaultSplitter("MPK://device/1"), nullptr);
  EXPECT_EQ(S::CreateDefaultSplitter("/nonexistent/zr_none.zrg"), nullptr);
  zrgfile::File text("factory_text");
  ASSERT_TRUE(text.Rewrite(Bytes(5000, 'x')));
  EXPECT_EQ(S::CreateDefaultSplitter(text.path.c_str()), nullptr);
}
