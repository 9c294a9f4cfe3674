// The SDL2 back end on X11 (not built yet: no display is offered, so the wall
// falls back to memory).
#include "ZRVideoDisplay.h"

namespace ZRVideoDisplay {

Display* CreateSDLDisplay() { return nullptr; }

}  // namespace ZRVideoDisplay
