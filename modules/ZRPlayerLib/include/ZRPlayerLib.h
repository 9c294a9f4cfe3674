// The player library's interface.
//
// Two families of exported functions:
//
//  - ZRPlayer...: C++ functions over a player handle (an opaque pointer to a
//    cell that holds the player) and the library's own types, for hosts that
//    play files, ZRG streams or frames;
//  - ZRPlayerDef...: plain C functions for hosts that only have MPEG-2
//    Program Stream bytes (the main program): a Def handle demultiplexes the
//    bytes and creates its player at the first frame.
//
// Every function accepts a null handle (and a handle whose player is gone)
// and then answers 0, null or does nothing. Results are 1 for success and 0
// for failure unless said otherwise; nothing throws.
//
// Start-up: ZRPlayerDefLibInit, or ZRPlayerLibInit with ZRPlayerManagerInit
// and ZRPlayerVideoDisplayTimerInit (ZRPlayerManager.h), before the first
// player; the matching releases after the last one.
//
// Player types: 0 file (ZRPlayerFile: a recording read through a splitter,
// with seeking, steps and backward play), 1 live stream
// (ZRPlayerStreamRealTime: drops video under overload), 2 buffered stream
// (ZRPlayerStreamFile: the pushing thread waits for room, nothing is lost), 3
// direct (opens by stream header and does nothing else), 4 seeker
// (ZRPlayerSeeker: shows the picture at a requested position).
#ifndef ZRPLAYERLIB_ZRPLAYERLIB_H
#define ZRPLAYERLIB_ZRPLAYERLIB_H

#include <cstdint>

#include "ZRBaseLib.h"
#include "ZRMediaHeader.h"
#include "ZRPlayerBase.h"
#include "ZRPlayerLibExport.h"
#include "ZRPlayerManager.h"
#include "ZRPlayerMediaDecoded.h"
#include "ZRPlayerMediaFrame.h"
#include "ZRRectF.h"

class ZRPlayerSplitterBase;

// --- Library.
// Binds FFmpeg (the argument is not used); 1.
ZRPLAYERLIB_API int ZRPlayerLibInit(unsigned long unused);
ZRPLAYERLIB_API void ZRPlayerLibRelease();

// --- Creation. Each answers the player handle or null. Types 0 and 4 open
// by file name or splitter, types 1, 2 and 3 by stream header. The window is
// what the video renderer draws into (an X11 window id or a ZRVideoCanvas*).
ZRPLAYERLIB_API void* ZRPlayerCreateByFileName(int type, const char* name, void* window);
// On success the player owns the splitter; on failure the caller keeps it.
ZRPLAYERLIB_API void* ZRPlayerCreateBySplitter(int type, ZRPlayerSplitterBase* splitter,
                                               void* window);
ZRPLAYERLIB_API void* ZRPlayerCreateBySystemHeader(int type, ZRMedia::SystemHeader* header,
                                                   void* window);
// Releases and destroys the player and frees the handle.
ZRPLAYERLIB_API void ZRPlayerDestroy(void* handle);
// Starts the player's own thread (stream and file players).
ZRPLAYERLIB_API int ZRPlayerStart(void* handle);
// 0 when the handle holds a player, 0xFFFFFFFF otherwise.
ZRPLAYERLIB_API unsigned long ZRPlayerGetLastError(void* handle);

// --- Host side.
ZRPLAYERLIB_API int ZRPlayerSetHwnd(void* handle, void* window);
// Hooks for status changes, decoded frames, the file end and drawing.
ZRPLAYERLIB_API int ZRPlayerSetCallback(void* handle, ZRPlayerCallback* callback, void* user);
// Requests a status (ZR_PLAYER_STATUS_*) and speed (>= 1; below 1 counts as
// 1); the player's thread applies it.
ZRPLAYERLIB_API int ZRPlayerSetStatus(void* handle, int status, int speed);
// The requested status and speed.
ZRPLAYERLIB_API int ZRPlayerGetStatus(void* handle, int& status, int& speed);
// File players: seek to `time` ms (mode 1). The file player carries the seek
// out on its thread and answers 0; the seeker answers 1.
ZRPLAYERLIB_API int ZRPlayerSetPosition(void* handle, int64_t time, int mode);
// The presentation time (ms) of the picture on screen (unit not used).
ZRPLAYERLIB_API int ZRPlayerGetPosition(void* handle, int64_t& time, int unit);
ZRPLAYERLIB_API int ZRPlayerGetDuration(void* handle, int64_t& time, int unit);

// --- Stream players: pushing. ZRG stream bytes cut anywhere, one ZRG frame,
// a compressed frame (with the stream header it needs, or null), or a ready
// frame context. 1 when taken or dropped by the live policy; 0 when the
// player stopped while the caller waited for room.
ZRPLAYERLIB_API int ZRPlayerPutData(void* handle, ZRData& data);
ZRPLAYERLIB_API int ZRPlayerPutZRGFrame(void* handle, ZRData& data);
ZRPLAYERLIB_API int ZRPlayerPutFrameC(void* handle, ZRMedia::FrameC& frame,
                                      ZRMedia::SystemHeader* header);
ZRPLAYERLIB_API int ZRPlayerPutFrameCContext(void* handle, ZRPlayerMedia::FrameCContext* context);
// The pushed stream ended: the last frame still gathered and the pictures
// the decoder still holds are shown.
ZRPLAYERLIB_API int ZRPlayerPutEndOfStream(void* handle);
// Ring size in bytes; the ring takes this or about twenty key frames,
// whichever is larger. 1.
ZRPLAYERLIB_API int ZRPlayerSetBufferSize(void* handle, int bytes);
// Forgets what was pushed and waits for the next key frame. 1.
ZRPLAYERLIB_API int ZRPlayerReset(void* handle);
// 1 when nothing waits to be decoded or shown.
ZRPLAYERLIB_API int ZRPlayerIsStreamEmpty(void* handle);

// --- Media.
// *out = the player's current stream header (owned by the player).
ZRPLAYERLIB_API int ZRPlayerGetMediaSystemHeader(void* handle, ZRMedia::SystemHeader** out);
// The renderer handles (ZRPlayerVideoRender.h, ZRPlayerAudioRender.h).
ZRPLAYERLIB_API void* ZRPlayerGetVideoRender(void* handle);
ZRPLAYERLIB_API void* ZRPlayerGetAudioRender(void* handle);
// A copy of the picture on screen.
ZRPLAYERLIB_API int ZRPlayerSnapshot(void* handle, ZRPlayerMedia::DecodedVideoFrame* frame);
ZRPLAYERLIB_API int ZRPlayerUpdate(void* handle);
ZRPLAYERLIB_API int ZRPlayerSetVolume(void* handle, int volume);
ZRPLAYERLIB_API int ZRPlayerSetSrcRect(void* handle, const ZRRectF& rect);
ZRPLAYERLIB_API int ZRPlayerSetDstRect(void* handle, const ZRRectF& rect);
ZRPLAYERLIB_API int ZRPlayerSetSubViewHwnd(void* handle, int index, void* window);
ZRPLAYERLIB_API int ZRPlayerSetSubViewSrcRect(void* handle, int index, const ZRRectF& rect);
ZRPLAYERLIB_API int ZRPlayerSetSubViewDstRect(void* handle, int index, const ZRRectF& rect);
ZRPLAYERLIB_API int ZRPlayerSetNavViewHwnd(void* handle, void* window);

// The player object behind a handle (null when none), for hosts of the
// class interface.
ZRPLAYERLIB_API ZRPlayerBase* ZRPlayerGetPlayer(void* handle);

// --- Def interface: Program Stream bytes in, pictures in a window.
extern "C" {

// Creation record of a Def handle.
struct ZRPlayerDefCreateParam {
  int type;        // player type created at the first frame (1 live, 2 buffered)
  void* window;    // window to render into
  int bufferSize;  // ring size in bytes (ZRPlayerSetBufferSize)
};

// Binds FFmpeg, sets up the video wall for the window, and creates the
// player manager and the display timer when missing. 1.
ZRPLAYERLIB_API int ZRPlayerDefLibInit(void* window);
// Releases the manager, the display timer and the video wall.
ZRPLAYERLIB_API void ZRPlayerDefLibRelease();
// A Def handle (null when it could not be allocated); no player exists yet.
ZRPLAYERLIB_API void* ZRPlayerDefCreate(const ZRPlayerDefCreateParam* param);
// Feeds Program Stream bytes cut anywhere. At the first frame that comes
// out with its stream's headers known the player is created, asked to play
// and started; each frame then goes to it. With `time`, *time receives the
// last frame's time in ms relative to the stream's first frame. 1; 0 for a
// null handle, when the demultiplexer cannot be created, or when the handle
// is being destroyed. A buffered player (type 2) makes the caller wait while
// its ring is full.
ZRPLAYERLIB_API int ZRPlayerDefPutPSData(void* def, const unsigned char* data, int length,
                                         int64_t* time);
// The end of the stream (end of a file or a replay): the last pictures the
// demultiplexer and the decoder still hold are shown. 1; 0 for a null handle.
ZRPLAYERLIB_API int ZRPlayerDefPutEndOfStream(void* def);
// Demultiplexes only (the same demultiplexer and first time as
// ZRPlayerDefPutPSData) and reports times; frames are not played.
ZRPLAYERLIB_API int ZRPlayerDefGetPSPTS(void* def, const unsigned char* data, int length,
                                        int64_t* time);
// Status requests: play, pause, fast and slow (speed below 1 counts as 1).
// 0 for a null handle or before the player exists, else 1.
ZRPLAYERLIB_API int ZRPlayerDefPlay(void* def);
ZRPLAYERLIB_API int ZRPlayerDefPause(void* def);
ZRPLAYERLIB_API int ZRPlayerDefFast(void* def, int speed);
ZRPLAYERLIB_API int ZRPlayerDefSlow(void* def, int speed);
// Hooks for the player the handle creates (OnVideoFrame, OnFileEnd, drawing
// ...): taken at its creation, or at once when it exists. 1; 0 for a null
// handle.
ZRPLAYERLIB_API int ZRPlayerDefSetCallback(void* def, ZRPlayerCallback* callback, void* user);
// The player handle (for the ZRPlayer... functions: snapshot, volume,
// rectangles), null before the first frame. Owned by the Def handle.
ZRPLAYERLIB_API void* ZRPlayerDefGetPlayer(void* def);
// Resets the player (it waits for the next key frame); no volume is read.
ZRPLAYERLIB_API int ZRPlayerDefSetAudioVolume(void* def);
ZRPLAYERLIB_API void ZRPlayerDefReset();
// Destroys the player, the demultiplexer and the handle. May be called from
// another thread while ZRPlayerDefPutPSData waits for room: that call then
// answers 0, and the handle goes once it has returned.
ZRPLAYERLIB_API void ZRPlayerDefDestroy(void* def);

}  // extern "C"

#endif  // ZRPLAYERLIB_ZRPLAYERLIB_H
