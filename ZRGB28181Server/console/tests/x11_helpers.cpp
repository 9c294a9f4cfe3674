#include "x11_helpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
Display* g_display = nullptr;
}

pid_t ZRTestStartXvfb(int width, int height, std::string* reason) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) {
    *reason = "Xvfb is not installed (scripts/install-deps.sh installs xvfb)";
    return -1;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *reason = "no pipe";
    return -1;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
          "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid < 0 || number.empty()) {
    *reason = "Xvfb did not start";
    if (pid > 0) ZRTestStopXvfb(pid);
    return -1;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

void ZRTestStopXvfb(pid_t xvfb) {
  if (xvfb <= 0) return;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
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
