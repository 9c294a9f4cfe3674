// ZRSimulator — GB/T 28181 devices on one machine. Each device has its own
// ID and UDP port; one thread runs the signalling of all of them (epoll over
// their sockets and a 20 ms tick for the timers), one more paces the media.
//
// Per device: REGISTER through the digest challenge, refreshed at 3/4 of the
// granted lifetime; keepalives; answers to Catalog (in parts), DeviceInfo,
// DeviceStatus, RecordInfo (a synthetic record list) and DeviceControl (PTZ
// logged, TeleBoot re-registers, the others answered OK); alarms on demand
// or on a schedule; INVITE for real-time, playback and download answered and
// streamed after the ACK; MANSRTSP PLAY/PAUSE/Scale/Range in INFO;
// MediaStatus at the end of a playback or download; BYE stops the stream.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZRSimConfig.h"

// Timing figures in milliseconds.
struct ZRSimFigures {
  std::vector<double> registerMs;   // first REGISTER of a round to its 200
  std::vector<double> catalogMs;    // registration's 200 to the 200 of the last catalog part
  std::vector<double> keepaliveMs;  // keepalive sent to its 200
  int registered = 0;               // devices registered now
  int registrationFailures = 0;
  int keepaliveFailures = 0;
  int catalogsAnswered = 0;
  int sessions = 0;  // streams opened so far
};

class ZRSimulator {
 public:
  // Events go to `log` one line each (unless options.quiet); null: nowhere.
  ZRSimulator(const ZRSimOptions& options, FILE* log);
  ~ZRSimulator();
  ZRSimulator(const ZRSimulator&) = delete;
  ZRSimulator& operator=(const ZRSimulator&) = delete;

  // Binds every device's port and the media socket, starts encoding the
  // clip (in the background) and the threads. False with *error when a port
  // cannot be bound.
  bool Start(std::string* error);
  // Unregisters every registered device (each through the challenge), sends
  // BYE for open sessions, waits at most timeoutMs for the answers, then
  // ends the threads. Safe to call twice.
  void Stop(int timeoutMs = 3000);

  // Thread-safe requests, carried out by the signalling thread.
  void RaiseAlarm(const std::string& id);  // a device or channel ID; empty: every device

  const std::vector<ZRSimDevicePlan>& Devices() const { return plans_; }
  ZRSimFigures Figures();
  std::string FiguresText();
  int MediaPort() const { return mediaPort_; }
  // True once the clip is encoded (or failed: then INVITEs get 488).
  bool MediaReady() const { return clipState_.load() != 0; }

  // One datagram for device `index`, as the signalling thread handles it.
  // Without Start nothing is sent; used by the fuzzer.
  void HandleDatagram(size_t index, const char* data, size_t size, const sockaddr_in& from);

  struct Device;

 private:
  struct Command;
  void Loop();
  void Tick(int64_t nowMs);
  void RunCommands(int64_t nowMs);
  void Log(const char* type, const std::string& id, const std::string& info);

  // Signalling of one device (signalling thread only).
  void StartRegister(Device& d, int64_t nowMs, int expires);
  void SendRegister(Device& d, int64_t nowMs, const std::string& authorization);
  void SendManscdp(Device& d, int64_t nowMs, const std::string& bodyUtf8, int kind, bool last);
  void SendTracked(Device& d, int64_t nowMs, int kind, const std::string& branch, std::string text,
                   const sockaddr_in& to, bool last = false);
  void SendText(Device& d, const std::string& text, const sockaddr_in& to);
  void OnRequest(Device& d, void* message, const sockaddr_in& from, int64_t nowMs);
  void OnResponse(Device& d, void* message, int64_t nowMs);
  void OnManscdp(Device& d, const std::string& body, int64_t nowMs);
  void OnInvite(Device& d, void* message, const sockaddr_in& from, int64_t nowMs);
  void OnRegisterAnswer(Device& d, void* message, int status, int64_t nowMs);
  void RegistrationFailed(Device& d, int64_t nowMs, const std::string& why);
  void EndDialog(Device& d, size_t dialog, bool sendBye);
  void RaiseAlarmOn(Device& d, const std::string& id, int64_t nowMs);
  void OnStreamFinished(int streamId, int64_t nowMs);

  ZRSimOptions options_;
  FILE* log_;
  std::mutex logMutex_;
  std::vector<ZRSimDevicePlan> plans_;
  std::vector<std::unique_ptr<Device>> devices_;
  sockaddr_in server_{};
  int epoll_ = -1;
  int wakeFd_ = -1;
  int mediaFd_ = -1;
  int mediaPort_ = 0;
  std::unique_ptr<class ZRSimStreamer> streamer_;
  std::thread loop_;
  std::thread encoder_;
  std::atomic<int> clipState_{0};  // 0 encoding, 1 ready, -1 failed
  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool stopped_ = false;
  std::mutex commandMutex_;
  std::vector<std::unique_ptr<Command>> commands_;
  std::mutex figuresMutex_;
  ZRSimFigures figures_;
  int sessions_ = 0;
  int64_t startMs_ = 0;
  int64_t nextStatsMs_ = 0;
  bool shuttingDown_ = false;
  int64_t shutdownDeadlineMs_ = 0;
};
