// X11 helpers of the console's video tests and benchmark: a private Xvfb,
// and pixels of a window read back from the X server (XGetImage). Kept apart
// from Qt and GoogleTest, whose names Xlib's macros would clash with.
#pragma once

#include <sys/types.h>

#include <string>

// Starts Xvfb on the first free display number (it reports the number
// through -displayfd) with a screen of width x height x 24 and points
// DISPLAY at it; the server ends with this process, also when it ends
// abnormally. The server's pid, or -1 with *reason.
pid_t ZRTestStartXvfb(int width, int height, std::string* reason);
void ZRTestStopXvfb(pid_t xvfb);

// Opens the display of $DISPLAY; false when it cannot.
bool ZRTestOpenX11();
void ZRTestCloseX11();
// The pixel at (x, y) of the window as R, G, B; false when it cannot be read.
bool ZRTestReadPixel(unsigned long window, int x, int y, int rgb[3]);
