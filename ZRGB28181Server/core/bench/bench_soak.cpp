// Soak of the device side over loopback, with the core's clock compressed
// (one simulated minute per round): 10,000 devices register through the
// digest challenge from behind a "NAT" (Via and Contact name port 5999, the
// datagrams come from a pool of sockets), then for 30 minutes each online
// device sends one keepalive a minute; every minute 1,000 devices send from
// another socket (their mapping changed) and 100 more fall silent for five
// minutes (offline after three missed periods, online again with their next
// keepalive). Reports RSS after registering, at the end, and once the
// stack's answer cache (32 s of real time) has run out; checks that no agent
// is lost, that queries would reach each device at its last source port,
// and that offline and online are reported exactly once per change.
//
// The compressed minutes send a minute's 10,000 keepalives within about a
// second, so the stack's cache of answers (kept 32 s for retransmitted
// requests, at most 200,000) holds far more than at the real pace (about
// 5,000): RSS grows with it and the allocator keeps the pages afterwards.
// A heap profile (heaptrack) taken once that cache ran out shows only the
// agents and their index live.
//
// Run on demand: ZRGB28181Core_soak_bench [--benchmark_...]
// ZR_SOAK_DEVICES and ZR_SOAK_MINUTES change the size (10,000 and 30).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZRGB28181Callback.h"
#include "ZRGB28181Clock.h"
#include "ZRSipDigest.h"

namespace {

int EnvInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

const int kDevices = EnvInt("ZR_SOAK_DEVICES", 10000);
const int kMinutes = EnvInt("ZR_SOAK_MINUTES", 30);
const int kMovedPerMinute = kDevices / 10;    // 1,000 of 10,000
const int kSilentPerMinute = kDevices / 100;  // 100 of 10,000
constexpr int kSilentMinutes = 5;
constexpr int kSockets = 64;
constexpr int kSettleSeconds = 40;
constexpr size_t kWindow = 128;  // requests in flight
const std::string kServer = "34020000002000000001";
const std::string kRealm = "34020000";
const std::string kPassword = "12345678";

std::string DeviceId(int i) {
  char id[32];
  std::snprintf(id, sizeof id, "3402000000132%07d", i);
  return id;
}

long RssKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A clock that stands still but for the minutes the soak moves it on (the
// seconds the run really takes would blur the three-period boundary).
class SteppedClock : public ZRSystemClock {
 public:
  int64_t Now() override { return now_ + offset_.load(); }
  int64_t MonotonicSeconds() override { return monotonic_ + offset_.load(); }
  bool SetLocalTime(const ZRTimeFields&) override { return true; }
  void Advance(int64_t seconds) { offset_ += seconds; }

 private:
  const int64_t now_ = ZRSystemClock::Now();
  const int64_t monotonic_ = ZRSystemClock::MonotonicSeconds();
  std::atomic<int64_t> offset_{0};
};

// Counts the online-state reports per device.
class Counter : public ZRGB28181Callback {
 public:
  void OnServerRegister(ZRGB28181Base::RegistrationInfo*, int, int, void*) override {}
  void OnRegister(ZRGB28181UserAgent*, ZRGB28181UserAgent*, int unregister, void*) override {
    if (!unregister) ++registered;
  }
  void OnOnline(ZRGB28181UserAgent* agent, int online, void*) override {
    std::lock_guard<std::mutex> guard(mutex);
    (online ? onlines : offlines)[agent->id]++;
  }
  void OnKeepalive(ZRGB28181UserAgent*, const std::string&, const std::string&, const std::string&,
                   void*) override {}
  void OnAlarm(ZRGB28181UserAgent*, const std::string&, const std::string&, const std::string&,
               void*) override {}
  void OnCatalog(ZRGB28181UserAgent*, const std::string&, const std::string&, int, void*) override {
  }
  void OnDeviceInfo(ZRGB28181UserAgent*, const std::string&, const std::string&, int,
                    void*) override {}
  void OnDeviceStatus(ZRGB28181UserAgent*, const std::string&, const std::string&, int,
                      void*) override {}
  void OnRecordInfo(ZRGB28181UserAgent*, const std::string&, const std::string&, int,
                    void*) override {}
  void OnDeviceControl(ZRGB28181UserAgent*, const std::string&, const std::string&,
                       ZRGB28181Base::CMD*, void*) override {}
  void OnMediaNotify(ZRGB28181Base::SessionInfo*, void*) override {}

  std::atomic<int> registered{0};
  std::mutex mutex;
  std::unordered_map<std::string, int> onlines, offlines;
};

// The "NAT": a pool of loopback sockets the devices' datagrams leave from.
class Pool {
 public:
  explicit Pool(int serverPort) : serverPort_(serverPort) {
    for (int i = 0; i < kSockets; ++i) {
      int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      int size = 4 << 20;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      fds_.push_back(fd);
      ports_.push_back(ntohs(a.sin_port));
    }
  }
  ~Pool() {
    for (int fd : fds_) close(fd);
  }
  int Port(int socket) const { return ports_[socket]; }
  void Send(int socket, const std::string& m) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(serverPort_));
    sendto(fds_[socket], m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // The next answer on any socket (requests the server sends are skipped);
  // "" after timeoutMs.
  std::string NextAnswer(int timeoutMs) {
    std::vector<pollfd> p;
    for (int fd : fds_) p.push_back({fd, POLLIN, 0});
    char buf[65536];
    for (;;) {
      if (poll(p.data(), p.size(), timeoutMs) <= 0) return {};
      for (const pollfd& q : p) {
        if (!(q.revents & POLLIN)) continue;
        ssize_t n = recv(q.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) continue;
        std::string m(buf, static_cast<size_t>(n));
        if (m.rfind("SIP/2.0 ", 0) == 0) return m;
      }
    }
  }

 private:
  int serverPort_;
  std::vector<int> fds_;
  std::vector<int> ports_;
};

std::string Header(const std::string& m, const char* name) {
  std::string key = std::string("\r\n") + name + ":";
  size_t at = m.find(key);
  if (at == std::string::npos) return {};
  size_t end = m.find("\r\n", at + 2);
  return m.substr(at + key.size(), end - at - key.size());
}

// Requests of device d; the Via and Contact name the inside port 5999.
std::string Register(int d, int cseq, const std::string& authorization) {
  const std::string id = DeviceId(d);
  return "REGISTER sip:" + kServer + "@" + kRealm +
         " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;rport;branch=z9hG4bKr" + std::to_string(d) +
         "c" + std::to_string(cseq) + "\r\nFrom: <sip:" + id + "@" + kRealm + ">;tag=" + id +
         "\r\nTo: <sip:" + id + "@" + kRealm + ">\r\nCall-ID: reg" + id +
         "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nContact: <sip:" + id +
         "@127.0.0.1:5999>\r\nMax-Forwards: 70\r\nExpires: 3600\r\n" + authorization +
         "Content-Length: 0\r\n\r\n";
}

std::string Keepalive(int d, int n) {
  const std::string id = DeviceId(d);
  const std::string body =
      "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>" +
      std::to_string(n) + "</SN>\r\n<DeviceID>" + id +
      "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n";
  return "MESSAGE sip:" + kServer + "@" + kRealm +
         " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5999;rport;branch=z9hG4bKk" + std::to_string(d) +
         "n" + std::to_string(n) + "\r\nFrom: <sip:" + id + "@" + kRealm + ">;tag=k" +
         std::to_string(n) + "\r\nTo: <sip:" + kServer + "@" + kRealm + ">\r\nCall-ID: ka" + id +
         "n" + std::to_string(n) +
         "\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\n"
         "Content-Type: Application/MANSCDP+xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends each (socket, request) with at most kWindow unanswered; the answers
// in order of arrival, or fewer when some did not come within 5 s.
std::vector<std::string> Exchange(Pool& pool,
                                  const std::vector<std::pair<int, std::string>>& requests) {
  std::vector<std::string> answers;
  size_t sent = 0;
  while (answers.size() < requests.size()) {
    while (sent < requests.size() && sent - answers.size() < kWindow) {
      pool.Send(requests[sent].first, requests[sent].second);
      ++sent;
    }
    std::string a = pool.NextAnswer(5000);
    if (a.empty()) break;
    answers.push_back(std::move(a));
  }
  return answers;
}

void BM_SoakDevicesBehindNat(benchmark::State& state) {
  for (auto _ : state) {
    SteppedClock clock;
    Counter counter;
    int serverPort = 0;
    {
      Pool probe(0);
      serverPort = probe.Port(0);
    }
    ServerConfig local{kRealm, kServer, "127.0.0.1", serverPort, kPassword, 0, 0};
    const ServerConfig* lines[2] = {&local, nullptr};
    ZRGB28181Base* core = ZRGB28181Base::Create(lines, &counter, nullptr, &clock);
    if (!core || !core->ListeningPort()) {
      state.SkipWithError("the core does not listen");
      delete core;
      return;
    }
    Pool pool(serverPort);
    std::vector<int> socketOf(kDevices);
    for (int d = 0; d < kDevices; ++d) socketOf[d] = d % kSockets;

    // Registration: challenge, then the digest over its nonce.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<int, std::string>> requests;
    for (int d = 0; d < kDevices; ++d) requests.push_back({socketOf[d], Register(d, 1, "")});
    std::vector<std::string> challenges = Exchange(pool, requests);
    requests.clear();
    const std::string uri = "sip:" + kServer + "@" + kRealm;
    for (const std::string& c : challenges) {
      const std::string from = Header(c, "From");
      const int d = std::atoi(from.substr(from.find("sip:") + 4 + 13, 7).c_str());
      const std::string www = Header(c, "WWW-Authenticate");
      const size_t n = www.find("nonce=\"") + 7;
      const std::string nonce = www.substr(n, www.find('"', n) - n);
      const std::string response =
          ZRSipDigestResponse(ZRSipMd5Hex(DeviceId(d) + ":" + kRealm + ":" + kPassword), nonce, "",
                              "", "", "REGISTER", uri);
      requests.push_back(
          {socketOf[d], Register(d, 2,
                                 "Authorization: Digest username=\"" + DeviceId(d) + "\",realm=\"" +
                                     kRealm + "\",nonce=\"" + nonce + "\",uri=\"" + uri +
                                     "\",response=\"" + response + "\",algorithm=MD5\r\n")});
    }
    Exchange(pool, requests);
    for (int i = 0; i < 500 && counter.registered < kDevices; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double registerSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (counter.registered != kDevices) {
      state.SkipWithError("not every device registered");
      core->Stop();
      delete core;
      return;
    }
    // The bench's own texts are not the server's memory.
    challenges = std::vector<std::string>();
    requests = std::vector<std::pair<int, std::string>>();
    const long rssStart = RssKiB();

    // The minutes: silent devices by the minute they fell silent.
    std::vector<int> silentUntil(kDevices, -1);
    int silenced = 0, moved = 0, lostKeepalives = 0, next = 0, seq = 0;
    int expectedOffline = 0, expectedOnline = 0;
    for (int minute = 1; minute <= kMinutes; ++minute) {
      clock.Advance(60);
      // Let the event thread look at the new time before anyone speaks.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < kMovedPerMinute; ++i) {
        const int d = (next++ * 7919) % kDevices;
        socketOf[d] = (socketOf[d] + 1 + i % (kSockets - 1)) % kSockets;
        ++moved;
      }
      for (int i = 0; i < kSilentPerMinute; ++i) {
        const int d = (minute * 104729 + i * 31) % kDevices;
        // Not while silent, nor in the minute it speaks again.
        if (silentUntil[d] >= minute - 1) continue;
        silentUntil[d] = minute + kSilentMinutes - 1;
        ++silenced;
        // Last heard in minute - 1: more than three periods have passed in
        // minute + 3; heard again in minute + kSilentMinutes.
        expectedOffline += minute + 3 <= kMinutes;
        expectedOnline += minute + kSilentMinutes <= kMinutes;
      }
      requests.clear();
      for (int d = 0; d < kDevices; ++d) {
        if (silentUntil[d] >= minute) continue;
        requests.push_back({socketOf[d], Keepalive(d, ++seq)});
      }
      lostKeepalives += static_cast<int>(requests.size() - Exchange(pool, requests).size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    requests = std::vector<std::pair<int, std::string>>();
    const long rssEnd = RssKiB();
    const double soakSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
        registerSeconds;
    // The stack keeps the answer to each request for 32 s of real time (RFC
    // 3261 Timer J, for retransmissions), which the compressed minutes
    // outrun, and drops old ones when it answers the next request: wait them
    // out, have one device speak, hand freed memory back, and look again.
    std::this_thread::sleep_for(std::chrono::seconds(kSettleSeconds));
    Exchange(pool, {{socketOf[0], Keepalive(0, ++seq)}});
    malloc_trim(0);
    const long rssSettled = RssKiB();

    // Checks: every agent there, at the port its last datagram came from;
    // offline and online once per silence that ended (a silence still
    // running at the end may have gone offline without coming back).
    int lost = 0, wrongPort = 0, onlineNow = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(core->Lock());
      lost = kDevices - static_cast<int>(core->UserAgents().size());
      for (int d = 0; d < kDevices; ++d) {
        ZRGB28181UserAgent* a = core->FindOwnAgent(DeviceId(d));
        if (!a) continue;
        if (a->port != pool.Port(socketOf[d]) && silentUntil[d] < kMinutes) ++wrongPort;
        onlineNow += a->registered;
      }
    }
    // Per device, reports alternate: offline, online, offline...
    int offlineReports = 0, onlineReports = 0, outOfTurn = 0;
    {
      std::lock_guard<std::mutex> guard(counter.mutex);
      for (const auto& [id, n] : counter.offlines) {
        offlineReports += n;
        const auto back = counter.onlines.find(id);
        const int ons = back == counter.onlines.end() ? 0 : back->second;
        outOfTurn += n != ons && n != ons + 1;
      }
      for (const auto& [id, n] : counter.onlines) {
        onlineReports += n;
        outOfTurn += counter.offlines.find(id) == counter.offlines.end();
      }
    }
    state.counters["devices"] = kDevices;
    state.counters["minutes"] = kMinutes;
    state.counters["register_s"] = registerSeconds;
    state.counters["soak_s"] = soakSeconds;
    state.counters["rss_start_KiB"] = static_cast<double>(rssStart);
    state.counters["rss_end_KiB"] = static_cast<double>(rssEnd);
    state.counters["rss_settled_KiB"] = static_cast<double>(rssSettled);
    state.counters["moved"] = moved;
    state.counters["silences"] = silenced;
    state.counters["offline_reports"] = offlineReports;
    state.counters["offline_expected"] = expectedOffline;
    state.counters["online_reports"] = onlineReports;
    state.counters["online_expected"] = expectedOnline;
    state.counters["online_now"] = onlineNow;
    state.counters["agents_lost"] = lost;
    state.counters["wrong_port"] = wrongPort;
    state.counters["unanswered_keepalives"] = lostKeepalives;
    state.counters["out_of_turn"] = outOfTurn;
    for (const auto& [name, value] : state.counters) {
      std::fprintf(stderr, "%s=%.0f\n", name.c_str(), static_cast<double>(value));
    }
    if (lost || wrongPort || outOfTurn || offlineReports != expectedOffline ||
        onlineReports != expectedOnline) {
      state.SkipWithError("agents lost, stale ports or online reports not once per change");
    }
    core->Stop();
    delete core;
  }
}
BENCHMARK(BM_SoakDevicesBehindNat)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
