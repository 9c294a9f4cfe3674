// The player's audio renderer: decoded PCM in, sound out.
//
// The player's audio thread queues decoded frames (PutPCM copies the PCM into
// one of 16 preallocated frame records). The renderer's feeder thread takes
// them oldest first while playing, cuts the PCM into blocks of 40 ms and
// writes each block into the device's looping buffer of 16 blocks, two
// blocks ahead of the device's write cursor, one block per block the device
// finishes (ZRPlayerAudioDevice.h). GetTime tells the time of the last frame
// handed to the device: about two blocks ahead of what is heard.
//
// Every function takes the handle Create gave and accepts a null handle
// (then 0, -1 for PutPCM, nothing for Destroy). The player's audio thread
// calls them; only Destroy must not run beside another call on the same
// handle.
#ifndef ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDER_H
#define ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDER_H

#include <cstdint>

#include "ZRData.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerAudioDevice.h"
#include "ZRPlayerAudioRenderLibExport.h"
#include "ZRPlayerMediaFrame.h"

// PutPCM results.
constexpr int ZR_AUDIO_RENDER_QUEUED = 0;
constexpr int ZR_AUDIO_RENDER_POOL_FULL = 1;  // keep the frame, try again later
constexpr int ZR_AUDIO_RENDER_CLOSED = -1;    // not opened, closing, bad handle or PCM
// SkipByPos modes: drop the queued frames before a time (ms) or a file offset.
constexpr int ZR_AUDIO_RENDER_SKIP_BY_TIME = 0;
constexpr int ZR_AUDIO_RENDER_SKIP_BY_FILE_POS = 1;

// A renderer for the audio of the header (channels, bits per sample and
// sample rate of header->audioHeader), opened and paused. It plays through
// SDL2 unless ZR_AUDIO_BACKEND is "memory"; when SDL has no output to open it
// says so once on stderr and plays into a silent output paced by the system
// clock instead, so the player's audio clock still runs. Null for a null
// header, a format other than 1-2 channels of 8 or 16 bits at a nonzero
// rate, or when no output opens. The first argument is not used; window is
// kept for SetHwnd's sake (sound outputs here need none).
ZRPLAYERAUDIORENDERLIB_API void* ZRPlayerAudioRenderCreate(int reserved,
                                                           ZRMedia::SystemHeader* header,
                                                           void* window);
// The same over a device of the caller's choice, which the renderer takes
// over (it is deleted with the renderer, or at once when opening fails).
ZRPLAYERAUDIORENDERLIB_API void* ZRPlayerAudioRenderCreateWithDevice(
    ZRPlayerAudioDevice* device, int channels, int bitsPerSample, int sampleRateHz, void* window);
// Only before opening (so in practice never after Create): stores the format,
// 1; once opened, 0 and nothing changes.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderSetParams(void* handle, int channels,
                                                            int bitsPerSample, int sampleRateHz);
// Stores the window; 1.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderSetHwnd(void* handle, void* window);
// Starts the output. 1 when opened (IsPlaying tells whether the device
// started), 0 when not opened.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderPlay(void* handle);
// Stops the output where it is; the queue and the blocks ahead stay. 1.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderPause(void* handle);
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderIsPlaying(void* handle);
// volume 0..100: 0 mutes (-10000 hundredths of a dB), otherwise
// (volume mod 101) × 20 − 2000 hundredths of a dB (100 → 0 dB, 50 → -10 dB,
// 1 → -19.8 dB). 1, or 0 when not opened or the device refuses.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderSetVolume(void* handle, int volume);
// The device volume Create's mapping gives for a volume 0..100.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderVolumeToHundredthsDb(int volume);
// Queues a copy of the PCM with the context's frame info (file position,
// size, order, date, type, time). ZR_AUDIO_RENDER_QUEUED, _POOL_FULL or
// _CLOSED (also for PCM with a null pointer but a size, or a negative size).
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderPutPCM(void* handle, ZRData& pcm,
                                                         ZRPlayerMedia::FrameCContext* context);
// Drops queued frames from the oldest on while their time (mode 0) or file
// position (mode 1) is before position; other modes drop nothing. 1.
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderSkipByPos(void* handle, int mode,
                                                            int64_t position);
// Drops every queued frame, the PCM waiting for a full block and the blocks
// already in the device; nothing queued before the call is heard after it.
// The device's answer (1 on success).
ZRPLAYERAUDIORENDERLIB_API int ZRPlayerAudioRenderClear(void* handle);
// Time (ms) of the last frame handed to the device; 0 before the first.
ZRPLAYERAUDIORENDERLIB_API int64_t ZRPlayerAudioRenderGetTime(void* handle);
// Ends the feeder, frees the frames, closes the device, frees the handle.
ZRPLAYERAUDIORENDERLIB_API void ZRPlayerAudioRenderDestroy(void* handle);

#endif  // ZRPLAYERAUDIORENDERLIB_ZRPLAYERAUDIORENDER_H
