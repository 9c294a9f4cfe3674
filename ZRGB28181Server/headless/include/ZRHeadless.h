// The server without its console: settings, the core, one line on stdout
// per report, and an orderly end on SIGINT or SIGTERM.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ZRGB28181Callback.h"
#include "ZRGB28181Clock.h"

class ZRHeadlessPlayer;

// The body on one line: every run of blanks that holds a line break goes,
// between '>' and '<', and becomes one space elsewhere.
std::string ZRFoldXml(std::string_view body);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d<TAB>type<TAB>device ID<TAB>information".
std::string ZRFormatLogLine(const ZRTimeFields& t, std::string_view type, std::string_view deviceId,
                            std::string_view info);

// The address of the first interface that is up, not loopback and has an
// IPv4 address, dotted; empty when there is none. (The host name's first
// address is 127.0.1.1 on Debian: no device elsewhere could reach it.)
std::string ZRFirstHostIPv4();

// Writes one log line per report, with the console's type texts. Reports
// come on the core's event thread under the server lock, so a line is only
// queued there; a writer thread of its own writes it out. A stdout that
// does not drain (a stopped pipe reader) thus never holds up signalling:
// once kMaxQueuedLines wait, further lines are dropped and counted, and the
// count is written when there is room again.
class ZRHeadlessReporter : public ZRGB28181Callback {
 public:
  static constexpr size_t kMaxQueuedLines = 10000;

  ZRHeadlessReporter(FILE* out, ZRClock* clock, std::string upperId);
  // Writes what is queued, then ends the writer thread.
  virtual ~ZRHeadlessReporter();
  ZRHeadlessReporter(const ZRHeadlessReporter&) = delete;
  ZRHeadlessReporter& operator=(const ZRHeadlessReporter&) = delete;

  void OnServerRegister(ZRGB28181Base::RegistrationInfo* registration, int unregister, int success,
                        void* user) override;
  void OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent* agent2, int unregister,
                  void* user) override;
  void OnOnline(ZRGB28181UserAgent* agent, int online, void* user) override;
  void OnKeepalive(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                   const std::string& status, void* user) override;
  void OnAlarm(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
               const std::string& alarmDeviceId, void* user) override;
  void OnCatalog(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                 int complete, void* user) override;
  void OnDeviceInfo(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                    int complete, void* user) override;
  void OnDeviceStatus(ZRGB28181UserAgent* agent, const std::string& deviceId,
                      const std::string& body, int complete, void* user) override;
  void OnRecordInfo(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                    int complete, void* user) override;
  void OnDeviceControl(ZRGB28181UserAgent* agent, const std::string& deviceId,
                       const std::string& body, ZRGB28181Base::CMD* command, void* user) override;
  void OnMediaNotify(ZRGB28181Base::SessionInfo* session, void* user) override;
  void OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void* user) override;
  void OnSessionReleased(ZRGB28181Base::SessionInfo* session, void* user) override;
  void OnRequestRefused(const std::string& from, const std::string& what, int status,
                        void* user) override;

  // Lines dropped so far because the queue was full.
  uint64_t DroppedLines();
  // Waits until every queued line was written (at most timeoutMs).
  bool Flush(int timeoutMs);

  // The --play player that hears of agents and failed sessions (may be null).
  void SetPlayer(ZRHeadlessPlayer* player) { player_ = player; }

  // The core to query: like the console, every registration is followed by
  // Catalog, DeviceInfo and DeviceStatus queries to the device.
  void SetCore(ZRGB28181Base* core) { core_ = core; }

  // Waits until an unregistration from the upper platform was answered
  // (or failed), at most timeoutMs.
  bool WaitServerUnregistered(int timeoutMs);

 private:
  void Log(std::string_view type, std::string_view deviceId, std::string_view info);
  void WriterLoop();

  FILE* out_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::string> lines_;
  bool writing_ = false;       // the writer holds a line it is writing
  bool stopWriter_ = false;
  uint64_t dropped_ = 0;          // lines dropped since start
  uint64_t droppedReported_ = 0;  // of which a line has told
  std::thread writer_;
  ZRClock* clock_;
  std::string upperId_;
  std::mutex mutex_;
  std::condition_variable unregistered_;
  bool unregisterDone_ = false;
  ZRHeadlessPlayer* player_ = nullptr;
  std::atomic<ZRGB28181Base*> core_{nullptr};
};

struct ZRHeadlessOptions {
  std::string configPath;      // empty: config.ini beside the program
  bool registerUpper = false;  // register with the upper platform at start
  std::string playChannel;     // play this channel in real time once it shows up
};

// Runs until SIGINT or SIGTERM; returns the process exit code.
int ZRRunHeadless(const ZRHeadlessOptions& options);
