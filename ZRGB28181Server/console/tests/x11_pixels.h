// Pixels of an X11 window read back from the X server (XGetImage), kept
// apart from Qt and GoogleTest, whose names Xlib's macros would clash with.
#pragma once

// Opens the display of $DISPLAY; false when it cannot.
bool ZRTestOpenX11();
void ZRTestCloseX11();
// The pixel at (x, y) of the window as R, G, B; false when it cannot be read.
bool ZRTestReadPixel(unsigned long window, int x, int y, int rgb[3]);
