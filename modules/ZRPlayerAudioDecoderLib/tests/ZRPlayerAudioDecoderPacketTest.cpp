// Compressed audio as Program Streams and stream headers carry it: PES
// packets holding several codec frames, and AAC whose configuration lives
// only in the header. The streams are made with libavcodec, linked directly.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cmath>
#include <vector>

#include "ZRPlayerAudioDecoder.h"

using namespace ZRMedia;

namespace {

struct Encoded {
  std::vector<std::vector<uint8_t>> frames;  // one codec frame each
  std::vector<uint8_t> extradata;
  int samplesPerFrame = 0;
};

constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Encodes `count` frames of a stereo tone with FFmpeg's own encoder.
Encoded Encode(AVCodecID id, int count) {
  Encoded out;
  const AVCodec* codec = avcodec_find_encoder(id);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = kRate;
  ctx->sample_fmt = codec->sample_fmts[0];
  av_channel_layout_default(&ctx->ch_layout, kChannels);
  ctx->bit_rate = 128000;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  out.samplesPerFrame = ctx->frame_size;
  if (ctx->extradata_size > 0) {
    out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  }
  AVFrame* f = av_frame_alloc();
  f->format = ctx->sample_fmt;
  f->nb_samples = ctx->frame_size;
  av_channel_layout_copy(&f->ch_layout, &ctx->ch_layout);
  av_frame_get_buffer(f, 0);
  AVPacket* p = av_packet_alloc();
  auto drain = [&]() {
    while (avcodec_receive_packet(ctx, p) >= 0) {
      out.frames.emplace_back(p->data, p->data + p->size);
      av_packet_unref(p);
    }
  };
  const bool planar = av_sample_fmt_is_planar(ctx->sample_fmt);
  for (int i = 0; i < count + 4; ++i) {
    av_frame_make_writable(f);
    for (int s = 0; s < f->nb_samples; ++s) {
      double v = 0.3 * std::sin((i * f->nb_samples + s) * 2 * M_PI * 440 / kRate);
      for (int ch = 0; ch < kChannels; ++ch) {
        if (ctx->sample_fmt == AV_SAMPLE_FMT_S16) {
          reinterpret_cast<int16_t*>(f->data[0])[s * kChannels + ch] =
              static_cast<int16_t>(v * 32767);
        } else if (planar) {  // float planar (AAC)
          reinterpret_cast<float*>(f->data[ch])[s] = static_cast<float>(v);
        }
      }
    }
    f->pts = static_cast<int64_t>(i) * f->nb_samples;
    avcodec_send_frame(ctx, f);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  if (out.frames.size() > static_cast<size_t>(count)) out.frames.resize(count);
  av_packet_free(&p);
  av_frame_free(&f);
  avcodec_free_context(&ctx);
  return out;
}

// ADTS header (ISO/IEC 13818-7, 6.2) for an AAC LC frame of 48 kHz stereo.
std::vector<uint8_t> WithAdts(const std::vector<uint8_t>& raw) {
  const int length = static_cast<int>(raw.size()) + 7;
  const int profile = 1;    // LC (object type 2) - 1
  const int rateIndex = 3;  // 48000
  std::vector<uint8_t> h = {
      0xFF,
      0xF1,
      static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | (kChannels >> 2)),
      static_cast<uint8_t>(((kChannels & 3) << 6) | (length >> 11)),
      static_cast<uint8_t>((length >> 3) & 0xFF),
      static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
      0xFC};
  h.insert(h.end(), raw.begin(), raw.end());
  return h;
}

SystemHeader AudioHeaderFor(uint32_t type, const std::vector<uint8_t>& extradata = {}) {
  SystemHeader h;
  h.audioHeader.type = type;
  if (!extradata.empty()) {
    h.audioHeader.data.CopyFrom(const_cast<uint8_t*>(extradata.data()),
                                static_cast<long>(extradata.size()));
  }
  h.SetMaskAudioHeader();
  return h;
}

// Decodes the packets one PutFrame each; the bytes of samples that came out.
long DecodedBytes(SystemHeader& h, std::vector<std::vector<uint8_t>>& packets) {
  void* dec = ZRPlayerAudioDecoderCreate(&h);
  if (!dec) return -1;
  long bytes = 0;
  for (auto& p : packets) {
    FrameC c;
    c.data = p.data();
    c.size = static_cast<int>(p.size());
    c.type = FRAME_A;
    AudioFrameR out;
    if (ZRPlayerAudioDecoderPutFrame(dec, &c) && ZRPlayerAudioDecoderGetFrame(dec, &out)) {
      EXPECT_EQ(out.format, AFMT_S16);
      EXPECT_EQ(out.layout, AL_STEREO);
      EXPECT_EQ(out.sampleRate, kRate);
      bytes += out.size;
    }
  }
  ZRPlayerAudioDecoderDestroy(dec);
  return bytes;
}

TEST(PlayerAudioDecoderPacket, EveryFrameOfAPacketIsDecoded) {
  struct Case {
    const char* name;
    AVCodecID codec;
    uint32_t type;
    bool adts;
  } cases[] = {{"MPEG audio layer 2", AV_CODEC_ID_MP2, MTA_MPA, false},
               {"AAC in ADTS", AV_CODEC_ID_AAC, MTA_AAC, true}};
  constexpr int kFrames = 12;
  for (const Case& c : cases) {
    Encoded e = Encode(c.codec, kFrames);
    ASSERT_EQ(e.frames.size(), static_cast<size_t>(kFrames)) << c.name;
    // Packets of 1, 2, 3, 1, 2, 3 ... frames, as PES packets may hold them.
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0, n = 1; i < kFrames; i += n, n = n % 3 + 1) {
      std::vector<uint8_t> packet;
      for (int k = i; k < i + n && k < kFrames; ++k) {
        std::vector<uint8_t> frame = c.adts ? WithAdts(e.frames[k]) : e.frames[k];
        packet.insert(packet.end(), frame.begin(), frame.end());
      }
      packets.push_back(packet);
    }
    SystemHeader h = AudioHeaderFor(c.type);
    EXPECT_EQ(DecodedBytes(h, packets), long{kFrames} * e.samplesPerFrame * kChannels * 2)
        << c.name;
  }
}

TEST(PlayerAudioDecoderPacket, AacConfigurationFromTheHeaderReachesTheCodec) {
  // Raw AAC frames (no ADTS): the AudioSpecificConfig is in the header only.
  constexpr int kFrames = 6;
  Encoded e = Encode(AV_CODEC_ID_AAC, kFrames);
  ASSERT_EQ(e.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_FALSE(e.extradata.empty());
  SystemHeader withConfig = AudioHeaderFor(MTA_AAC, e.extradata);
  EXPECT_EQ(DecodedBytes(withConfig, e.frames), long{kFrames} * e.samplesPerFrame * kChannels * 2);
  SystemHeader without = AudioHeaderFor(MTA_AAC);
  EXPECT_EQ(DecodedBytes(without, e.frames), 0);
}

}  // namespace
