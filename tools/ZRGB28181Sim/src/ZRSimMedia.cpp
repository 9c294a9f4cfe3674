// Test pattern, the clip encoded once, and the streamer.
#include "ZRSimMedia.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "ZRFFMpegLib.h"

namespace {

using Clock = std::chrono::steady_clock;

// 5x7 glyphs of the clock's characters, one byte a row, bit 4 leftmost.
const uint8_t kGlyphs[12][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},  // 0
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},  // 2
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},  // 4
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},  // 6
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},  // 8
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00},  // :
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C},  // .
};

// Draws a moving test pattern into planar YUV 4:2:0 buffers, encodes a loop of those pictures once
// into H.264 access units plus one G.711 A-law audio frame, and streams them. ZRSimMakeClip fills
// a ZRSimClip, which ZRSimStreamer shares among all its streams through SetClip. One worker
// thread, started in the constructor, repeatedly picks under mutex_ the open stream that is due
// earliest. It wraps that stream's picture and the audio into a pack, splits it into packets and
// sends them to the stream's destination. Open, Play, Pause and Close change stream state under
// the same lock and then wake the thread.
struct Yuv {
  uint8_t y, u, v;
};

// 75 % colour bars in BT.601 studio range.
const Yuv kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                      {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

// Paints a rectangle, clipped to the frame, into an I420 layout: a full Y plane, then U and V
// planes of (width/2) by (height/2). Every pixel also writes its chroma sample, so odd rectangle
// edges overwrite chroma shared with neighbours. For example, pixel (5,3) on a 16-wide frame
// writes U index 1*8+2 = 10.
void FillRect(uint8_t* yuv, int width, int height, int x0, int y0, int w, int h, Yuv c) {
  uint8_t* py = yuv;
  uint8_t* pu = yuv + width * height;
  uint8_t* pv = pu + (width / 2) * (height / 2);
  // Clamping lets callers pass rectangles that start off the frame or run past its edge, as the
  // clock box and the last bar do.
  for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
      py[y * width + x] = c.y;
      pu[(y / 2) * (width / 2) + x / 2] = c.u;
      pv[(y / 2) * (width / 2) + x / 2] = c.v;
    }
  }
}

// A-law of one 16-bit sample (ITU-T G.711 table 1a).
uint8_t ALawOf(int16_t sample) {
  // The shift keeps 13 bits, giving -4096..4095. After the sign step below, the magnitude runs
  // 0..4095.
  int pcm = sample >> 3;  // 13-bit magnitude range
  uint8_t mask = 0xD5;
  // Negative samples take mask 0x55 and the one's complement magnitude. Positive samples take
  // 0xD5, whose top bit becomes the sign bit after the XOR.
  if (pcm < 0) {
    mask = 0x55;
    pcm = -pcm - 1;
  }
  int seg = 0;
  // The segment counts how many of the bounds 31, 63, 127 and so on the magnitude exceeds. For
  // example, pcm 100 exceeds 31 and 63 but not 127, so seg = 2.
  for (int bound = 0x1F; seg < 8 && pcm > bound; bound = (bound << 1) | 1) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  int value = seg << 4;
  // Four mantissa bits: segments 0 and 1 take bits 1..4, and higher segments take bits seg..seg+3.
  // For pcm 100 in segment 2, (100>>2)&15 = 9, so value is 0x29 before the mask.
  value |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
  return static_cast<uint8_t>(value ^ mask);
}

}  // namespace

// Redraws the whole frame on each call, so nothing from a previous picture survives. yuv must hold
// width*height*3/2 bytes. index is the picture number, and fps maps it to the clock text.
void ZRSimDrawTestPattern(int index, int fps, int width, int height, uint8_t* yuv) {
  for (int b = 0; b < 8; ++b) {
    // Each bar is one pixel wider than an eighth, so integer division leaves no unpainted column
    // between bars. FillRect clips the last bar.
    FillRect(yuv, width, height, b * width / 8, 0, width / 8 + 1, height, kBars[b]);
  }
  // A block crossing the lower third, so motion shows at a glance.
  const int block = std::max(8, height / 10);
  // The block moves 8 pixels per picture and bounces: x runs over 0..2*span and is folded back
  // past span. For example, at 640x480 the block is 48 and span is 592, so picture 100 gives x =
  // 800, drawn at 1184-800 = 384.
  const int span = std::max(1, width - block);
  const int x = (index * 8) % (2 * span);
  FillRect(yuv, width, height, x < span ? x : 2 * span - x, height * 2 / 3, block, block,
           {235, 128, 128});
  // The clock: minutes, seconds and picture of the second.
  fps = std::max(1, fps);
  const int seconds = index / fps;
  char text[48];
  // Minutes wrap at 100. At 25 fps, picture 1530 is 61 seconds and 5 pictures, so it shows
  // 01:01.05.
  std::snprintf(text, sizeof text, "%02d:%02d.%02d", (seconds / 60) % 100, seconds % 60,
                index % fps);
  // One glyph cell per 60 lines of height. Each character is 6 cells wide (5 plus a gap), so the 8
  // characters at 480 lines (scale 8) take 384 pixels.
  const int scale = std::max(1, height / 60);
  const int chars = static_cast<int>(std::char_traits<char>::length(text));
  const int textW = chars * 6 * scale;
  const int textH = 7 * scale;
  const int tx = (width - textW) / 2;
  const int ty = height / 3 - textH / 2;
  // A studio-black box, two cells larger on every side, goes under the text so the digits stand
  // out over the bars.
  FillRect(yuv, width, height, tx - 2 * scale, ty - 2 * scale, textW + 4 * scale, textH + 4 * scale,
           {16, 128, 128});
  for (int c = 0; c < chars; ++c) {
    const char ch = text[c];
    // Characters outside the table map to an index the range check below skips.
    const int g = ch == ':' ? 10 : ch == '.' ? 11 : ch - '0';
    if (g < 0 || g > 11) continue;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        // Bit 4 is the leftmost column, so the mask shifts right as col grows.
        if (kGlyphs[g][row] & (0x10 >> col)) {
          FillRect(yuv, width, height, tx + (c * 6 + col) * scale, ty + row * scale, scale, scale,
                   {235, 128, 128});
        }
      }
    }
  }
}

// Walks back from i, clamped to the last picture, to the nearest key picture. It returns 0 when
// none is found or the clip is empty; ZRSimMakeClip only accepts clips whose picture 0 is a key.
size_t ZRSimClip::KeyAtOrBefore(size_t i) const {
  if (pictures.empty()) return 0;
  i = std::min(i, pictures.size() - 1);
  while (i > 0 && !pictures[i].key) --i;
  return i;
}

// Replaces clip's pictures with loopSeconds*fps encoded pictures and builds one audio frame.
// Returns false, with a message in error if given, when no encoder exists, when cancel is seen
// between pictures, or when the first output is not a key picture.
bool ZRSimMakeClip(const ZRSimClipOptions& o, ZRSimClip* clip, std::string* error,
                   const std::atomic<bool>* cancel) {
  const int fps = std::max(1, o.framesPerSecond);
  // Clearing bit 0 keeps sizes even for the halved chroma planes, so 641 becomes 640. The floor is
  // 16.
  const int width = std::max(16, o.width & ~1);
  const int height = std::max(16, o.height & ~1);
  const int count = std::max(1, o.loopSeconds) * fps;
  ZRMedia::VideoEncodeParams params;
  params.GetH264DefaultParams();
  params.width = width;
  params.height = height;
  params.bitRate = o.bitRateKbps * 1000;
  params.frameRate = fps;
  params.frameRateBase = 1;
  params.gopSize = fps;  // a key frame every second: a session starts within one
  params.maxBFrames = 0;
  void* encoder = ZRFFMpegVideoEncoderCreate(&params);
  if (!encoder) {
    if (error) *error = "no H.264 encoder (FFmpeg with libx264 missing?)";
    return false;
  }
  clip->framesPerSecond = fps;
  clip->pictures.clear();
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
  // Copies each encoded access unit into the clip with its key flag, which KeyAtOrBefore and the
  // pack writer use.
  auto take = [&](ZRMedia::FrameC& f) {
    ZRSimClip::Picture p;
    p.accessUnit.assign(f.data, f.data + f.size);
    p.key = ZRMedia::IsKeyFrame(f.type);
    clip->pictures.push_back(std::move(p));
  };
  for (int i = 0; i < count; ++i) {
    if (cancel && cancel->load()) {
      ZRFFMpegVideoEncoderDestroy(encoder);
      if (error) *error = "cancelled";
      return false;
    }
    ZRSimDrawTestPattern(i, fps, width, height, yuv.data());
    ZRMedia::VideoFrameR picture;
    picture.SetFrameYUV420(yuv.data(), width, height);
    // Timestamps are in milliseconds: picture 30 at 25 fps gets 1200.
    picture.time = static_cast<int64_t>(i) * 1000 / fps;
    // Forcing a key on the first picture lets the clip start with one, as the check after the
    // drain requires.
    if (i == 0) ZRFFMpegVideoEncoderInsertKeyFrame(encoder);
    ZRMedia::FrameC f;
    // Output may lag input. Pictures the encoder holds back come out in the drain loop after the
    // last input, keeping their order.
    if (ZRFFMpegVideoEncoderPutFrame(encoder, &picture) &&
        ZRFFMpegVideoEncoderGetFrame(encoder, &f))
      take(f);
  }
  ZRMedia::FrameC f;
  while (ZRFFMpegVideoEncoderGetDelayFrame(encoder, &f)) take(f);
  ZRFFMpegVideoEncoderDestroy(encoder);
  // Rejects an empty clip or one whose first output is not key, even though a key was requested.
  if (clip->pictures.empty() || !clip->pictures[0].key) {
    if (error) *error = "the H.264 encoder delivered no key frame";
    return false;
  }

  // One picture interval of a 1 kHz tone at 8 kHz; 8000 / fps samples hold a
  // whole number of periods at 25 fps, so the frames join without a click.
  const int samples = 8000 / fps;
  // At 25 fps this is 320 samples, or 40 ms. The same encoded frame is appended to every picture's
  // pack.
  std::vector<int16_t> pcm(static_cast<size_t>(samples));
  // An amplitude of 8000 out of the 32767 full scale.
  for (int i = 0; i < samples; ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / 8000.0));
  ZRMedia::AudioEncodeParams audio;
  audio.GetG711ADefaultParams();
  audio.format = ZRMedia::AFMT_S16;
  clip->audioFrame.clear();
  // If the encoder cannot be created, audioFrame stays empty and the size check below builds it
  // here.
  if (void* enc = ZRFFMpegAudioEncoderCreate(&audio)) {
    ZRMedia::AudioFrameR in;
    in.data = reinterpret_cast<uint8_t*>(pcm.data());
    in.size = static_cast<uint32_t>(pcm.size() * 2);
    in.format = ZRMedia::AFMT_S16;
    in.layout = ZRMedia::AL_MONO;
    in.sampleRate = 8000;
    in.type = ZRMedia::FRAME_AR;
    in.time = 0;
    ZRMedia::FrameC out;
    if (ZRFFMpegAudioEncoderPutFrame(enc, &in)) {
      while (ZRFFMpegAudioEncoderGetFrame(enc, &out))
        clip->audioFrame.insert(clip->audioFrame.end(), out.data, out.data + out.size);
    }
    ZRFFMpegAudioEncoderDestroy(enc);
  }
  // A-law is one byte per sample, so any other length means the encoder did not produce the whole
  // frame.
  if (clip->audioFrame.size() != pcm.size()) {
    // The encoder holds back part of a frame (or is missing): G.711 is a
    // table per sample, so the frame is made here.
    clip->audioFrame.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) clip->audioFrame[i] = ALawOf(pcm[i]);
  }
  return true;
}

// ---------------------------------------------------------------------------

struct ZRSimStreamer::Stream {
  ZRSimStreamRequest request;
  // When set, every pack sent is also written to this file. Close or the destructor closes it.
  FILE* sent = nullptr;
  // Passed by pointer to ZRPacketizePack for each pack, so numbering continues across pictures.
  uint16_t sequence = 0;
  // A random start, below 2^30, added to every presentation time of the stream.
  uint64_t ptsBase = 0;
  int64_t position = 0;  // pictures into the stream
  // anchorPosition and anchor form the pacing origin: Due measures pictures and time from them.
  int64_t anchorPosition = 0;
  Clock::time_point anchor;
  double scale = 1.0;
  bool started = false;
  bool paused = false;
  bool finished = false;
  Counters counters;

  // A picture is due at anchor plus (pictures since anchorPosition) / fps / (scale*speed), with
  // the rate floored at 0.01. For example, at 25 fps with scale 2 and speed 1, picture 50 past the
  // anchor is due 1000 ms after it.
  Clock::time_point Due(int fps) const {
    const double rate = std::max(0.01, scale * request.speed);
    const double ms = (position - anchorPosition) * 1000.0 / fps / rate;
    return anchor + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
  }
};

// Starts the sending thread at once. The socket is used for sendto and is not closed by this
// class.
ZRSimStreamer::ZRSimStreamer(int socketFd, size_t maxPayloadBytes)
    : fd_(socketFd), maxPayload_(maxPayloadBytes) {
  thread_ = std::thread([this] { Run(); });
}

// stopping_ is set under the lock so the thread cannot miss it between its check and its wait.
// join waits for the current send, then the dump files of streams still open are closed.
ZRSimStreamer::~ZRSimStreamer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  for (auto& [id, s] : streams_)
    if (s->sent) std::fclose(s->sent);
}

// Replaces the clip for all streams. Positions are kept and taken modulo the new picture count at
// the next send.
void ZRSimStreamer::SetClip(std::shared_ptr<const ZRSimClip> clip) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clip_ = std::move(clip);
  }
  wake_.notify_all();
}

// Registers a stream that is not paused. Its clock starts on the worker's next pass, so it sends
// without waiting for Play. A speed of zero or less becomes 1, and the sequence and PTS base are
// random per stream.
int ZRSimStreamer::Open(const ZRSimStreamRequest& request) {
  auto s = std::make_unique<Stream>();
  s->request = request;
  if (s->request.speed <= 0) s->request.speed = 1.0;
  if (!request.sentPath.empty()) s->sent = std::fopen(request.sentPath.c_str(), "wb");
  std::random_device rd;
  s->sequence = static_cast<uint16_t>(rd());
  s->ptsBase = rd() & 0x3FFFFFFF;
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    streams_[id] = std::move(s);
  }
  wake_.notify_all();
  return id;
}

// A positive scale replaces the current one, and a non-negative range start seeks to the key at or
// before the target within the loop, keeping the loop count. For example, at 25 fps with 50
// pictures and keys at 0 and 25, 3400 ms gives target 85, i = 35 and position 85-10 = 75.
void ZRSimStreamer::Play(int id, double scale, int64_t rangeStartMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    Stream& s = *it->second;
    if (scale > 0) s.scale = scale;
    if (rangeStartMs >= 0 && clip_) {
      const int fps = clip_->framesPerSecond;
      const int64_t target = rangeStartMs * fps / 1000;
      const size_t n = clip_->pictures.size();
      const size_t i = static_cast<size_t>(target % static_cast<int64_t>(n));
      s.position = target - static_cast<int64_t>(i - clip_->KeyAtOrBefore(i));
      s.finished = false;
    }
    // Reanchoring at now restarts pacing from the position, so time spent paused is not caught up
    // in a burst.
    s.paused = false;
    s.counters.paused = false;
    s.anchor = Clock::now();
    s.anchorPosition = s.position;
  }
  wake_.notify_all();
}

// The position is kept; Run skips paused streams until Play reanchors them.
void ZRSimStreamer::Pause(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->paused = true;
  it->second->counters.paused = true;
}

// The stream is moved out under the lock, and its file is closed after the lock is released.
void ZRSimStreamer::Close(int id) {
  std::unique_ptr<Stream> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    gone = std::move(it->second);
    streams_.erase(it);
  }
  if (gone->sent) std::fclose(gone->sent);
}

// Copies the counters; returns false for an unknown id.
bool ZRSimStreamer::GetCounters(int id, Counters* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = streams_.find(id);
  if (it == streams_.end()) return false;
  *out = it->second->counters;
  return true;
}

size_t ZRSimStreamer::OpenStreams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_.size();
}

// Run calls this with the lock held and a non-empty clip. The picture is position modulo the clip
// length, so the stream loops. PTS is in 90 kHz units from the random base: position 25 at 25 fps
// adds 90000.
void ZRSimStreamer::SendNext(Stream& s) {
  const ZRSimClip& clip = *clip_;
  const size_t n = clip.pictures.size();
  const ZRSimClip::Picture& p = clip.pictures[static_cast<size_t>(s.position % n)];
  const uint64_t pts = s.ptsBase + static_cast<uint64_t>(s.position) * 90000 / clip.framesPerSecond;
  ZRBytes pack;
  pack.reserve(p.accessUnit.size() + 128);
  writer_.WriteVideoPack(p.accessUnit.data(), p.accessUnit.size(), p.key, pts, &pack);
  // The video and audio packs are packetized separately; videoSize marks where the audio begins.
  const size_t videoSize = pack.size();
  if (!clip.audioFrame.empty())
    writer_.WriteAudioPack(clip.audioFrame.data(), clip.audioFrame.size(), pts, &pack);
  auto send = [&](const uint8_t* data, size_t size) {
    sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&s.request.destination),
           sizeof s.request.destination);
    ++s.counters.packets;
    // Payload bytes exclude the 12-byte fixed RTP header of each packet.
    s.counters.payloadBytes += size - 12;
  };
  // The RTP timestamp is the low 32 bits of the same 90 kHz PTS.
  const uint32_t ts = static_cast<uint32_t>(pts);
  // Payload type 96 matches the rtpmap that ZRSimSdpAnswer offers.
  ZRPacketizePack(pack.data(), videoSize, maxPayload_, 96, &s.sequence, ts, s.request.ssrc, send);
  if (pack.size() > videoSize) {
    ZRPacketizePack(pack.data() + videoSize, pack.size() - videoSize, maxPayload_, 96, &s.sequence,
                    ts, s.request.ssrc, send);
  }
  if (s.sent) std::fwrite(pack.data(), 1, pack.size(), s.sent);
  ++s.counters.pictures;
  ++s.position;
  // Position counts from stream start, including any seek offset. For example, a 10000 ms duration
  // at 25 fps finishes once position reaches 250.
  if (s.request.durationMs > 0 &&
      s.position * 1000 / clip.framesPerSecond >= s.request.durationMs) {
    s.finished = true;
    s.counters.finished = true;
    if (s.sent) std::fflush(s.sent);
  }
}

// Sleeps while there is no clip or nothing is due to send. Otherwise it sends one picture of the
// earliest-due stream per pass. Any notify makes it re-plan, which is how Open, Play, SetClip and
// the destructor take effect.
void ZRSimStreamer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!clip_ || clip_->pictures.empty()) {
      wake_.wait(lock);
      continue;
    }
    const int fps = clip_->framesPerSecond;
    const auto now = Clock::now();
    Stream* next = nullptr;
    int nextId = 0;
    Clock::time_point nextDue = Clock::time_point::max();
    for (auto& [id, s] : streams_) {
      // A stream's clock starts on this first pass after Open, not at Open itself.
      if (!s->started) {
        s->started = true;
        s->anchor = now;
        s->anchorPosition = s->position;
      }
      if (s->paused || s->finished) continue;
      const auto due = s->Due(fps);
      if (due < nextDue) {
        nextDue = due;
        next = s.get();
        nextId = id;
      }
    }
    if (!next) {
      wake_.wait(lock);
      continue;
    }
    // wait_until can return early on a notify; the loop then re-plans instead of sending.
    if (nextDue > now) {
      wake_.wait_until(lock, nextDue);
      continue;
    }
    SendNext(*next);
    // The callback runs with the lock released, so it may call Close or other locking members
    // without deadlocking on the non-recursive mutex.
    if (next->finished && finished_) {
      lock.unlock();
      finished_(nextId);
      lock.lock();
    }
  }
}
