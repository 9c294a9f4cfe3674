// Video and audio decoders over FFmpeg's send/receive interface, keeping the
// one-picture-per-call behaviour of the exported functions: each PutFrame
// yields at most one picture, further ones wait in the codec and come out on
// later calls or through GetDelayFrame.
#include <cstring>
#include <new>
#include <vector>

#include "ZRFFMpegBinding.h"
#include "ZRFFMpegConverter.h"
#include "ZRFFMpegLib.h"

namespace {

using namespace zrff;

bool DecodeFunctionsPresent() {
  return g_avcodec.avcodec_send_packet && g_avcodec.avcodec_receive_frame &&
         g_avcodec.avcodec_flush_buffers && g_avcodec.av_packet_unref;
}

// What both decoders share: context, packet, frame, draining state.
struct DecoderCore {
  AVCodecContext* ctx = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  bool draining = false;
  int consumed = 0;
  int ready = 0;

  ~DecoderCore() {
    if (frame && g_avutil.av_frame_free) g_avutil.av_frame_free(&frame);
    if (packet && g_avcodec.av_packet_free) g_avcodec.av_packet_free(&packet);
    FreeCodecContext(&ctx);
  }

  // extradata (may be null): the codec's out-of-band set-up bytes, such as
  // H.264 parameter sets or an AAC AudioSpecificConfig from a stream header.
  bool Open(unsigned long type, bool video, const uint8_t* extradata, int extradataSize) {
    AVCodecID id = CodecIdFromType(type);
    if (id == AV_CODEC_ID_NONE) return false;
    if (!g_avcodec.avcodec_find_decoder || !g_avcodec.avcodec_alloc_context3 ||
        !g_avcodec.av_packet_alloc || !g_avutil.av_frame_alloc || !DecodeFunctionsPresent()) {
      return false;
    }
    const AVCodec* codec = g_avcodec.avcodec_find_decoder(id);
    if (!codec || (codec->type == AVMEDIA_TYPE_VIDEO) != video) return false;
    ctx = g_avcodec.avcodec_alloc_context3(codec);
    packet = g_avcodec.av_packet_alloc();
    frame = g_avutil.av_frame_alloc();
    if (!ctx || !packet || !frame) return false;
    if (extradata && extradataSize > 0) {
      if (!g_mem.av_mallocz) return false;
      ctx->extradata = static_cast<uint8_t*>(
          g_mem.av_mallocz(static_cast<size_t>(extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!ctx->extradata) return false;
      std::memcpy(ctx->extradata, extradata, static_cast<size_t>(extradataSize));
      ctx->extradata_size = extradataSize;  // freed with the context
    }
    if (video) {
      // Slice threads only: frame threads hold back one picture per thread,
      // so on a machine with many cores the codec would keep more frames than
      // the player lends it (4 wrappers). With slice threads the codec's delay
      // is the stream's own reordering depth, whatever the core count.
      ctx->thread_type = FF_THREAD_SLICE;
      ctx->thread_count = 0;
    } else {
      // Codecs without in-band parameters (G.711, PCM) start as telephony mono.
      if (id == AV_CODEC_ID_PCM_ALAW || id == AV_CODEC_ID_PCM_MULAW ||
          id == AV_CODEC_ID_PCM_S16LE) {
        ctx->sample_rate = 8000;
        LayoutFromAL(ZRMedia::AL_MONO, &ctx->ch_layout);
      }
      ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    }
    return OpenCodec(ctx, codec, nullptr) >= 0;
  }

  // Sends one packet (null frame: start draining) and receives at most one
  // decoded frame into `frame`. Returns 1 with a frame, 0 without, -1 on a
  // decoding error.
  int Decode(const ZRMedia::FrameC* in, bool withTime) {
    ready = 0;
    if (!ctx || !DecodeFunctionsPresent()) {
      consumed = 0;
      return -1;
    }
    if (!in) {
      consumed = 0;
      if (!draining) {
        draining = true;
        g_avcodec.avcodec_send_packet(ctx, nullptr);
      }
      return g_avcodec.avcodec_receive_frame(ctx, frame) >= 0 ? 1 : 0;
    }
    if (draining) {
      // Drained at end of stream and fed again: start over.
      g_avcodec.avcodec_flush_buffers(ctx);
      draining = false;
    }
    if (!in->data || in->size <= 0) {
      consumed = 0;
      return -1;
    }
    g_avcodec.av_packet_unref(packet);
    packet->data = in->data;
    packet->size = in->size;
    packet->pts = withTime ? PtsFromTime(in->time) : AV_NOPTS_VALUE;
    int got = 0;
    int ret = g_avcodec.avcodec_send_packet(ctx, packet);
    if (ret == AVERROR(EAGAIN)) {
      // The codec holds output: take one picture first, then feed it.
      if (g_avcodec.avcodec_receive_frame(ctx, frame) >= 0) got = 1;
      ret = g_avcodec.avcodec_send_packet(ctx, packet);
    }
    packet->data = nullptr;
    packet->size = 0;
    if (ret < 0) {
      consumed = 0;
      return got ? 1 : -1;
    }
    consumed = in->size;
    if (!got && g_avcodec.avcodec_receive_frame(ctx, frame) >= 0) got = 1;
    return got;
  }

  void Flush() {
    if (ctx && g_avcodec.avcodec_flush_buffers) g_avcodec.avcodec_flush_buffers(ctx);
    draining = false;
    ready = 0;
    consumed = 0;
  }
};

struct VideoDecoder {
  DecoderCore core;
  ZRMedia::VideoFrameR picture;
  VideoConverter converter;
  // Pictures in a pixel format that has no colour space of ours (4:2:2,
  // 10-bit, full-range 4:2:2, ...) are converted here into planar 4:2:0,
  // so every picture handed out can be copied and shown.
  VideoConverter toYuv420;

  int Put(ZRMedia::FrameC* in) {
    int r = core.Decode(in, true);
    if (r <= 0) return 0;
    RawPicture raw;
    for (int i = 0; i < 4; ++i) {
      raw.data[i] = core.frame->data[i];
      raw.linesize[i] = core.frame->linesize[i];
    }
    raw.width = core.frame->width;
    raw.height = core.frame->height;
    raw.format = static_cast<AVPixelFormat>(core.frame->format);
    picture = ZRMedia::VideoFrameR();
    if (ColorSpaceFromPixelFormat(raw.format) == ZRMedia::CS_UNKNOWN) {
      if (!ToYuv420(raw, &picture)) return 0;
    } else {
      // YUVJ420P keeps FFmpeg's plane order (plane 1 Cb, plane 2 Cr), like YUV420P.
      FrameFromRaw(raw, &picture);
    }
    picture.time = TimeFromPts(core.frame->pts);
    switch (core.frame->pict_type) {
      case AV_PICTURE_TYPE_I:
        picture.type = ZRMedia::FRAME_I;
        break;
      case AV_PICTURE_TYPE_B:
        picture.type = ZRMedia::FRAME_B;
        break;
      default:
        picture.type = ZRMedia::FRAME_P;
        break;
    }
    core.ready = 1;
    return 1;
  }

  // Converts raw into the converter's own YUV420P picture (swscale maps a
  // full-range source to the limited range of YUV420P) and describes it in f.
  bool ToYuv420(const RawPicture& raw, ZRMedia::VideoFrameR* f) {
    ZRMedia::VideoFrameR* dst = toYuv420.Destination();
    if (!toYuv420.HasDestination() || dst->width != raw.width || dst->height != raw.height) {
      ZRMedia::VideoProperty p;
      p.width = raw.width;
      p.height = raw.height;
      p.colorSpace = ZRMedia::CS_YUV420;
      if (!toYuv420.AllocDestination(p)) return false;
    }
    RawPicture out;
    if (!RawFromFrame(dst, &out) || !toYuv420.Convert(raw, out, false)) return false;
    *f = *dst;
    return true;
  }

  int Get(ZRMedia::VideoFrameR* out) {
    if (!core.ready || !out) return 0;
    if (out->IsValidFrame()) {
      RawPicture src, dst;
      for (int i = 0; i < 4; ++i) {
        src.data[i] = core.frame->data[i];
        src.linesize[i] = core.frame->linesize[i];
      }
      src.width = core.frame->width;
      src.height = core.frame->height;
      src.format = static_cast<AVPixelFormat>(core.frame->format);
      if (!RawFromFrame(out, &dst) || !converter.Convert(src, dst, false)) return 0;
      out->time = picture.time;
      out->type = picture.type;
      return 1;
    }
    *out = picture;
    return 1;
  }
};

struct AudioDecoder {
  DecoderCore core;
  ZRMedia::AudioFrameR samples;
  ZRMedia::AudioProperty property{ZRMedia::AFMT_UNKNOWN, ZRMedia::AL_UNKNOWN, 0};
  AudioConverter toInterleaved;  // planar or float codec output → S16
  AudioConverter toCaller;       // decoded samples → the caller's property
  // Cuts a packet into codec frames: a Program Stream PES packet often holds
  // several AAC (ADTS) or MPEG audio frames, and the codec decodes one frame
  // per packet. Null for codecs without a parser (PCM, G.711): their packets
  // are decoded whole.
  AVCodecParserContext* parser = nullptr;
  std::vector<uint8_t> pcm;  // the samples of every frame of the last packet

  ~AudioDecoder() {
    if (parser && g_avcodec.av_parser_close) g_avcodec.av_parser_close(parser);
  }

  bool Open(unsigned long codec, const uint8_t* extradata, int extradataSize) {
    if (!core.Open(codec, false, extradata, extradataSize)) return false;
    if (g_avcodec.av_parser_init && g_avcodec.av_parser_parse2 && g_avcodec.av_parser_close) {
      parser = g_avcodec.av_parser_init(core.ctx->codec_id);
    }
    return true;
  }

  int Put(ZRMedia::FrameC* in) {
    if (!in) return 0;
    core.ready = 0;
    pcm.clear();
    if (!parser || !Splittable(*in)) {
      int r = core.Decode(in, false);
      if (r <= 0) return 0;
      if (!TakeFrame(false)) return 0;
      return Finish(false);
    }
    if (!in->data || in->size <= 0) {
      core.consumed = 0;
      return 0;
    }
    const uint8_t* p = in->data;
    int left = in->size;
    // The packet is whole: after its bytes the parser is flushed (empty
    // input) so that it hands out the last frame instead of holding it for
    // the next packet.
    // Every round consumes input or hands out a frame; the bound only guards
    // against a parser that would do neither.
    int rounds = in->size + 64;
    for (bool flushed = false; !flushed && rounds-- > 0;) {
      uint8_t* out = nullptr;
      int outSize = 0;
      int used = g_avcodec.av_parser_parse2(parser, core.ctx, &out, &outSize, p, left,
                                            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      if (left == 0) flushed = true;
      if (used == 0 && outSize == 0 && left > 0) {
        // A parser that takes nothing would never move on: flush it instead.
        left = 0;
        continue;
      }
      p += used;
      left -= used;
      if (outSize > 0) DecodeOne(out, outSize);
    }
    core.consumed = in->size;
    return Finish(true);
  }

  // AAC is cut only in ADTS form (sync word 0xFFF, ISO/IEC 13818-7 6.2); raw
  // AAC frames (configured by extradata) are one frame per packet already.
  bool Splittable(const ZRMedia::FrameC& in) const {
    if (core.ctx->codec_id != AV_CODEC_ID_AAC) return true;
    return in.data && in.size >= 2 && in.data[0] == 0xFF && (in.data[1] & 0xF0) == 0xF0;
  }

  // Decodes one codec frame and appends every picture of samples it gives.
  void DecodeOne(uint8_t* data, int size) {
    ZRMedia::FrameC f;
    f.data = data;
    f.size = size;
    if (core.Decode(&f, false) <= 0) return;
    do {
      TakeFrame(true);
    } while (g_avcodec.avcodec_receive_frame(core.ctx, core.frame) >= 0);
  }

  // Describes the codec's current output in `samples` (interleaved U8 or S16,
  // mono or stereo); with append, also adds the bytes to pcm.
  bool TakeFrame(bool append) {
    AVFrame* f = core.frame;
    int format = AFMTFromSampleFormat(f->format);
    int layout = ALFromLayout(&f->ch_layout);
    if (f->sample_rate <= 0 || f->nb_samples <= 0 || !g_samplefmt.av_samples_get_buffer_size) {
      return false;
    }
    ZRMedia::AudioFrameR one;
    if (format != ZRMedia::AFMT_UNKNOWN && layout != ZRMedia::AL_UNKNOWN) {
      int bytes =
          g_samplefmt.av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples,
                                                 static_cast<AVSampleFormat>(f->format), 1);
      if (bytes <= 0) return false;
      one.data = f->data[0];
      one.size = bytes;
      one.format = format;
      one.layout = layout;
      one.sampleRate = f->sample_rate;
    } else {
      // Float, planar or many-channel output: interleaved signed 16-bit,
      // mono stays mono, everything else becomes stereo.
      ZRMedia::AudioProperty p{
          ZRMedia::AFMT_S16, f->ch_layout.nb_channels == 1 ? ZRMedia::AL_MONO : ZRMedia::AL_STEREO,
          f->sample_rate};
      toInterleaved.SetOutput(p);
      ZRMedia::AudioFrameR* c = toInterleaved.Convert(f->extended_data, f->nb_samples,
                                                      static_cast<AVSampleFormat>(f->format),
                                                      f->ch_layout, f->sample_rate);
      if (!c) return false;
      one = *c;
    }
    if (append) {
      // Frames of one packet share one format; a change within a packet
      // starts the samples over with the new format.
      if (samples.format != one.format || samples.layout != one.layout ||
          samples.sampleRate != one.sampleRate) {
        pcm.clear();
      }
      try {
        pcm.insert(pcm.end(), one.data, one.data + one.size);
      } catch (...) {
        return false;
      }
    }
    samples = one;
    core.ready = 1;
    return true;
  }

  void Flush() {
    core.Flush();
    pcm.clear();
    if (parser) {
      // Forget a frame the parser has begun to gather.
      AVCodecID id = core.ctx->codec_id;
      g_avcodec.av_parser_close(parser);
      parser = g_avcodec.av_parser_init(id);
    }
  }

  int Finish(bool fromPcm) {
    if (!core.ready) return 0;
    if (fromPcm) {
      if (pcm.empty()) {
        core.ready = 0;
        return 0;
      }
      samples.data = pcm.data();
      samples.size = static_cast<int>(pcm.size());
    }
    property.format = samples.format;
    property.layout = samples.layout;
    property.sampleRate = samples.sampleRate;
    return 1;
  }

  int Get(ZRMedia::AudioFrameR* out) {
    if (!core.ready || !out) return 0;
    // A frame without a buffer, or with no length to tell its capacity, or
    // with an incomplete property receives a view of the decoded samples.
    if (!out->data || out->size <= 0 || out->sampleRate == 0 ||
        out->layout == ZRMedia::AL_UNKNOWN || out->format == ZRMedia::AFMT_UNKNOWN) {
      *out = samples;
      return 1;
    }
    ZRMedia::AudioProperty want{out->format, out->layout, out->sampleRate};
    toCaller.SetOutput(want);
    ZRMedia::AudioFrameR* c = toCaller.Convert(&samples);
    if (!c) return 0;
    if (out->size < c->size) return 0;
    std::memcpy(out->data, c->data, c->size);
    out->size = c->size;
    out->format = c->format;
    out->layout = c->layout;
    out->sampleRate = c->sampleRate;
    return 1;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Video decoder exports.

void* ZRFFMpegVideoDecoderCreate(unsigned long codec) {
  return ZRFFMpegVideoDecoderCreateEx(codec, nullptr, 0);
}

void* ZRFFMpegVideoDecoderCreateEx(unsigned long codec, const uint8_t* extradata,
                                   int extradataSize) {
  EnsureInit();
  auto* d = new (std::nothrow) VideoDecoder();
  if (!d) return nullptr;
  if (!d->core.Open(codec, true, extradata, extradataSize)) {
    delete d;
    return nullptr;
  }
  return d;
}

int ZRFFMpegVideoDecoderPutFrame(void* handle, ZRMedia::FrameC* frame) {
  if (!handle || !frame) return 0;
  return static_cast<VideoDecoder*>(handle)->Put(frame);
}

int ZRFFMpegVideoDecoderGetFrame(void* handle, ZRMedia::VideoFrameR* out) {
  if (!handle) return 0;
  return static_cast<VideoDecoder*>(handle)->Get(out);
}

int ZRFFMpegVideoDecoderGetDelayFrame(void* handle, ZRMedia::VideoFrameR* out) {
  if (!handle) return 0;
  auto* d = static_cast<VideoDecoder*>(handle);
  if (!d->Put(nullptr)) return 0;
  return d->Get(out);
}

int ZRFFMpegVideoDecoderGetConsumeBytes(void* handle) {
  return handle ? static_cast<VideoDecoder*>(handle)->core.consumed : 0;
}

ZRMedia::VideoProperty* ZRFFMpegVideoDecoderGetVideoProperty(void* handle) {
  return handle ? &static_cast<VideoDecoder*>(handle)->picture : nullptr;
}

void ZRFFMpegVideoDecoderFlush(void* handle) {
  if (handle) static_cast<VideoDecoder*>(handle)->core.Flush();
}

void ZRFFMpegVideoDecoderDestroy(void* handle) { delete static_cast<VideoDecoder*>(handle); }

// ---------------------------------------------------------------------------
// Audio decoder exports.

void* ZRFFMpegAudioDecoderCreate(unsigned long codec) {
  return ZRFFMpegAudioDecoderCreateEx(codec, nullptr, 0);
}

void* ZRFFMpegAudioDecoderCreateEx(unsigned long codec, const uint8_t* extradata,
                                   int extradataSize) {
  EnsureInit();
  auto* d = new (std::nothrow) AudioDecoder();
  if (!d) return nullptr;
  if (!d->Open(codec, extradata, extradataSize)) {
    delete d;
    return nullptr;
  }
  return d;
}

int ZRFFMpegAudioDecoderPutFrame(void* handle, ZRMedia::FrameC* frame) {
  if (!handle) return 0;
  return static_cast<AudioDecoder*>(handle)->Put(frame);
}

int ZRFFMpegAudioDecoderGetFrame(void* handle, ZRMedia::AudioFrameR* out) {
  if (!handle) return 0;
  return static_cast<AudioDecoder*>(handle)->Get(out);
}

int ZRFFMpegAudioDecoderGetConsumeBytes(void* handle) {
  return handle ? static_cast<AudioDecoder*>(handle)->core.consumed : 0;
}

ZRMedia::AudioProperty* ZRFFMpegAudioDecoderGetVideoProperty(void* handle) {
  return handle ? &static_cast<AudioDecoder*>(handle)->property : nullptr;
}

void ZRFFMpegAudioDecoderFlush(void* handle) {
  if (handle) static_cast<AudioDecoder*>(handle)->Flush();
}

void ZRFFMpegAudioDecoderDestroy(void* handle) { delete static_cast<AudioDecoder*>(handle); }
