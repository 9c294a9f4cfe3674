#include "x11_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
Display* g_display = nullptr;
}

bool ZRTestOpenX11() {
  if (!g_display) g_display = XOpenDisplay(nullptr);
  return g_display != nullptr;
}

void ZRTestCloseX11() {
  if (g_display) XCloseDisplay(g_display);
  g_display = nullptr;
}

bool ZRTestReadPixel(unsigned long window, int x, int y, int rgb[3]) {
  if (!g_display) return false;
  XSync(g_display, False);
  XImage* im = XGetImage(g_display, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!im) return false;
  const unsigned long p = XGetPixel(im, 0, 0);
  rgb[0] = static_cast<int>((p & im->red_mask) >> 16);
  rgb[1] = static_cast<int>((p & im->green_mask) >> 8);
  rgb[2] = static_cast<int>(p & im->blue_mask);
  XDestroyImage(im);
  return true;
}
