// Streams as cameras and files deliver them: B-frame reordering against the
// player's 4 lent wrappers, pixel formats without a colour space of ours, and
// parameter sets that travel only in the stream header. The streams are made
// here with libavcodec (libx264) linked directly.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZRImage.h"
#include "ZRPlayerVideoDecoder.h"

using namespace ZRMedia;

namespace {

struct Packet {
  std::vector<uint8_t> bytes;
  int64_t timeMs = 0;
};

struct Encoded {
  std::vector<Packet> packets;
  std::vector<uint8_t> extradata;
};

struct Look {
  int y, cb, cr;  // sample values in the source's own bit depth
};

// Fills a picture of any planar YUV format with one chroma colour and a
// luma texture that changes with the index (busy enough for x264 to use
// B-frames; the first sample is look.y in the first picture).
void FillPicture(AVFrame* f, int index, Look look) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  const bool wide = d->comp[0].depth > 8;
  for (int plane = 0; plane < 3; ++plane) {
    int rows = plane == 0 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
    int cols = plane == 0 ? f->width : AV_CEIL_RSHIFT(f->width, d->log2_chroma_w);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        int v = plane == 1   ? look.cb
                : plane == 2 ? look.cr
                             : look.y + (c * c + r * 3 + index * 5) % 23;
        uint8_t* row = f->data[plane] + static_cast<ptrdiff_t>(r) * f->linesize[plane];
        if (wide) {
          reinterpret_cast<uint16_t*>(row)[c] = static_cast<uint16_t>(v);
        } else {
          row[c] = static_cast<uint8_t>(v);
        }
      }
    }
  }
}

// Encodes `count` pictures at 25 pictures a second with libx264. Empty when
// libx264 or the format is not available.
Encoded EncodeH264(AVPixelFormat format, int count, int maxBFrames, bool globalHeader, Look look,
                   int width = 176, int height = 144) {
  Encoded out;
  av_log_set_level(AV_LOG_QUIET);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = format;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = 25;
  ctx->max_b_frames = maxBFrames;
  ctx->thread_count = 1;
  if (globalHeader) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
  // B-frames wherever asked for, even where x264 would judge them useless.
  if (maxBFrames > 0) av_opt_set(ctx->priv_data, "x264-params", "b-adapt=0", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  if (ctx->extradata_size > 0) {
    out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  }
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = width;
  f->height = height;
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, p) >= 0) {
      Packet k;
      k.bytes.assign(p->data, p->data + p->size);
      k.timeMs = p->pts * 40;
      out.packets.push_back(std::move(k));
      av_packet_unref(p);
    }
  };
  for (int i = 0; i < count; ++i) {
    av_frame_make_writable(f);
    FillPicture(f, i, look);
    f->pts = i;
    avcodec_send_frame(ctx, f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

SystemHeader H264Header(const std::vector<uint8_t>& extradata = {}) {
  SystemHeader h;
  h.videoHeader.type = MTV_H264;
  if (!extradata.empty()) {
    h.videoHeader.data.CopyFrom(const_cast<uint8_t*>(extradata.data()),
                                static_cast<long>(extradata.size()));
  }
  h.SetMaskVideoHeader();
  return h;
}

FrameC AsFrame(Packet& k) {
  FrameC c;
  c.data = k.bytes.data();
  c.size = static_cast<int>(k.bytes.size());
  c.time = k.timeMs;
  c.type = FRAME_P;
  return c;
}

// Feeds a stream the way the player does: it lends the decoder one wrapper
// per frame and gets it back with the picture decoded from it, and it has
// only kLentSlots of them. Returns the most wrappers ever lent at once and
// the times of the pictures in output order (delayed ones included).
constexpr int kLentSlots = 4;
int MostLent(Encoded& s, std::vector<int64_t>* times) {
  SystemHeader h = H264Header();
  void* dec = ZRPlayerVideoDecoderCreate(&h);
  if (!dec) return -1;
  int lent = 0, most = 0;
  VideoFrameR view;
  for (Packet& k : s.packets) {
    FrameC c = AsFrame(k);
    ++lent;
    most = std::max(most, lent);
    if (ZRPlayerVideoDecoderPutFrame(dec, &c) && ZRPlayerVideoDecoderGetFrame(dec, &view)) {
      times->push_back(view.time);
      --lent;
    }
  }
  while (ZRPlayerVideoDecoderGetDelayFrame(dec, &view)) times->push_back(view.time);
  ZRPlayerVideoDecoderDestroy(dec);
  return most;
}

TEST(PlayerVideoDecoderStream, DelayNeverExceedsTheLentSlots) {
  // Two B-frames in a pyramid: the stream itself reorders by two pictures.
  Encoded s = EncodeH264(AV_PIX_FMT_YUV420P, 60, 2, false, {100, 128, 128});
  if (s.packets.empty()) GTEST_SKIP() << "libx264 not available";
  ASSERT_EQ(s.packets.size(), 60u);
  bool reordered = false;
  for (size_t i = 1; i < s.packets.size(); ++i) {
    reordered |= s.packets[i].timeMs < s.packets[i - 1].timeMs;
  }
  ASSERT_TRUE(reordered) << "the stream has no B-frames";
  // The machine's real core count (0: no forcing), then a large machine.
  for (int cores : {0, 16}) {
    av_cpu_force_count(cores);
    std::vector<int64_t> times;
    int most = MostLent(s, &times);
    EXPECT_GE(most, 1) << cores;
    EXPECT_LE(most, kLentSlots) << "cores " << (cores ? cores : av_cpu_count());
    ASSERT_EQ(times.size(), 60u) << cores;
    for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], 40 * int64_t(i)) << cores;
  }
  av_cpu_force_count(0);
}

double PlaneMean(const ZRImage& im, int plane) {
  const int rows = im.GetPlaneHeight(plane != 0);
  const int cols = im.GetPlaneCopyBytes(plane != 0);
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) sum += im.planes[plane][r * im.pitches[plane] + c];
  }
  return sum / (static_cast<double>(rows) * cols);
}

TEST(PlayerVideoDecoderStream, OtherPixelFormatsComeOutAsCopyableYuv420) {
  struct Case {
    AVPixelFormat source;
    Look look;
    int colorSpace;  // expected colour space of the picture handed out
    Look expect;     // expected 8-bit values (luma at the ramp's start)
  } cases[] = {
      {AV_PIX_FMT_YUV422P, {100, 90, 170}, CS_YUV420, {100, 90, 170}},
      {AV_PIX_FMT_YUV420P10LE, {400, 360, 680}, CS_YUV420, {100, 90, 170}},
      // Full range: swscale maps it to the studio range of YUV420P.
      {AV_PIX_FMT_YUVJ422P, {128, 60, 200}, CS_YUV420, {126, 69, 192}},
      // Full-range 4:2:0 has a colour space of its own; Cb stays in plane 1.
      {AV_PIX_FMT_YUVJ420P, {128, 60, 200}, CS_YUV420J, {128, 60, 200}},
  };
  for (const Case& c : cases) {
    const char* name = av_get_pix_fmt_name(c.source);
    Encoded s = EncodeH264(c.source, 3, 0, false, c.look);
    if (s.packets.empty()) GTEST_SKIP() << "libx264 cannot encode " << name;
    SystemHeader h = H264Header();
    void* dec = ZRPlayerVideoDecoderCreate(&h);
    ASSERT_NE(dec, nullptr);
    VideoFrameR view;
    FrameC f = AsFrame(s.packets[0]);
    int got = ZRPlayerVideoDecoderPutFrame(dec, &f) ? ZRPlayerVideoDecoderGetFrame(dec, &view)
                                                    : ZRPlayerVideoDecoderGetDelayFrame(dec, &view);
    ASSERT_EQ(got, 1) << name;
    EXPECT_EQ(view.colorSpace, c.colorSpace) << name;
    EXPECT_EQ(view.width, 176) << name;
    EXPECT_EQ(view.height, 144) << name;
    // The player copies every picture into a wrapper's image.
    ZRImage copy;
    ASSERT_EQ(copy.CopyFromVideoFrameR(&view), 1) << name;
    // Chroma is one colour (Cb in plane 1, Cr in plane 2); luma is a texture
    // between look.y and look.y + 22 (in 8-bit terms).
    EXPECT_NEAR(PlaneMean(copy, 1), c.expect.cb, 2) << name;
    EXPECT_NEAR(PlaneMean(copy, 2), c.expect.cr, 2) << name;
    EXPECT_GT(PlaneMean(copy, 0), c.expect.y) << name;
    EXPECT_LT(PlaneMean(copy, 0), c.expect.y + 22) << name;
    ZRPlayerVideoDecoderDestroy(dec);
  }
}

TEST(PlayerVideoDecoderStream, ParameterSetsFromTheHeaderReachTheCodec) {
  // Parameter sets only in the codec's extradata, none in the frames.
  Encoded s = EncodeH264(AV_PIX_FMT_YUV420P, 10, 0, true, {100, 128, 128});
  if (s.packets.empty()) GTEST_SKIP() << "libx264 not available";
  ASSERT_FALSE(s.extradata.empty());
  for (bool withHeaderData : {false, true}) {
    SystemHeader h = H264Header(withHeaderData ? s.extradata : std::vector<uint8_t>{});
    void* dec = ZRPlayerVideoDecoderCreate(&h);
    ASSERT_NE(dec, nullptr);
    int pictures = 0;
    VideoFrameR view;
    for (Packet& k : s.packets) {
      FrameC f = AsFrame(k);
      if (ZRPlayerVideoDecoderPutFrame(dec, &f) && ZRPlayerVideoDecoderGetFrame(dec, &view)) {
        ++pictures;
      }
    }
    while (ZRPlayerVideoDecoderGetDelayFrame(dec, &view)) ++pictures;
    EXPECT_EQ(pictures, withHeaderData ? 10 : 0);
    ZRPlayerVideoDecoderDestroy(dec);
  }
}

}  // namespace
