// The headless mode's --play CHANNEL: once the channel shows up (as a
// registered agent or an item of an agent's catalog), a real-time session
// to the media receiver of the settings; the receiver starts once the
// device accepted, its stream and time lines are printed once a second,
// and the session is closed with BYE at exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "ZRGB28181Base.h"
#include "ZRGB28181Clock.h"
#include "ZRMediaReceiver.h"

class ZRHeadlessPlayer {
 public:
  struct Options {
    std::string channel;          // the channel to play
    std::string receiverAddress;  // SDP address of the media receiver
    int receiverPort = 6000;      // its RTP port (RTCP on the next)
    std::string streamFilePath;   // where the received stream is stored
    int ssrc = 0;                 // y= of the offer
  };

  ZRHeadlessPlayer(ZRGB28181Base* core, FILE* out, ZRClock* clock, Options options);
  ~ZRHeadlessPlayer();
  ZRHeadlessPlayer(const ZRHeadlessPlayer&) = delete;
  ZRHeadlessPlayer& operator=(const ZRHeadlessPlayer&) = delete;

  // From the core's callbacks (event thread, server lock held): an agent
  // registered or its catalog or status changed.
  void OnAgent(const ZRGB28181UserAgent* agent);
  // From OnSessionFailed: forgets the session when it is ours.
  void OnSessionFailed(const ZRGB28181Base::SessionInfo* session);

  // Advances the session; call it regularly (a few times a second) from the
  // thread that owns the player.
  void Tick();
  // Stops the receiver and closes the session with BYE.
  void Stop();

  enum class State { kWaiting, kInviting, kReceiving, kDone };
  State CurrentState() const { return state_; }

 private:
  void Log(std::string_view type, std::string_view info);
  // True while our session is in the core's list; the server lock is held.
  bool SessionAlive() const;

  ZRGB28181Base* core_;
  FILE* out_;
  ZRClock* clock_;
  Options options_;
  std::atomic<bool> appeared_{false};
  std::atomic<State> state_{State::kWaiting};
  ZRGB28181Base::SessionInfo* session_ = nullptr;  // guarded by the server lock
  std::string callId_;                             // of our INVITE, to recognise the session
  ZRMediaReceiver receiver_;
  int64_t lastPrintMs_ = 0;
};
