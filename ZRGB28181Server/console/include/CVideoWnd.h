// The console's video window: a native child widget (its X11 window is the
// one the player draws into) that holds the media receiver of the open
// session. Idle, it shows a solid 0x202020.
#pragma once

#include <QWidget>
#include <string>

#include "ZRMediaReceiver.h"

class CVideoWnd : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb kIdleColor = 0x202020;

  explicit CVideoWnd(QWidget* parent = nullptr);
  ~CVideoWnd() override;

  // Binds the receiver's port pair and starts its threads; the stream is
  // stored in streamFilePath (empty: not stored). 1 on success, 0 on failure
  // (then nothing stays open).
  int StartReceiving(int port, const std::string& streamFilePath);
  // Ends the receiver's threads and closes its sockets; harmless when idle.
  void StopReceiving();
  bool IsReceiving() const { return receiver_.IsReceiving(); }

  void SetDuration(uint32_t durationMs) { receiver_.SetDuration(durationMs); }
  ZRMediaReceiverStats GetStats() const { return receiver_.GetStats(); }

  // The window handle a renderer draws into (the X11 window id).
  void* NativeHandle();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZRMediaReceiver receiver_;
};
