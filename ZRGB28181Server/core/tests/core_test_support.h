// Shared pieces of the core's end-to-end tests: a clock that never touches
// the machine's, a callback that records what it is told, free loopback
// ports, a sipp runner and a core fixture (the process, UDP peer and
// temporary folder helpers are testing/include's).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZRGB28181Callback.h"
#include "ZRGB28181Clock.h"
#include "ZRTestPorts.h"
#include "ZRTestProcess.h"
#include "ZRTestTempDir.h"
#include "ZRTestUdpPeer.h"

extern char** environ;

// A clock that stands still at the time it was made until the test moves
// it; setting the time is only recorded. (The local time text of the Date
// header stays the real one.)
class FakeClock : public ZRSystemClock {
 public:
  int64_t Now() override { return now_ + offset_.load(); }
  int64_t MonotonicSeconds() override { return monotonic_ + offset_.load(); }
  bool SetLocalTime(const ZRTimeFields& t) override {
    std::lock_guard<std::mutex> guard(mutex_);
    set_.push_back(t);
    return true;
  }
  void Advance(int64_t seconds) { offset_ += seconds; }
  std::vector<ZRTimeFields> SetTimes() {
    std::lock_guard<std::mutex> guard(mutex_);
    return set_;
  }

 private:
  const int64_t now_ = ZRSystemClock::Now();
  const int64_t monotonic_ = ZRSystemClock::MonotonicSeconds();
  std::atomic<int64_t> offset_{0};
  std::mutex mutex_;
  std::vector<ZRTimeFields> set_;
};

struct RecordedEvent {
  std::string what;  // "register", "unregister", "keepalive", "server-register", ...
  std::string deviceId;
  std::string body;
  std::string extra;  // Status text; flags of OnServerRegister
};

class RecordingCallback : public ZRGB28181Callback {
 public:
  virtual ~RecordingCallback() = default;
  void OnServerRegister(ZRGB28181Base::RegistrationInfo* r, int unregister, int success,
                        void*) override {
    Add({"server-register", r ? r->config.id : std::string(), "",
         std::to_string(unregister) + "," + std::to_string(success)});
  }
  void OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent*, int unregister, void*) override {
    Add({unregister ? "unregister" : "register", agent->id, "", ""});
  }
  void OnOnline(ZRGB28181UserAgent* agent, int online, void*) override {
    Add({online ? "online" : "offline", agent->id, "", ""});
  }
  void OnKeepalive(ZRGB28181UserAgent*, const std::string& id, const std::string& body,
                   const std::string& status, void*) override {
    Add({"keepalive", id, body, status});
  }
  void OnAlarm(ZRGB28181UserAgent*, const std::string& id, const std::string& body,
               const std::string&, void*) override {
    Add({"alarm", id, body, ""});
  }
  void OnCatalog(ZRGB28181UserAgent*, const std::string& id, const std::string& body, int,
                 void*) override {
    Add({"catalog", id, body, ""});
  }
  void OnDeviceInfo(ZRGB28181UserAgent*, const std::string& id, const std::string& body, int,
                    void*) override {
    Add({"deviceinfo", id, body, ""});
  }
  void OnDeviceStatus(ZRGB28181UserAgent*, const std::string& id, const std::string& body, int,
                      void*) override {
    Add({"devicestatus", id, body, ""});
  }
  void OnRecordInfo(ZRGB28181UserAgent*, const std::string& id, const std::string& body, int,
                    void*) override {
    Add({"recordinfo", id, body, ""});
  }
  void OnDeviceControl(ZRGB28181UserAgent*, const std::string& id, const std::string& body,
                       ZRGB28181Base::CMD*, void*) override {
    Add({"devicecontrol", id, body, ""});
  }
  void OnMediaNotify(ZRGB28181Base::SessionInfo*, void*) override {
    Add({"medianotify", "", "", ""});
  }
  void OnRequestRefused(const std::string& from, const std::string& what, int status,
                        void*) override {
    Add({"refused", from, what, std::to_string(status)});
  }

  std::vector<RecordedEvent> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  size_t Count(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e.what == what;
    return n;
  }
  // Waits until `what` was reported at least n times; false after timeoutMs.
  bool WaitFor(const std::string& what, size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
      size_t count = 0;
      for (const auto& e : events_) count += e.what == what;
      return count >= n;
    });
  }

 private:
  void Add(RecordedEvent e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// A UDP port on 127.0.0.1 that is free right now, with the next three.
inline int FreeUdpPort() { return zrtest::FreeLoopbackPortBlock(); }

// sipp with the arguments, in the background, on loopback only; output
// discarded, killed when it goes (zrtest::Process).
class Sipp : public zrtest::Process {
 public:
  explicit Sipp(std::vector<std::string> args) : zrtest::Process(WithProgram(std::move(args))) {}
  // The exit code (0: every call passed), or -1 when it did not end in time.
  int Wait(int timeoutMs = 30000) { return zrtest::Process::Wait(timeoutMs); }

 private:
  static std::vector<std::string> WithProgram(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/sipp");
    return args;
  }
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A core on 127.0.0.1 at a free port, with a recording callback and a fake
// clock, and the pieces to point sipp at it.
class CoreFixture : public ::testing::Test {
 protected:
  static constexpr const char* kServerId = "34020000002000000001";
  static constexpr const char* kRealm = "34020000";
  static constexpr const char* kPassword = "12345678";

  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    port_ = FreeUdpPort();
    local_ = {kRealm, kServerId, "127.0.0.1", port_, kPassword, 0, 0};
    const ServerConfig* lines[2] = {&local_, nullptr};
    core_ = ZRGB28181Base::Create(lines, &callback_, nullptr, &clock_);
    ASSERT_NE(core_, nullptr);
    ASSERT_EQ(core_->ListeningPort(), port_);
  }
  void TearDown() override {
    if (core_) {
      core_->Stop();
      delete core_;
    }
  }

  // Device IDs 3402000000132000000N for n devices, and the injection file
  // sipp reads them from (device ID; server ID; realm; password). The digest
  // user and password are sipp's -au and -ap: the server checks the digest
  // against its password whatever the user name.
  static std::string DeviceId(int i) {
    char id[32];
    std::snprintf(id, sizeof id, "3402000000132%07d", i);
    return id;
  }
  std::string Devices(int n, int first = 1) {
    std::string path = dir_ + "/devices" + std::to_string(first) + "_" + std::to_string(n) + ".csv";
    std::ofstream out(path);
    out << "SEQUENTIAL\n";
    for (int i = first; i < first + n; ++i) {
      out << DeviceId(i) << ";" << kServerId << ";" << kRealm << ";" << kPassword << ";\n";
    }
    return path;
  }
  static std::string Scenario(const std::string& name) {
    return std::string(ZR_SIPP_DIR) + "/" + name;
  }
  // Runs `calls` calls of a device scenario against the core, one at a time,
  // from sippPort; returns sipp's exit code (0 when every call passed).
  int RunDevices(const std::string& scenario, const std::string& csv, int calls, int sippPort = 0,
                 const std::string& password = kPassword) {
    if (!sippPort) sippPort = FreeUdpPort();
    Sipp sipp({"-sf",
               Scenario(scenario),
               "-inf",
               csv,
               "127.0.0.1:" + std::to_string(port_),
               "-i",
               "127.0.0.1",
               "-mi",
               "127.0.0.1",
               "-p",
               std::to_string(sippPort),
               "-mp",
               std::to_string(FreeUdpPort()),
               "-cp",
               std::to_string(FreeUdpPort()),
               "-m",
               std::to_string(calls),
               "-l",
               "1",
               "-r",
               "100",
               "-nostdin",
               "-timeout",
               "30s",
               "-timeout_error",
               "-recv_timeout",
               "5000",
               "-au",
               DeviceId(1),
               "-ap",
               password});
    return sipp.Wait(40000);
  }

  zrtest::TempDir temp_{"zr_core"};
  std::string dir_;
  int port_ = 0;
  ServerConfig local_;
  FakeClock clock_;
  RecordingCallback callback_;
  ZRGB28181Base* core_ = nullptr;
};
