// The system's only door to FFmpeg: video and audio decoders, video and audio
// converters, an elementary-stream parser, encoders and a file muxer, each an
// opaque handle made by its Create function and released by its Destroy
// function. The FFmpeg libraries are opened at run time; when they (or a
// function in them) are missing, the calls fail with 0 or null, never crash.
//
// int results are 1 for success and 0 for failure. Every function accepts a
// null handle and then does nothing and returns 0 (or null). A returned frame
// pointer, and the memory it points at, stays valid until the next call on the
// same handle. One handle is used by one thread at a time.
#ifndef ZRFFMPEGLIB_ZRFFMPEGLIB_H
#define ZRFFMPEGLIB_ZRFFMPEGLIB_H

#include <cstdint>

#include "ZRFFMpegLibExport.h"
#include "ZRMediaBase.h"

// Loads the FFmpeg libraries (libavutil, libavformat, libswscale,
// libswresample, libavcodec of the FFmpeg major versions the library was built
// against). The folder named by the environment variable ZR_FFMPEG_DIR, when
// set, is tried first; then the system's library search. A library that
// cannot be loaded leaves its functions missing; nothing is reported. Calling
// it again is harmless. The Create functions run it themselves when nobody has.
ZRFFMPEGLIB_API void ZRFFMpegInit();
// Loads the libraries from folder only (no system search).
ZRFFMPEGLIB_API void ZRFFMpegInitFrom(const char* folder);

// ---------------------------------------------------------------------------
// Video decoder.
ZRFFMPEGLIB_API void* ZRFFMpegVideoDecoderCreate(unsigned long codec);
// The same with the codec's out-of-band set-up bytes (extradata: H.264
// parameter sets, an MPEG-4 configuration, ...), copied into the codec; for
// streams whose parameters travel only in the stream header.
ZRFFMPEGLIB_API void* ZRFFMpegVideoDecoderCreateEx(unsigned long codec, const uint8_t* extradata,
                                                   int extradataSize);
// Decodes one compressed frame (its time travels with its picture through the
// codec's reordering); 1 when a picture is ready.
ZRFFMPEGLIB_API int ZRFFMpegVideoDecoderPutFrame(void* handle, ZRMedia::FrameC* frame);
// Delivers the ready picture: into a valid frame a converted copy (scaled to
// its size and colour space), otherwise a view of the decoder's picture.
ZRFFMPEGLIB_API int ZRFFMpegVideoDecoderGetFrame(void* handle, ZRMedia::VideoFrameR* out);
// Drains one picture held by the codec at end of stream; 0 when none is left.
ZRFFMPEGLIB_API int ZRFFMpegVideoDecoderGetDelayFrame(void* handle, ZRMedia::VideoFrameR* out);
ZRFFMPEGLIB_API int ZRFFMpegVideoDecoderGetConsumeBytes(void* handle);
ZRFFMPEGLIB_API ZRMedia::VideoProperty* ZRFFMpegVideoDecoderGetVideoProperty(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoDecoderFlush(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoDecoderDestroy(void* handle);

// ---------------------------------------------------------------------------
// Audio decoder. Decoded samples are delivered as interleaved unsigned 8-bit
// or signed 16-bit samples, mono or stereo. A packet may hold several codec
// frames (AAC in ADTS, MPEG audio, AC-3): they are cut apart with FFmpeg's
// parser and the samples of all of them come out of one PutFrame.
ZRFFMPEGLIB_API void* ZRFFMpegAudioDecoderCreate(unsigned long codec);
// The same with the codec's extradata (an AAC AudioSpecificConfig, ...).
ZRFFMPEGLIB_API void* ZRFFMpegAudioDecoderCreateEx(unsigned long codec, const uint8_t* extradata,
                                                   int extradataSize);
ZRFFMPEGLIB_API int ZRFFMpegAudioDecoderPutFrame(void* handle, ZRMedia::FrameC* frame);
ZRFFMPEGLIB_API int ZRFFMpegAudioDecoderGetFrame(void* handle, ZRMedia::AudioFrameR* out);
ZRFFMPEGLIB_API int ZRFFMpegAudioDecoderGetConsumeBytes(void* handle);
// The property of the last decoded samples (named so for symmetry with video).
ZRFFMPEGLIB_API ZRMedia::AudioProperty* ZRFFMpegAudioDecoderGetVideoProperty(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegAudioDecoderFlush(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegAudioDecoderDestroy(void* handle);

// ---------------------------------------------------------------------------
// Video converter (scaling and colour-space conversion).
ZRFFMPEGLIB_API void* ZRFFMpegVideoConverterCreate(ZRMedia::VideoProperty* property);
ZRFFMPEGLIB_API ZRMedia::VideoFrameR* ZRFFMpegVideoConverterConvert1(void* handle,
                                                                     ZRMedia::VideoFrameR* src);
ZRFFMPEGLIB_API int ZRFFMpegVideoConverterConvert2(void* handle, ZRMedia::VideoFrameR* src,
                                                   ZRMedia::VideoFrameR* dst, int flip);
ZRFFMPEGLIB_API void ZRFFMpegVideoConverterSetFastMethod(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoConverterSetModerateMethod(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoConverterSetSlowMethod(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoConverterDestroy(void* handle);

// ---------------------------------------------------------------------------
// Audio converter (resampling); the property given at creation is the output.
ZRFFMPEGLIB_API void* ZRFFMpegAudioConverterCreate(ZRMedia::AudioProperty* property);
ZRFFMPEGLIB_API ZRMedia::AudioFrameR* ZRFFMpegAudioConverterConvert(void* handle,
                                                                    ZRMedia::AudioFrameR* src);
ZRFFMPEGLIB_API void ZRFFMpegAudioConverterDestroy(void* handle);

// ---------------------------------------------------------------------------
// Elementary-stream parser: cuts a byte stream into frames.
ZRFFMPEGLIB_API void* ZRFFMpegParserCreate(unsigned long codec, int audio);
ZRFFMPEGLIB_API int ZRFFMpegParserPutData(void* handle, const uint8_t* data, uint32_t length);
// Next frame in decode order (time = its decode-order number), or null when
// more input is needed.
ZRFFMPEGLIB_API ZRMedia::FrameC* ZRFFMpegParserGetFrame(void* handle);
// At end of stream: the frame still held by the parser, or null.
ZRFFMPEGLIB_API ZRMedia::FrameC* ZRFFMpegParserGetRestFrame(void* handle);
// As above, frames still in decode order but with times that increase in
// display order.
ZRFFMPEGLIB_API ZRMedia::FrameC* ZRFFMpegParserGetFrameOrder(void* handle);
ZRFFMPEGLIB_API ZRMedia::FrameC* ZRFFMpegParserGetRestFrameOrder(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegParserReset(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegParserDestroy(void* handle);

// ---------------------------------------------------------------------------
// Video encoder. Picture times and frame times are milliseconds.
ZRFFMPEGLIB_API void* ZRFFMpegVideoEncoderCreate(ZRMedia::VideoEncodeParams* params);
ZRFFMPEGLIB_API int ZRFFMpegVideoEncoderPutFrame(void* handle, ZRMedia::VideoFrameR* picture);
ZRFFMPEGLIB_API int ZRFFMpegVideoEncoderGetFrame(void* handle, ZRMedia::FrameC* out);
ZRFFMPEGLIB_API int ZRFFMpegVideoEncoderGetDelayFrame(void* handle, ZRMedia::FrameC* out);
ZRFFMPEGLIB_API void ZRFFMpegVideoEncoderInsertKeyFrame(void* handle);
ZRFFMPEGLIB_API ZRMedia::VideoProperty* ZRFFMpegVideoEncoderGetVideoProperty(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegVideoEncoderDestroy(void* handle);

// Audio encoder.
ZRFFMPEGLIB_API void* ZRFFMpegAudioEncoderCreate(ZRMedia::AudioEncodeParams* params);
ZRFFMPEGLIB_API int ZRFFMpegAudioEncoderPutFrame(void* handle, ZRMedia::AudioFrameR* samples);
ZRFFMPEGLIB_API int ZRFFMpegAudioEncoderGetFrame(void* handle, ZRMedia::FrameC* out);
ZRFFMPEGLIB_API int ZRFFMpegAudioEncoderGetInputFrameSize(void* handle);
ZRFFMPEGLIB_API ZRMedia::AudioProperty* ZRFFMpegAudioEncoderGetAudioProperty(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegAudioEncoderDestroy(void* handle);

// File muxer; the container follows the file name's extension.
ZRFFMPEGLIB_API void* ZRFFMpegMuxerCreate(ZRMedia::FileMuxerParams* params);
ZRFFMPEGLIB_API int ZRFFMpegMuxerPutVideoFrameR(void* handle, ZRMedia::VideoFrameR* picture);
ZRFFMPEGLIB_API int ZRFFMpegMuxerPutAudioFrameR(void* handle, ZRMedia::AudioFrameR* samples);
ZRFFMPEGLIB_API int ZRFFMpegMuxerPutFrameC(void* handle, ZRMedia::FrameC* frame);
ZRFFMPEGLIB_API int ZRFFMpegMuxerInsertKeyFrame(void* handle);
ZRFFMPEGLIB_API int ZRFFMpegMuxerGetAudioEncoderInputFrameSize(void* handle);
ZRFFMPEGLIB_API void ZRFFMpegMuxerDestroy(void* handle);

#endif  // ZRFFMPEGLIB_ZRFFMPEGLIB_H
