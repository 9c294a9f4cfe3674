#include "ZRPlayerSplitter.h"

#include <cstring>
#include <new>

using ZRPlayerMedia::FrameCContext;
using ZRPlayerZRGFile::FrameC;

namespace {

constexpr long kHeaderSize = FrameC::FRAME_HEADER_SIZE;  // 14
constexpr long kTailSize = FrameC::FRAME_TAIL_SIZE;      // 0xFF and the size again

// A marked 30-bit integer at p (four bytes): 1 and its value when both
// marker bits are set.
int ReadMarked30(const uint8* p, uint32& v) {
  if ((p[1] & 1) == 0 || (p[3] & 1) == 0) return 0;
  const uint32 high = (static_cast<uint32>(p[0]) << 7) | (p[1] >> 1);
  const uint32 low = (static_cast<uint32>(p[2]) << 7) | (p[3] >> 1);
  v = (high << 15) | low;
  return 1;
}

// The frame size S of a 14-byte frame header, or 0 when the header is not
// one (magic, mask marker, time and size markers).
uint32 HeaderFrameSize(const uint8* h) {
  if (!FrameC::CheckMagicChars(h) || (h[5] & 1) == 0) return 0;
  uint32 time = 0, s = 0;
  if (!ReadMarked30(h + 6, time) || !ReadMarked30(h + 10, s)) return 0;
  return s;
}

// 1 when the five bytes at t close a frame of size s.
int TailMatches(const uint8* t, uint32 s) {
  uint32 v = 0;
  return t[0] == 0xFF && ReadMarked30(t + 1, v) && v == s ? 1 : 0;
}

int64 MulDiv(int64 a, int64 b, int64 c) {
  if (c == 0) return 0;
  return static_cast<int64>(static_cast<__int128>(a) * b / c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Base

ZRPlayerSplitterBase::ZRPlayerSplitterBase()
    : duration(0), fileSize(-1), source(nullptr), valid(0) {}

ZRPlayerSplitterBase::~ZRPlayerSplitterBase() { delete source; }

void ZRPlayerSplitterBase::SetFileSource(ZRPlayerFileSourceBase* s) {
  if (s == source) return;
  delete source;
  source = s;
}

ZRPlayerSplitterBase* ZRPlayerSplitterBase::CreateDefaultSplitter(const char* name) {
  ZRPlayerFileSourceBase* s = ZRPlayerFileSourceBase::CreateSystemDefaultFileSource(name);
  if (s == nullptr) return nullptr;
  auto* splitter = new (std::nothrow) ZRPlayerSplitterZRG();
  if (splitter == nullptr) {
    delete s;
    return nullptr;
  }
  splitter->SetFileSource(s);
  if (splitter->Create() != ERR_OK) {
    delete splitter;  // and with it the source
    return nullptr;
  }
  return splitter;
}

// ---------------------------------------------------------------------------
// ZRG splitter

ZRPlayerSplitterZRG::ZRPlayerSplitterZRG()
    : firstTime(0), firstFramePos(0), demuxer(new (std::nothrow) ZRPlayerZRGFile::Demuxer()) {
  if (demuxer != nullptr) demuxer->SetFrameLimit(FILE_SEARCH_LIMIT);
}

ZRPlayerSplitterZRG::~ZRPlayerSplitterZRG() { Destroy(); }

long ZRPlayerSplitterZRG::Destroy() {
  delete demuxer;
  demuxer = nullptr;
  readBuffer.Free();
  valid = 0;
  return ERR_OK;
}

int ZRPlayerSplitterZRG::ReadAt(int64 pos, uint8* buf, long n) {
  if (pos < 0 || source->SetPosition(pos) != pos) return 0;
  return source->Read(buf, static_cast<unsigned long>(n)) == static_cast<unsigned long>(n) ? 1 : 0;
}

int ZRPlayerSplitterZRG::TakeFrame(const uint8* p, long n, int64 pos, Depth depth,
                                   FrameCContext* c) {
  if (!FrameC::CheckFrameIntegrity(ZRData(const_cast<uint8*>(p), n))) return 0;
  const uint32 s = HeaderFrameSize(p);
  if (s == 0) return 0;
  const int size = static_cast<int>(s + kHeaderSize);
  if (depth == WHOLE_FRAME) {
    if (!frame.ParseBuffer(p, size)) return 0;
    frame.ToFrameCContext(c, pos, size, firstTime);
    return 1;
  }
  c->filePos = pos;
  c->fileFrameSize = size;
  c->frame.type = FrameC::GetFrameType(p, n);
  c->frame.time = static_cast<int64>(FrameC::GetFrameTime(p, n)) - firstTime;
  return 1;
}

long ZRPlayerSplitterZRG::Create() {
  if (source == nullptr || demuxer == nullptr || !source->IsOpen()) {
    return ZRMedia::ERR_INVALID_PARAMS;
  }
  valid = 0;
  if (!readBuffer.Alloc(MODEST_READ_SIZE)) return ERR_BASE;

  // The first key frame that carries the stream header, within 2 MiB.
  demuxer->SetForwardMode();
  source->SetPosition(0);
  int found = 0;
  int looked = 0;  // frames looked at from the header frame on
  bool done = false;
  int64 readTotal = 0;
  while (!done && readTotal < HEADER_SEARCH_LIMIT) {
    const unsigned long n = source->Read(readBuffer.data, MODEST_READ_SIZE);
    readTotal += static_cast<int64>(n);
    if (n > 0 && !demuxer->PutData(readBuffer.data, static_cast<long>(n))) break;
    ZRData f;
    const int64 end = source->GetPosition();
    for (;;) {
      int64 pos = 0;
      if (demuxer->GetFrame(f)) {
        pos = end - demuxer->GetFrameOffset();
      } else if (n == 0 && demuxer->GetRestFrame(f) && f.size > 0) {
        pos = end - f.size;
        done = true;  // the last frame of the file
      } else {
        break;
      }
      if (!found) {
        const int type = FrameC::GetFrameType(f.data, f.size);
        if (!ZRMedia::IsKeyFrame(type) || !frame.ParseBuffer(f) || !frame.HaveSystemHeader()) {
          if (done) break;
          continue;
        }
        systemHeader.CopyHeaderFrom(&frame.systemHeader);
        firstTime = frame.time;
        firstFramePos = pos;
        found = 1;
      }
      // From the header frame on: up to the first audio frame, or 16 frames.
      ++looked;
      if (FrameC::GetFrameType(f.data, f.size) == ZRMedia::FRAME_A || looked >= 16) done = true;
      if (done) break;
    }
    if (n == 0) break;
  }
  demuxer->Reset();
  if (!found) return ERR_BASE;

  fileSize = -1;  // UpdateDuration takes the size afresh
  const long r = UpdateDuration();
  if (r != ERR_OK) return r;
  demuxer->Reset();
  source->SetPosition(firstFramePos);
  valid = 1;
  return ERR_OK;
}

long ZRPlayerSplitterZRG::UpdateDuration(uint8* buf, long len) {
  if (source == nullptr || demuxer == nullptr) return ERR_BASE;
  const int64 size = source->GetSize();
  if (size == fileSize) return ERR_OK;
  fileSize = size;
  if (buf == nullptr || len <= 0) {
    if (!readBuffer.Alloc(MODEST_READ_SIZE)) return ERR_BASE;
    buf = readBuffer.data;
    len = MODEST_READ_SIZE;
  }
  const int64 keep = source->GetPosition();
  demuxer->SetBackwardMode();
  long r = ERR_BASE;
  // The last audio frame stands in when the file holds no video frame at
  // all (the muxer writes audio-only streams as a header frame and audio).
  int64 audioTime = -1;
  for (int64 pos = size; pos > 0 && r != ERR_OK;) {
    const long n = pos > len ? len : static_cast<long>(pos);
    pos -= n;
    if (!ReadAt(pos, buf, n) || !demuxer->PutData(buf, n)) break;
    ZRData f;
    while (demuxer->GetFrame(f)) {
      const int type = FrameC::GetFrameType(f.data, f.size);
      if (ZRMedia::IsRefFrame(type) && FrameC::CheckFrameIntegrity(f)) {
        duration = static_cast<int64>(FrameC::GetFrameTime(f.data, f.size)) - firstTime;
        r = ERR_OK;
        break;
      }
      if (type == ZRMedia::FRAME_A && audioTime < 0 && FrameC::CheckFrameIntegrity(f)) {
        audioTime = static_cast<int64>(FrameC::GetFrameTime(f.data, f.size));
        if (systemHeader.videoHeader.type == ZRMedia::MT_INVALID) break;  // no video to wait for
      }
    }
    if (r != ERR_OK && audioTime >= 0 && systemHeader.videoHeader.type == ZRMedia::MT_INVALID)
      break;
  }
  if (r != ERR_OK && audioTime >= 0) {
    duration = audioTime - firstTime;
    r = ERR_OK;
  }
  demuxer->SetForwardMode();
  source->SetPosition(keep);
  return r;
}

// --- Forward

long ZRPlayerSplitterZRG::ReadForward(FrameCContext* c, int64 pos, Depth depth) {
  uint8 head[kHeaderSize];
  if (!ReadAt(pos, head, kHeaderSize)) return ERR_FILE_END;
  const uint32 s = HeaderFrameSize(head);
  if (s != 0) {
    const int64 size = static_cast<int64>(s) + kHeaderSize;
    if (depth == HEADER_ONLY) {
      uint8 tail[kTailSize];
      if (ReadAt(pos + s + 9, tail, kTailSize) && TailMatches(tail, s)) {
        c->filePos = pos;
        c->fileFrameSize = static_cast<int>(size);
        c->frame.type = FrameC::GetFrameType(head, kHeaderSize);
        c->frame.time = static_cast<int64>(FrameC::GetFrameTime(head, kHeaderSize)) - firstTime;
        source->SetPosition(pos);
        return ERR_OK;
      }
    } else if (pos + size <= fileSize || pos + size <= source->GetSize()) {
      // (A size field that reaches beyond the file is no frame: nothing is
      // allocated for it.)
      if (readBuffer.capacity < size) {
        const int64 rounded = (size + MODEST_READ_SIZE - 1) / MODEST_READ_SIZE * MODEST_READ_SIZE;
        if (!readBuffer.Alloc(static_cast<long>(rounded))) return ERR_BASE;
      }
      std::memcpy(readBuffer.data, head, kHeaderSize);
      if (source->Read(readBuffer.data + kHeaderSize, s) == s &&
          TakeFrame(readBuffer.data, static_cast<long>(size), pos, WHOLE_FRAME, c)) {
        return ERR_OK;  // the source stands behind the frame
      }
    }
  }
  return RandomForwardRead(c, pos + 1, depth);
}

long ZRPlayerSplitterZRG::RandomForwardRead(FrameCContext* c, int64 pos, Depth depth) {
  if (demuxer == nullptr) return ERR_BASE;
  if (readBuffer.capacity < MODEST_READ_SIZE && !readBuffer.Alloc(MODEST_READ_SIZE)) {
    return ERR_BASE;
  }
  demuxer->SetForwardMode();
  if (source->SetPosition(pos) != pos) return ERR_FILE_END;
  for (;;) {
    const unsigned long n = source->Read(readBuffer.data, MODEST_READ_SIZE);
    if (n > 0 && !demuxer->PutData(readBuffer.data, static_cast<long>(n))) {
      demuxer->Reset();
      return ERR_BASE;
    }
    const int64 end = source->GetPosition();
    ZRData f;
    for (;;) {
      int64 at = 0;
      if (demuxer->GetFrame(f)) {
        at = end - demuxer->GetFrameOffset();
      } else if (n == 0 && demuxer->GetRestFrame(f) && f.size > 0) {
        at = end - f.size;
      } else {
        break;
      }
      if (TakeFrame(f.data, f.size, at, depth, c)) {
        source->SetPosition(depth == WHOLE_FRAME ? at + c->fileFrameSize : at);
        demuxer->Reset();
        return ERR_OK;
      }
      if (n == 0) break;  // the rest frame was the last chance
    }
    if (n == 0) {
      demuxer->Reset();
      return ERR_FILE_END;
    }
  }
}

long ZRPlayerSplitterZRG::ReadNextFrame(FrameCContext* c) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (source == nullptr || demuxer == nullptr) return ERR_BASE;
  return ReadForward(c, source->GetPosition(), WHOLE_FRAME);
}

long ZRPlayerSplitterZRG::SeekNextFrame(FrameCContext* c) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (source == nullptr || demuxer == nullptr) return ERR_BASE;
  if (readBuffer.data == nullptr) return -1;
  return ReadForward(c, source->GetPosition() + c->fileFrameSize, HEADER_ONLY);
}

// --- Backward

long ZRPlayerSplitterZRG::ReadBackward(FrameCContext* c, int64 pos, Depth depth) {
  if (pos <= firstFramePos) return ERR_FILE_END;
  if (pos - firstFramePos >= kTailSize) {
    uint8 tail[kTailSize];
    uint32 s = 0;
    if (ReadAt(pos - kTailSize, tail, kTailSize) && tail[0] == 0xFF && ReadMarked30(tail + 1, s) &&
        s != 0) {
      const int64 size = static_cast<int64>(s) + kHeaderSize;
      const int64 start = pos - size;
      uint8 head[kHeaderSize];
      if (start >= firstFramePos && ReadAt(start, head, kHeaderSize) &&
          HeaderFrameSize(head) == s) {
        if (depth == HEADER_ONLY) {
          c->filePos = start;
          c->fileFrameSize = static_cast<int>(size);
          c->frame.type = FrameC::GetFrameType(head, kHeaderSize);
          c->frame.time = static_cast<int64>(FrameC::GetFrameTime(head, kHeaderSize)) - firstTime;
          source->SetPosition(start);
          return ERR_OK;
        }
        if (readBuffer.capacity >= size ||
            readBuffer.Alloc(static_cast<long>((size + MODEST_READ_SIZE - 1) / MODEST_READ_SIZE *
                                               MODEST_READ_SIZE))) {
          std::memcpy(readBuffer.data, head, kHeaderSize);
          if (source->Read(readBuffer.data + kHeaderSize, s) == s &&
              TakeFrame(readBuffer.data, static_cast<long>(size), start, WHOLE_FRAME, c)) {
            source->SetPosition(start);
            return ERR_OK;
          }
        } else {
          return ERR_BASE;
        }
      }
    }
  }
  return RandomBackwardRead(c, pos, depth);
}

long ZRPlayerSplitterZRG::RandomBackwardRead(FrameCContext* c, int64 pos, Depth depth) {
  if (demuxer == nullptr) return ERR_BASE;
  if (readBuffer.capacity < MODEST_READ_SIZE && !readBuffer.Alloc(MODEST_READ_SIZE)) {
    return ERR_BASE;
  }
  demuxer->SetBackwardMode();
  int64 at = pos;
  long r = ERR_FILE_END;
  while (at > firstFramePos) {
    const long n = at - firstFramePos > MODEST_READ_SIZE ? MODEST_READ_SIZE
                                                         : static_cast<long>(at - firstFramePos);
    at -= n;
    if (!ReadAt(at, readBuffer.data, n)) break;
    if (!demuxer->PutData(readBuffer.data, n)) {
      r = ERR_BASE;
      break;
    }
    ZRData f;
    bool taken = false;
    while (demuxer->GetFrame(f)) {
      // The frame starts frameOffset bytes before the end of the chunk just
      // prepended, which ends at at + n.
      const int64 start = at + n - demuxer->GetFrameOffset();
      if (TakeFrame(f.data, f.size, start, depth, c)) {
        source->SetPosition(start);
        taken = true;
        break;
      }
    }
    if (taken) {
      r = ERR_OK;
      break;
    }
  }
  demuxer->SetForwardMode();
  if (r != ERR_OK) source->SetPosition(pos);
  return r;
}

long ZRPlayerSplitterZRG::ReadLastFrame(FrameCContext* c) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (source == nullptr || demuxer == nullptr) return ERR_BASE;
  return ReadBackward(c, source->GetPosition(), WHOLE_FRAME);
}

long ZRPlayerSplitterZRG::SeekLastFrame(FrameCContext* c) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (source == nullptr || demuxer == nullptr) return ERR_BASE;
  return ReadBackward(c, source->GetPosition(), HEADER_ONLY);
}

// --- Key frames

long ZRPlayerSplitterZRG::SeekKeyFrame(FrameCContext* c, int forward) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (forward) {
    c->filePos = 0;
    c->fileFrameSize = 0;
  }
  for (;;) {
    const long r = forward ? SeekNextFrame(c) : SeekLastFrame(c);
    if (r != ERR_OK) return r;
    if (ZRMedia::IsKeyFrame(c->frame.type)) return ERR_OK;
  }
}

long ZRPlayerSplitterZRG::SeekNextKeyFrame(FrameCContext* c) { return SeekKeyFrame(c, 1); }

long ZRPlayerSplitterZRG::SeekLastKeyFrame(FrameCContext* c) { return SeekKeyFrame(c, 0); }

long ZRPlayerSplitterZRG::ReadNextKeyFrame(FrameCContext* c) {
  const long r = SeekNextKeyFrame(c);
  return r != ERR_OK ? r : ReadNextFrame(c);
}

long ZRPlayerSplitterZRG::ReadLastKeyFrame(FrameCContext* c) {
  const long r = SeekLastKeyFrame(c);
  return r != ERR_OK ? r : ReadNextFrame(c);
}

// --- Positions

long ZRPlayerSplitterZRG::SeekNextSkip(FrameCContext* c) {
  if (c == nullptr) return ERR_INVALID_PARAMS;
  if (source == nullptr) return ERR_BASE;
  source->SetPosition(c->filePos + c->fileFrameSize);
  return ERR_OK;
}

long ZRPlayerSplitterZRG::SetFilePosition(int64 pos) {
  if (source == nullptr) return ERR_BASE;
  source->SetPosition(pos >= 0 && pos <= fileSize ? pos : fileSize);
  return ERR_OK;
}

long ZRPlayerSplitterZRG::SetTimePosition(int64 t) {
  if (demuxer == nullptr || source == nullptr) return ERR_BASE;
  demuxer->Reset();
  FrameCContext c;
  if (t <= 0) {
    source->SetPosition(firstFramePos);
    return SeekNextKeyFrame(&c);
  }
  if (t >= duration) {
    source->SetPosition(fileSize);
    return SeekLastKeyFrame(&c);
  }

  // A key frame near the time: interpolate between byte positions.
  auto clamp = [this](int64 p) {
    return p < firstFramePos ? firstFramePos : (p > fileSize ? fileSize : p);
  };
  int64 p0 = clamp(MulDiv(fileSize, t, duration));
  source->SetPosition(p0);
  int64 e = 0, f = 0;
  for (int step = 0; step < MAX_TIME_STEPS; ++step) {
    if (SeekNextKeyFrame(&c) != ERR_OK) {
      source->SetPosition(p0);
      if (SeekLastKeyFrame(&c) != ERR_OK) return ERR_BASE;
    }
    e = c.frame.time;
    f = c.filePos;
    if (e >= t - TIME_WINDOW && e <= t + TIME_WINDOW) break;
    const int64 p =
        clamp(e >= t ? f - MulDiv(e - t, f, duration) : f + MulDiv(fileSize - f, t - e, duration));
    if (p == p0) break;
    p0 = p;
    source->SetPosition(p0);
  }

  // Refine over key frames: the last one at or before t.
  int64 chosen = f;
  int chosenSize = c.fileFrameSize;
  if (e < t) {
    for (;;) {
      FrameCContext next;
      next.filePos = chosen;
      next.fileFrameSize = chosenSize;
      SeekNextSkip(&next);
      if (SeekNextKeyFrame(&next) != ERR_OK || next.frame.time > t) break;
      chosen = next.filePos;
      chosenSize = next.fileFrameSize;
      if (next.frame.time == t) break;
    }
  } else if (e > t) {
    for (;;) {
      source->SetPosition(chosen);
      FrameCContext prev;
      if (SeekLastKeyFrame(&prev) != ERR_OK) break;  // none before: keep this one
      chosen = prev.filePos;
      if (prev.frame.time <= t) break;
    }
  }
  source->SetPosition(chosen);
  FrameCContext last;
  if (SeekNextKeyFrame(&last) != ERR_OK) {
    source->SetPosition(chosen);
    if (SeekLastKeyFrame(&last) != ERR_OK) return ERR_BASE;
  }
  return ERR_OK;
}
