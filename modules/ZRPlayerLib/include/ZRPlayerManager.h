// The two process-wide objects that drive the display of every player:
//
//  - the video display timer, a ZRTimer ticking every 2 ms with one item per
//    player; the item looks at every tick whether the player's next picture
//    is due (its display interval, 40 ms at first, after the previous due
//    time) and shows it;
//  - the player manager, which keeps the list of open players and presents
//    every player's video renderer every 40 ms (its own render timer), or
//    whenever the host calls ZRPlayerManagerRenderOnTimer when it drives the
//    presentation itself.
//
// Both are created by the host before any player is opened and released
// after the last player is gone. A player opened while either is missing
// fails to open.
#ifndef ZRPLAYERLIB_ZRPLAYERMANAGER_H
#define ZRPLAYERLIB_ZRPLAYERMANAGER_H

#include "ZRPlayerLibExport.h"

class ZRPlayerBase;
class ZRTimer;

// Creates the manager when there is none; with externalDrive 0 its render
// timer starts at 40 ms. 1, or 0 when it could not be created.
ZRPLAYERLIB_API int ZRPlayerManagerInit(int externalDrive);
// Appends a player to the list; 0 without manager or player.
ZRPLAYERLIB_API int ZRPlayerManagerAdd(ZRPlayerBase* player);
// Removes the first occurrence of the player; 1 when it was listed.
ZRPLAYERLIB_API int ZRPlayerManagerRemove(ZRPlayerBase* player);
// Stops the render timer and destroys the manager.
ZRPLAYERLIB_API void ZRPlayerManagerRelease();
// Presents every player's video renderer, when the host drives presentation.
ZRPLAYERLIB_API void ZRPlayerManagerRenderOnTimer();
// Players in the manager's list.
ZRPLAYERLIB_API int ZRPlayerManagerGetPlayerCount();

// Creates the display timer (2 ms) when there is none; 1 when it runs.
ZRPLAYERLIB_API int ZRPlayerVideoDisplayTimerInit();
// Stops and destroys the display timer.
ZRPLAYERLIB_API void ZRPlayerVideoDisplayTimerRelease();
// The display timer, null when none.
ZRPLAYERLIB_API ZRTimer* ZRPlayerVideoDisplayTimerGet();

#endif  // ZRPLAYERLIB_ZRPLAYERMANAGER_H
