// The console's video window: a native child widget (its X11 window is the
// one the players draw into) that holds the media receiver of the open
// session with its live player, and the replay of a stored stream. Idle, it
// shows a solid 0x202020.
#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "ZRMediaReceiver.h"
#include "ZRPlayerFeed.h"

class CVideoWnd : public QWidget {
  Q_OBJECT
 public:
  static constexpr QRgb kIdleColor = 0x202020;

  explicit CVideoWnd(QWidget* parent = nullptr);
  ~CVideoWnd() override;

  // Binds the receiver's port pair, creates the live player in this window
  // and starts the threads; the stream is stored in streamFilePath (empty:
  // not stored) and played. 1 on success, 0 on failure (then nothing stays
  // open).
  int StartReceiving(int port, const std::string& streamFilePath);
  // Ends the receiver's threads, closes its sockets and destroys the live
  // player; harmless when idle.
  void StopReceiving();
  bool IsReceiving() const { return receiver_.IsReceiving(); }
  // The live feed while receiving (null otherwise).
  const ZRLivePlayerFeed* LiveFeed() const { return live_.get(); }

  // Replays a stored stream file in this window (a player of its own); false
  // when the file cannot be opened or the player not created.
  bool StartReplay(const std::string& path);
  void StopReplay();
  bool ReplayActive() const { return replay_.Active(); }
  const ZRStreamReplay& Replay() const { return replay_; }

  // The Def player the playback buttons act on: the live player while
  // receiving, else the replay's; null when none.
  void* PlaybackPlayer() const;

  void SetDuration(uint32_t durationMs) { receiver_.SetDuration(durationMs); }
  ZRMediaReceiverStats GetStats() const { return receiver_.GetStats(); }

  // The window handle a renderer draws into (the X11 window id).
  void* NativeHandle();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ZRMediaReceiver receiver_;
  std::unique_ptr<ZRLivePlayerFeed> live_;
  ZRStreamReplay replay_;
};
