// Shared pieces of the session, control and alarm tests: a core whose
// agents the test adds itself, a callback that also records failed
// sessions, sipp on loopback with its message log, and log readers.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <memory>

#include "ZRGB28181Base.h"
#include "core_test_support.h"

inline constexpr const char* kCamera = "34020000001320000001";
inline constexpr const char* kChannel =
    "34020000001310000001";  // a channel in the camera's catalog
inline constexpr const char* kDecoder = "34020000001140000001";

// A core whose agents the test adds itself, as registration would.
class TestCore : public ZRGB28181Base {
 public:
  explicit TestCore(ZRClock* clock) : ZRGB28181Base(clock) {}
  ZRGB28181UserAgent* AddAgent(const std::string& id, int port,
                               std::vector<std::string> catalog = {}) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto* a = new ZRGB28181UserAgent;
    a->id = id;
    a->address = "127.0.0.1";
    a->port = port;
    a->registered = 1;
    for (const std::string& c : catalog) {
      auto* item = new ZRGB28181Catalog;
      item->DeviceID = c;
      a->catalog.push_back(item);
    }
    AddUserAgent(a);
    return a;
  }
};

// Records the failure reports beside the others.
class SessionCallback : public RecordingCallback {
 public:
  void OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void*) override {
    std::lock_guard<std::mutex> guard(mutex_);
    failures_.push_back({session, status, session->request.channelId});
  }
  void OnSessionReleased(ZRGB28181Base::SessionInfo* session, void*) override {
    std::lock_guard<std::mutex> guard(mutex_);
    released_.push_back(session);
  }
  std::vector<ZRGB28181Base::SessionInfo*> Released() {
    std::lock_guard<std::mutex> guard(mutex_);
    return released_;
  }
  struct Failure {
    ZRGB28181Base::SessionInfo* session;
    int status;
    std::string channelId;
  };
  std::vector<Failure> Failures() {
    std::lock_guard<std::mutex> guard(mutex_);
    return failures_;
  }

 private:
  std::mutex mutex_;
  std::vector<Failure> failures_;
  std::vector<ZRGB28181Base::SessionInfo*> released_;
};

inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The messages of a sipp message log that begin with the given first line
// start (e.g. "INVITE sip:"), each as logged.
inline std::vector<std::string> LoggedMessages(const std::string& log, const std::string& start) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = log.find(start, at)) != std::string::npos) {
    if (at > 0 && log[at - 1] != '\n') {
      ++at;
      continue;
    }
    size_t end = log.find("\n----", at);
    out.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at += start.size();
  }
  return out;
}

// The value of a header in one logged message ("" when absent).
inline std::string HeaderValue(const std::string& message, const std::string& name) {
  size_t at = message.find("\n" + name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  size_t end = message.find_first_of("\r\n", at);
  return message.substr(at, end - at);
}

// A device on loopback that the test drives datagram by datagram: it never
// answers by itself (a device that does not answer at all), and the test
// can answer what it read (for what sipp cannot play, such as repeating a
// 200 after its ACK came).
class LoopbackDevice {
 public:
  int Port() const { return peer_.port(); }  // 0 when the socket could not be bound

  // The next datagram within timeoutMs; empty when none came. Send answers
  // its sender.
  std::string Receive(int timeoutMs) { return peer_.Receive(timeoutMs); }
  // The next datagram that begins with start (others are passed over);
  // empty when none came within timeoutMs.
  std::string Expect(const std::string& start, int timeoutMs = 5000) {
    return peer_.Receive(timeoutMs, [&start](const std::string& d) {
      return !d.empty() && d.compare(0, start.size(), start) == 0;
    });
  }
  // Reads until done() or timeoutMs; how many datagrams began with start.
  int Count(const std::string& start, const std::function<bool()>& done, int timeoutMs) {
    int n = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::string d = Receive(100);
      if (!d.empty() && d.compare(0, start.size(), start) == 0) ++n;
    }
    return n;
  }
  void Send(const std::string& text) { peer_.Reply(text); }

 private:
  zrtest::UdpPeer peer_;
};

// An answer to a request with the status line "SIP/2.0 <status>", the tag
// "dev" added to To when it has none, further header lines (each ending in
// CR LF) and a body; an SDP body brings our Contact and its content type.
inline std::string AnswerFor(const std::string& request, const std::string& status,
                             const std::string& headers = std::string(),
                             const std::string& contact = std::string(),
                             const std::string& sdp = std::string()) {
  std::string to = HeaderValue(request, "To");
  if (to.find(";tag=") == std::string::npos) to += ";tag=dev";
  std::string answer = "SIP/2.0 " + status + "\r\nVia: " + HeaderValue(request, "Via") +
                       "\r\nFrom: " + HeaderValue(request, "From") + "\r\nTo: " + to +
                       "\r\nCall-ID: " + HeaderValue(request, "Call-ID") +
                       "\r\nCSeq: " + HeaderValue(request, "CSeq") + "\r\n" + headers;
  if (!sdp.empty()) {
    answer += "Contact: <" + contact + ">\r\nContent-Type: application/sdp\r\n";
  }
  return answer + "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

class SessionFixture : public ::testing::Test {
 protected:
  static constexpr const char* kServerId = "34020000002000000001";

  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path();
    port_ = FreeUdpPort();
    local_ = {"34020000", kServerId, "127.0.0.1", port_, "12345678", 0, 0};
    core_ = std::make_unique<TestCore>(&clock_);
    const ServerConfig* lines[2] = {&local_, nullptr};
    core_->Start(lines, &callback_, nullptr);
    ASSERT_EQ(core_->ListeningPort(), port_);
    // The upper platform of the sipp scenarios (their From), on loopback.
    core_->SetUpperPlatform({"34010000", "34010000002000000001", "127.0.0.1", 0, "", 0, 0});
  }
  void TearDown() override {
    if (core_) core_->Stop();
    core_.reset();
  }

  // sipp with a scenario of tests/sipp on sippPort, talking to the core;
  // its messages go to <dir>/<name>.log.
  std::unique_ptr<Sipp> StartSipp(const std::string& scenario, int sippPort,
                                  const std::string& service, const std::string& name,
                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-sf",
                                     std::string(ZR_SIPP_DIR) + "/" + scenario,
                                     "-i",
                                     "127.0.0.1",
                                     "-mi",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(sippPort),
                                     "-mp",
                                     std::to_string(FreeUdpPort()),
                                     "-s",
                                     service,
                                     "-m",
                                     "1",
                                     "-nostdin",
                                     "-timeout",
                                     "30s",
                                     "-timeout_error",
                                     "-trace_msg",
                                     "-message_file",
                                     dir_ + "/" + name + ".log"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sipp = std::make_unique<Sipp>(args);
    // Give sipp time to bind before anything is sent to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sipp;
  }
  std::string Log(const std::string& name) { return ReadFile(dir_ + "/" + name + ".log"); }

  // A real-time request for a channel, to a receiver on loopback.
  static SessionRequest RealTimeRequest(const std::string& channel) {
    SessionRequest request;
    request.channelId = channel;
    request.receiverAddress = "127.0.0.1";
    request.receiverPort = 6000;
    return request;
  }
  // A device ID of the same type as id, told apart by round (1-9) in its
  // last digit, for cases that each want devices of their own.
  static std::string DeviceOfRound(const std::string& id, int round) {
    return id.substr(0, id.size() - 1) + static_cast<char>('0' + round % 10);
  }

  // A camera agent of its own at device (its ID told apart by round) and a
  // real-time session to it, once the device has read the INVITE; session
  // null or invite empty when that failed.
  struct Invited {
    std::string camera;
    ZRGB28181Base::SessionInfo* session = nullptr;
    std::string invite;
  };
  Invited InviteNewCamera(LoopbackDevice& device, int round) {
    Invited invited;
    invited.camera = DeviceOfRound(kCamera, round);
    if (device.Port() == 0) return invited;
    core_->AddAgent(invited.camera, device.Port());
    invited.session = core_->OpenSession(RealTimeRequest(invited.camera));
    if (invited.session) invited.invite = device.Expect("INVITE ");
    return invited;
  }
  // Exactly one session failure reported after the first `before` ones:
  // for this session and channel, with this status.
  void ExpectOneFailure(size_t before, const ZRGB28181Base::SessionInfo* session, int status,
                        const std::string& channel) {
    auto failures = callback_.Failures();
    ASSERT_EQ(failures.size(), before + 1);
    EXPECT_EQ(failures.back().session, session);
    EXPECT_EQ(failures.back().status, status);
    EXPECT_EQ(failures.back().channelId, channel);
  }

  size_t SessionCount() {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    return core_->Sessions().size();
  }
  ZRSessionLeg Leg(ZRGB28181Base::SessionInfo* s) {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    return core_->HasSession(s) ? s->legs[0] : ZRSessionLeg();
  }
  bool Established(ZRGB28181Base::SessionInfo* s) { return Leg(s).deviceDid > 0; }

  zrtest::TempDir temp_{"zr_session"};
  std::string dir_;
  int port_ = 0;
  ServerConfig local_;
  FakeClock clock_;
  SessionCallback callback_;
  std::unique_ptr<TestCore> core_;
};
