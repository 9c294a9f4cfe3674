/*
 * Plays one channel live through a state machine that Tick moves at most one step per call:
 * kWaiting until OnAgent has seen the channel, kInviting once the receiver is started and a
 * session opened, kReceiving once the device has answered, then kDone. session_ is shared with the
 * core's callbacks and is read or changed under the core's recursive lock. callId_, saved when the
 * session opens, tells whether that pointer still stands for the same call. Stop ends play from
 * any state and sends BYE only for a live session.
 */
#include "ZRHeadlessPlay.h"

#include <chrono>

#include "ZRHeadless.h"
#include "ZRStreamStats.h"

namespace {

// Monotonic milliseconds, so that changes to the wall clock cannot stretch or skip the one-second
// pacing of the stream lines.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Drops every trailing CR and LF, e.g. "12KB\r\n" becomes "12KB", so that a second text can follow
// on the same log line.
std::string WithoutLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

// The core, output and clock are kept as given and used by Log and Tick, so they must outlive the
// player.
ZRHeadlessPlayer::ZRHeadlessPlayer(ZRGB28181Base* core, FILE* out, ZRClock* clock, Options options)
    : core_(core), out_(out), clock_(clock), options_(std::move(options)) {}

// Only the receiver is stopped here; a BYE is sent only by Stop.
ZRHeadlessPlayer::~ZRHeadlessPlayer() { receiver_.StopReceiving(); }

// Each line is flushed at once, so a reader of the output sees it while the session still runs.
void ZRHeadlessPlayer::Log(std::string_view type, std::string_view info) {
  std::string line = ZRFormatLogLine(clock_->LocalNow(), type, options_.channel, info);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

// The channel counts as appeared when it is the agent's own id or the DeviceID of any of its
// catalog entries; once it has appeared, later agents are ignored.
void ZRHeadlessPlayer::OnAgent(const ZRGB28181UserAgent* agent) {
  if (!agent || appeared_) return;
  bool found = agent->id == options_.channel;
  for (const ZRGB28181Catalog* c : agent->catalog) found = found || c->DeviceID == options_.channel;
  if (found) appeared_ = true;
}

void ZRHeadlessPlayer::OnSessionFailed(const ZRGB28181Base::SessionInfo* session) {
  // Compared by pointer, so a failure of any other session leaves this one untouched.
  if (session && session == session_) session_ = nullptr;
}

// Caller must hold the core lock; HasSession confirms the core still holds the pointer, and the
// call id check rejects a pointer that now stands for another call.
bool ZRHeadlessPlayer::SessionAlive() const {
  return session_ && core_->HasSession(session_) && session_->legs[0].callId == callId_;
}

void ZRHeadlessPlayer::Tick() {
  switch (state_.load()) {
    case State::kWaiting: {
      if (!appeared_) return;
      // The receiver listens before the device is asked to send: a device
      // may start its stream as soon as it has answered.
      ZRMediaReceiverConfig config;
      config.port = static_cast<uint16_t>(options_.receiverPort);
      config.streamFilePath = options_.streamFilePath;
      // A receiver that fails to start does not stop the INVITE; it is only noted in the log line
      // below.
      const bool receiving = receiver_.StartReceiving(config) == 1;
      SessionRequest request;
      request.type = 0;
      request.channelId = options_.channel;
      request.receiverAddress = options_.receiverAddress;
      request.receiverPort = options_.receiverPort;
      request.ssrc = options_.ssrc;
      std::lock_guard<std::recursive_mutex> guard(core_->Lock());
      session_ = core_->OpenSession(request);
      if (!session_) {
        // The receiver is stopped again so that its port is not held by a play that never started.
        receiver_.StopReceiving();
        Log("实时点播", "no session: the channel or the media receiver address is missing");
        state_ = State::kDone;
        return;
      }
      // Saved for SessionAlive, which compares it with the first leg's call id on later ticks.
      callId_ = session_->legs[0].callId;
      std::string note;
      if (!receiving) {
        note = "; the media receiver cannot use that port";
      } else if (!options_.streamFilePath.empty() && !receiver_.GetStats().streamFileOpen) {
        note = "; the stream file " + options_.streamFilePath + " cannot be opened";
      }
      Log("实时点播", "INVITE sent, media to " + options_.receiverAddress + ":" +
                          std::to_string(options_.receiverPort) + note);
      state_ = State::kInviting;
      return;
    }
    case State::kInviting: {
      bool established = false;
      {
        std::lock_guard<std::recursive_mutex> guard(core_->Lock());
        if (!SessionAlive()) {  // refused or unanswered: reported by the core
          session_ = nullptr;
          state_ = State::kDone;
        } else {
          // A positive deviceDid on the first leg is taken as the device's answer; until then the
          // state stays kInviting.
          established = session_->legs[0].deviceDid > 0;
        }
      }
      if (state_ == State::kDone) {
        receiver_.StopReceiving();
        return;
      }
      if (!established) return;
      Log("实时点播", "accepted by the device");
      // Starting the timer at acceptance puts the first stream line one second later.
      lastPrintMs_ = SteadyMs();
      state_ = State::kReceiving;
      return;
    }
    case State::kReceiving: {
      bool alive;
      {
        std::lock_guard<std::recursive_mutex> guard(core_->Lock());
        alive = SessionAlive();
        if (!alive) session_ = nullptr;
      }
      if (!alive) {
        receiver_.StopReceiving();
        Log("停止视频", "the device ended the session");
        state_ = State::kDone;
        return;
      }
      const int64_t now = SteadyMs();
      // E.g. accepted at T, ticks at T+400 and T+1000: the first returns here, the second prints.
      if (now - lastPrintMs_ < 1000) return;
      lastPrintMs_ = now;
      // The timer is already reset, so a receiver that is not receiving costs a full second before
      // the next try.
      if (!receiver_.IsReceiving()) return;
      const ZRMediaReceiverStats stats = receiver_.GetStats();
      std::string line = WithoutLineEnd(ZRFormatStreamLine(stats.receivedBytes, stats.elapsedMs)) +
                         " " + ZRFormatTimeLine(stats.elapsedMs, stats.durationMs);
      // Losses of the stream file are reported, never passed over.
      if (stats.unstoredBytes > 0) {
        line += "; " + std::to_string(stats.unstoredBytes) +
                " bytes not stored: the disk could not keep up";
      }
      if (stats.streamFileFailed) line += "; the stream file could not be written";
      Log("接收", line);
      return;
    }
    case State::kDone:
      return;
  }
}

void ZRHeadlessPlayer::Stop() {
  // The receiver stops first, before the lock is taken; the state becomes kDone even when no BYE
  // was due, so later ticks do nothing.
  receiver_.StopReceiving();
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  if (SessionAlive()) {
    core_->CloseSession(session_);
    Log("停止视频", "BYE sent");
  }
  session_ = nullptr;
  state_ = State::kDone;
}
