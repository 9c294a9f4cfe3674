// Run-time binding to the FFmpeg libraries: one process-wide table per group
// of functions, filled by dlsym when the library is loaded. Every slot is null
// until then (and stays null when a library or a name is missing); callers test
// the slots they use before calling through them.
#ifndef ZRFFMPEGLIB_ZRFFMPEGBINDING_H
#define ZRFFMPEGLIB_ZRFFMPEGBINDING_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ZRLoadLib.h"
#include "ZRLock.h"

// One slot: a pointer typed after the FFmpeg declaration of the same name.
#define ZR_FF_SLOT(name) decltype(&::name) name = nullptr;
#define ZR_FF_RESOLVE(name) name = reinterpret_cast<decltype(name)>(GetFunction(#name));
#define ZR_FF_CLEAR(name) name = nullptr;

#define ZR_FF_BINDING(Class, LIST)                           \
  class Class : public ZRLoadLib {                           \
   public:                                                   \
    LIST(ZR_FF_SLOT)                                         \
    void LoadAllFunctions() override { LIST(ZR_FF_RESOLVE) } \
    void ResetAllFunctions() override { LIST(ZR_FF_CLEAR) }  \
  };

#define ZR_FF_AVUTIL(X)  \
  X(avutil_version)      \
  X(av_frame_alloc)      \
  X(av_frame_free)       \
  X(av_frame_unref)      \
  X(av_frame_get_buffer) \
  X(av_image_alloc)      \
  X(av_log_set_level)
#define ZR_FF_MEM(X) \
  X(av_free)         \
  X(av_freep)        \
  X(av_mallocz)
#define ZR_FF_MATHEMATICS(X) \
  X(av_rescale_rnd)          \
  X(av_rescale_q)
#define ZR_FF_SAMPLEFMT(X)      \
  X(av_samples_get_buffer_size) \
  X(av_get_bytes_per_sample)    \
  X(av_sample_fmt_is_planar)
#define ZR_FF_OPT(X) X(av_opt_set)
#define ZR_FF_CHANNEL_LAYOUT(X) \
  X(av_channel_layout_uninit)   \
  X(av_channel_layout_copy)
#define ZR_FF_AVIO(X) \
  X(avio_open)        \
  X(avio_closep)
#define ZR_FF_AVFORMAT(X)           \
  X(avformat_alloc_output_context2) \
  X(avformat_new_stream)            \
  X(avformat_write_header)          \
  X(av_interleaved_write_frame)     \
  X(av_write_trailer)               \
  X(avformat_free_context)
#define ZR_FF_SWSCALE(X) \
  X(sws_getContext)      \
  X(sws_scale)           \
  X(sws_freeContext)
#define ZR_FF_SWRESAMPLE(X) \
  X(swr_alloc_set_opts2)    \
  X(swr_init)               \
  X(swr_convert)            \
  X(swr_get_delay)          \
  X(swr_free)
#define ZR_FF_AVCODEC(X)             \
  X(avcodec_find_decoder)            \
  X(avcodec_find_encoder)            \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_alloc_context3)          \
  X(avcodec_open2)                   \
  X(avcodec_free_context)            \
  X(avcodec_flush_buffers)           \
  X(avcodec_send_packet)             \
  X(avcodec_receive_frame)           \
  X(avcodec_send_frame)              \
  X(avcodec_receive_packet)          \
  X(avcodec_parameters_from_context) \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_unref)                 \
  X(av_packet_get_side_data)         \
  X(av_parser_init)                  \
  X(av_parser_parse2)                \
  X(av_parser_close)

ZR_FF_BINDING(ZRLoadLibavutil, ZR_FF_AVUTIL)
ZR_FF_BINDING(ZRLoadLibmem, ZR_FF_MEM)
ZR_FF_BINDING(ZRLoadLibmathematics, ZR_FF_MATHEMATICS)
ZR_FF_BINDING(ZRLoadLibsamplefmt, ZR_FF_SAMPLEFMT)
ZR_FF_BINDING(ZRLoadLibopt, ZR_FF_OPT)
ZR_FF_BINDING(ZRLoadLibchannel_layout, ZR_FF_CHANNEL_LAYOUT)
ZR_FF_BINDING(ZRLoadLibavio, ZR_FF_AVIO)
ZR_FF_BINDING(ZRLoadLibavformat, ZR_FF_AVFORMAT)
ZR_FF_BINDING(ZRLoadLibswscale, ZR_FF_SWSCALE)
ZR_FF_BINDING(ZRLoadLibswresample, ZR_FF_SWRESAMPLE)
ZR_FF_BINDING(ZRLoadLibavcodec, ZR_FF_AVCODEC)

namespace zrff {

// The tables (process-wide, written by the initialisation only).
extern ZRLoadLibavutil g_avutil;
extern ZRLoadLibmem g_mem;
extern ZRLoadLibmathematics g_mathematics;
extern ZRLoadLibsamplefmt g_samplefmt;
extern ZRLoadLibopt g_opt;
extern ZRLoadLibchannel_layout g_channel_layout;
extern ZRLoadLibavio g_avio;
extern ZRLoadLibavformat g_avformat;
extern ZRLoadLibswscale g_swscale;
extern ZRLoadLibswresample g_swresample;
extern ZRLoadLibavcodec g_avcodec;

// Held around every codec open.
ZRLock& CodecOpenLock();

// Runs the default initialisation once if nobody has initialised the binding.
void EnsureInit();

// Media type code → FFmpeg codec id (AV_CODEC_ID_NONE when not in the table).
AVCodecID CodecIdFromType(unsigned long type);
// Colour space ↔ pixel format.
AVPixelFormat PixelFormatFromColorSpace(int cs);
int ColorSpaceFromPixelFormat(int fmt);
// Audio format and layout mapping.
AVSampleFormat SampleFormatFromAFMT(int format);
int AFMTFromSampleFormat(int fmt);
void LayoutFromAL(int layout, AVChannelLayout* out);  // order unspec on unknown
int ALFromLayout(const AVChannelLayout* layout);

// Opens ctx with codec under the codec-open lock; a negative FFmpeg code on failure.
int OpenCodec(AVCodecContext* ctx, const AVCodec* codec, AVDictionary** options);
// Frees a codec context (null-safe).
void FreeCodecContext(AVCodecContext** ctx);

// ZRMedia time (ms, -1 for none) ↔ FFmpeg timestamp.
inline int64_t PtsFromTime(int64_t t) { return t == -1 ? AV_NOPTS_VALUE : t; }
inline int64_t TimeFromPts(int64_t p) { return p == AV_NOPTS_VALUE ? -1 : p; }

}  // namespace zrff

#endif  // ZRFFMPEGLIB_ZRFFMPEGBINDING_H
