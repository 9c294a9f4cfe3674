// The console as a program, and the modal helpers.
#include <signal.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdlib>

#include "CZRGB28181ServerDlg.h"
#include "ZRConsoleModal.h"

namespace {
ZRDialogRunner& Runner() {
  static ZRDialogRunner runner;
  return runner;
}
ZRMessageShower& Shower() {
  static ZRMessageShower shower;
  return shower;
}
std::atomic<bool> g_stopRequested{false};
void OnStopSignal(int) { g_stopRequested = true; }
}  // namespace

int ZRRunDialog(QDialog& dialog) {
  if (Runner()) return Runner()(dialog);
  return dialog.exec();
}

void ZRShowMessage(QWidget* parent, const QString& text, bool error) {
  if (Shower()) {
    Shower()(text, error);
    return;
  }
  // The texts use CR LF line ends; a label breaks at LF alone.
  QString shown = text;
  shown.remove(QLatin1Char('\r'));
  if (error) {
    QMessageBox::critical(parent, parent ? parent->windowTitle() : QString(), shown);
  } else {
    QMessageBox::information(parent, parent ? parent->windowTitle() : QString(), shown);
  }
}

void ZRSetDialogRunner(ZRDialogRunner runner) { Runner() = std::move(runner); }
void ZRSetMessageShower(ZRMessageShower shower) { Shower() = std::move(shower); }

int ZRRunConsole(const ZRConsoleOptions& options, int argc, char** argv) {
  // The players draw into X11 windows: under Wayland the console runs
  // through XWayland when it can.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  if ((!platform || !*platform) && display && *display) setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  // Without X11 windows (offscreen, Wayland only) the players render in memory.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    setenv("ZR_VIDEO_BACKEND", "memory", 0);
  }
  CZRGB28181ServerDlg window(options);
  window.Startup();
  window.show();

  // SIGINT and SIGTERM close the window like its close box: the same
  // shutdown (unregister, stop the core, save the settings), exit code 0.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  QTimer stopPoll;
  QObject::connect(&stopPoll, &QTimer::timeout, &window, [&window] {
    if (g_stopRequested) window.close();
  });
  stopPoll.start(100);

  const int code = app.exec();
  window.Shutdown();
  return code;
}
