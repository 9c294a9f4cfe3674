// The simulated devices' signalling (RFC 3261 over UDP, GB/T 28181
// profile) on libosip2's parser, and their media through ZRSimStreamer.
#include "ZRSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <osipparser2/osip_parser.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>

#include "ZRSimMedia.h"
#include "ZRSimProtocol.h"
#include "ZRSipDigest.h"

namespace {

// RFC 3261 17.1.2.2: retransmit at T1 doubling to T2 until 64*T1.
constexpr int64_t kT1Ms = 500;
// Retransmission intervals double from kT1Ms and stop growing at this cap. A request first sent at
// 0 is re-sent at 0.5, 1.5, 3.5 and 7.5 s, then every 4 s.
constexpr int64_t kT2Ms = 4000;
// This is 64 × 500 = 32000 ms from the first send. After that a pending request is dropped as
// unanswered, and a 200 to an INVITE that was never acknowledged ends its dialog.
constexpr int64_t kTimeoutMs = 64 * kT1Ms;
constexpr int64_t kRetryRegisterMs = 10000;  // after a failed registration
constexpr int64_t kRebootMs = 2000;          // TeleBoot: offline this long
constexpr int kKeepaliveMissesOffline = 3;   // GB/T 28181 9.6: three missed -> offline
// This is the epoll_wait timeout and the minimum gap between Tick calls. Every timer in this file
// therefore fires up to about 20 ms late.
constexpr int64_t kTickMs = 20;
// Bounds Device::recent. A retransmission that arrives after 16 newer answers is handled as a new
// request.
constexpr size_t kRecentAnswers = 16;  // answers kept for retransmitted requests
constexpr size_t kMaxDialogs = 16;     // sessions per device; more get 486 Busy Here
// Once a device has this many entries in pending, SendTracked still sends new requests but no
// longer keeps them for retransmission.
constexpr size_t kMaxPending = 256;    // requests of ours awaiting an answer, per device

// The kind stored with each tracked request. OnResponse and Tick use it to pick what a final
// answer or a time-out does.
enum TxKind { kTxRegister, kTxKeepalive, kTxMessage, kTxCatalog, kTxAlarm, kTxInDialog };

// Reads the steady (monotonic) clock, so wall-clock changes never move the timers or latency
// figures that are computed from it.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each character comes from the low 4 bits of a 64-bit Mersenne Twister draw. The engine is
// thread_local, so each thread seeds its own engine. Used for tags, Via branches, Call-IDs and
// cnonces.
std::string RandomToken(size_t digits) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  std::string s(digits, '0');
  for (auto& c : s) c = kHex[rng() & 15];
  return s;
}

// Takes a string that libosip2 allocated, copies it into a std::string and frees it with
// osip_free. A null pointer gives an empty string.
std::string Str(char* owned) {
  std::string s = owned ? owned : "";
  osip_free(owned);
  return s;
}

// Returns the value of the named parameter. A parameter that is absent and one present without a
// value both give an empty string.
std::string ParamOf(osip_list_t* params, const char* name) {
  osip_generic_param_t* p = nullptr;
  if (osip_generic_param_get_byname(params, const_cast<char*>(name), &p) == 0 && p && p->gvalue)
    return p->gvalue;
  return {};
}

// The branch of the first Via. OnResponse matches answers to pending requests by this value, and
// it is part of the key used to spot retransmitted requests.
std::string TopBranch(osip_message_t* m) {
  osip_via_t* via = nullptr;
  if (osip_message_get_via(m, 0, &via) < 0 || !via) return {};
  return ParamOf(&via->via_params, "branch");
}

// Serialises the Call-ID through libosip2. Returns an empty string when the header is absent.
std::string CallIdOf(osip_message_t* m) {
  if (!m->call_id) return {};
  char* s = nullptr;
  osip_call_id_to_str(m->call_id, &s);
  return Str(s);
}

// Copies the first body using its stored length, so the body need not be NUL-terminated and may
// contain zero bytes.
std::string BodyOf(osip_message_t* m) {
  osip_body_t* b = nullptr;
  if (osip_message_get_body(m, 0, &b) < 0 || !b || !b->body) return {};
  return std::string(b->body, b->length);
}

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS.mmm". The milliseconds are the epoch milliseconds
// modulo 1000.
std::string FormatLocalNow() {
  const auto now = std::chrono::system_clock::now();
  const time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

// Turns the log timestamp into the 19-character "YYYY-MM-DDTHH:MM:SS" form. It puts 'T' in place
// of the space at index 10 and drops ".mmm".
std::string DeviceTimeText() {
  std::string t = FormatLocalNow();
  t[10] = 'T';
  return t.substr(0, 19);
}

// Renders an IPv4 socket address as "a.b.c.d:port" for logs and error messages.
std::string AddressText(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The port is written into *out before the checks, so *out is filled even when this returns false.
// It returns false for a port outside 1..65535 or for a host that inet_pton cannot read as dotted
// IPv4.
bool MakeAddress(const std::string& host, int port, sockaddr_in* out) {
  *out = sockaddr_in{};
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  return port > 0 && port < 65536 && inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1;
}

// Makes parser_init run once per process, even when several simulators are constructed.
std::once_flag g_parserInit;

}  // namespace

// A request from another thread to the loop thread. It is queued in commands_ under commandMutex_
// and run by RunCommands. For kShutdown, streamId carries the shutdown timeout in ms.
struct ZRSimulator::Command {
  enum { kAlarm, kShutdown, kStreamFinished } what;
  std::string id;
  int streamId = 0;
};

// One outgoing non-INVITE request awaiting a final answer. branch matches the answer. firstMs
// drives the 32 s time-out and the latency figures. nextMs and intervalMs schedule the re-sends.
struct ClientTx {
  int kind = kTxMessage;
  std::string branch;
  std::string text;
  sockaddr_in to{};
  int64_t firstMs = 0;
  int64_t nextMs = 0;
  int64_t intervalMs = kT1Ms;
  bool last = false;  // the last part of a catalog answer
};

// One session created by an INVITE we accepted. answer is re-sent until the ACK or deadlineMs.
// streamId is nonzero once the ACK opened a stream. type is 0 for real time, 1 for Playback and 2
// for Download. localCseq is incremented before each request we send in the dialog, so the first
// such request carries 2.
struct Dialog {
  std::string callId;
  std::string channelId;
  std::string localTag;
  std::string ourFrom;    // From of our in-dialog requests (the INVITE's To with our tag)
  std::string theirTo;    // To of our in-dialog requests (the INVITE's From)
  std::string remoteUri;  // the INVITE's Contact
  sockaddr_in peer{};     // where the INVITE came from
  std::string answer;     // our 200, re-sent until the ACK
  int64_t nextMs = 0, intervalMs = kT1Ms, deadlineMs = 0;
  bool confirmed = false;
  int streamId = 0;
  int type = 0;
  uint32_t localCseq = 1;
  ZRSimSdpOffer offer;
  std::string sentPath;
};

// Per-device state, changed only on the loop thread once Start has launched it. Registration goes
// kWaiting → kRegistering → kRegistered, and expires 0 leads through kUnregistering to kIdle. A
// nonzero registeredAtMs means the device is counted in figures_.registered.
struct ZRSimulator::Device {
  ZRSimDevicePlan plan;
  int fd = -1;
  enum Reg { kIdle, kRegistering, kRegistered, kUnregistering, kWaiting } reg = kIdle;
  std::string regCallId;
  std::string fromTag;
  uint32_t cseq = 0;
  int requestedExpires = 0;
  int challenges = 0;
  int64_t roundStartMs = 0;
  int64_t registeredAtMs = 0;
  int64_t firstRegisterAtMs = 0;  // staggered start
  int64_t refreshAtMs = 0;
  int64_t retryAtMs = 0;
  int64_t keepaliveAtMs = 0;
  int64_t alarmAtMs = 0;
  int64_t rebootAtMs = 0;  // > 0: register again then
  int keepaliveMisses = 0;
  bool catalogTimed = false;
  int sn = 0;
  std::vector<ClientTx> pending;
  std::deque<std::pair<std::string, std::string>> recent;  // request key -> our answer
  std::vector<Dialog> dialogs;
};

namespace {

// Header lines of an answer copied from its request (RFC 3261 8.2.6.2).
std::string AnswerText(osip_message_t* req, int status, const std::string& toTag,
                       const std::string& extra, const std::string& contentType,
                       const std::string& body) {
  // The status line uses libosip2's reason phrase for the code, or "Unknown" when it has none.
  std::string s = "SIP/2.0 " + std::to_string(status) + " ";
  const char* reason = osip_message_get_reason(status);
  s += reason ? reason : "Unknown";
  s += "\r\n";
  // Copies every Via of the request in order, so the answer retraces the request's path.
  for (int i = 0;; ++i) {
    osip_via_t* via = nullptr;
    if (osip_message_get_via(req, i, &via) < 0 || !via) break;
    char* v = nullptr;
    if (osip_via_to_str(via, &v) == 0) s += "Via: " + Str(v) + "\r\n";
  }
  char* t = nullptr;
  if (req->from && osip_from_to_str(req->from, &t) == 0) s += "From: " + Str(t) + "\r\n";
  if (req->to && osip_to_to_str(req->to, &t) == 0) {
    s += "To: " + Str(t);
    // Adds our tag only when the request's To has none yet. An in-dialog request therefore keeps
    // the tag it already carries.
    if (!toTag.empty() && ParamOf(&req->to->gen_params, "tag").empty()) s += ";tag=" + toTag;
    s += "\r\n";
  }
  s += "Call-ID: " + CallIdOf(req) + "\r\n";
  if (req->cseq && osip_cseq_to_str(req->cseq, &t) == 0) s += "CSeq: " + Str(t) + "\r\n";
  // extra must hold complete header lines, each ending in CRLF. Empty extra adds nothing.
  s += "User-Agent: ZRGB28181Sim\r\n" + extra;
  if (!contentType.empty()) s += "Content-Type: " + contentType + "\r\n";
  // Content-Length counts the body's bytes exactly as given, with no re-encoding.
  s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return s;
}

}  // namespace

ZRSimulator::ZRSimulator(const ZRSimOptions& options, FILE* log)
    : options_(options), log_(log), plans_(ZRSimPlanDevices(options)) {
  // libosip2's parser tables must exist before any message is parsed on the loop thread.
  std::call_once(g_parserInit, [] { parser_init(); });
  // The result is not checked here. Start takes a zero port in server_ as the sign of a bad
  // platform address.
  MakeAddress(options_.serverAddress, options_.serverPort, &server_);
  startMs_ = NowMs();
  // Each device keeps one From tag and one registration Call-ID for its lifetime. Refreshes,
  // authorized resends and the unregister all reuse them, with CSeq rising.
  for (size_t i = 0; i < plans_.size(); ++i) {
    auto d = std::make_unique<Device>();
    d->plan = plans_[i];
    d->fromTag = RandomToken(8);
    d->regCallId = RandomToken(16) + "@" + options_.localAddress;
    devices_.push_back(std::move(d));
  }
}

ZRSimulator::~ZRSimulator() {
  // A zero timeout makes the loop stop right after its first pass. Unregister REGISTERs are sent
  // once, but their answers are not awaited.
  Stop(0);
  for (auto& d : devices_)
    if (d->fd >= 0) close(d->fd);
  if (epoll_ >= 0) close(epoll_);
  if (wakeFd_ >= 0) close(wakeFd_);
  if (mediaFd_ >= 0) close(mediaFd_);
}

// Writes tab-separated lines: time, type, id, info. The lock is needed because the encoder thread
// and the loop thread both log, and each line is flushed as it is written.
void ZRSimulator::Log(const char* type, const std::string& id, const std::string& info) {
  if (!log_ || options_.quiet) return;
  std::lock_guard<std::mutex> lock(logMutex_);
  std::fprintf(log_, "%s\t%s\t%s\t%s\n", FormatLocalNow().c_str(), type, id.c_str(), info.c_str());
  std::fflush(log_);
}

bool ZRSimulator::Start(std::string* error) {
  if (started_) return true;
  // A zero port is what MakeAddress left in server_ when it was given an invalid port.
  if (server_.sin_port == 0) {
    if (error) *error = "bad platform address " + options_.serverAddress;
    return false;
  }
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // On any failure below, the descriptors opened so far stay in their members and the destructor
  // closes them. started_ stays false in that case.
  if (epoll_ < 0 || wakeFd_ < 0) {
    if (error) *error = std::string("epoll: ") + std::strerror(errno);
    return false;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  // UINT64_MAX marks the eventfd, so Loop can tell it apart from the device indices 0..n-1 in
  // data.u64.
  ev.data.u64 = UINT64_MAX;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeFd_, &ev);
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device& d = *devices_[i];
    sockaddr_in a;
    if (!MakeAddress(options_.localAddress, d.plan.port, &a)) {
      if (error) *error = "bad local address or port for " + d.plan.id;
      return false;
    }
    // Non-blocking, so the recvfrom burst in Loop ends with an error once the queue is empty
    // instead of blocking.
    d.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (d.fd < 0 || bind(d.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
      if (error)
        *error =
            "cannot bind " + AddressText(a) + " for " + d.plan.id + ": " + std::strerror(errno);
      return false;
    }
    // The same ev is reused, still with EPOLLIN, now tagged with the device's index into devices_.
    ev.data.u64 = i;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, d.fd, &ev);
  }
  mediaFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in m;
  // Port 1 is only there to pass MakeAddress's range check while parsing the host. It is then
  // cleared so bind picks an ephemeral port, which getsockname reads back.
  MakeAddress(options_.localAddress, 1, &m);
  m.sin_port = 0;
  socklen_t len = sizeof m;
  if (mediaFd_ < 0 || bind(mediaFd_, reinterpret_cast<sockaddr*>(&m), sizeof m) < 0 ||
      getsockname(mediaFd_, reinterpret_cast<sockaddr*>(&m), &len) < 0) {
    if (error) *error = std::string("media socket: ") + std::strerror(errno);
    return false;
  }
  // Asks for a 4 MiB send buffer for the media socket. The kernel may grant a different size.
  int sndbuf = 4 << 20;
  setsockopt(mediaFd_, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  mediaPort_ = ntohs(m.sin_port);
  streamer_ = std::make_unique<ZRSimStreamer>(mediaFd_);
  // The callback may run off the loop thread, so it only queues a command and wakes the loop.
  // Dialogs are touched later, in OnStreamFinished.
  streamer_->SetFinished([this](int id) {
    auto c = std::make_unique<Command>();
    c->what = Command::kStreamFinished;
    c->streamId = id;
    {
      std::lock_guard<std::mutex> lock(commandMutex_);
      commands_.push_back(std::move(c));
    }
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  });
  if (options_.media) {
    // Encoding runs on its own thread so signalling can start at once. clipState_ is 0 while
    // encoding, 1 when ready and -1 on failure or when media is off. OnInvite refuses only at -1,
    // so INVITEs that arrive during encoding are accepted.
    encoder_ = std::thread([this] {
      auto clip = std::make_shared<ZRSimClip>();
      std::string why;
      // stopping_ lets Stop cut encoding short. A failure caused by that is not logged.
      if (ZRSimMakeClip(options_.clip, clip.get(), &why, &stopping_)) {
        streamer_->SetClip(clip);
        clipState_ = 1;
        Log("media", "-",
            std::to_string(clip->pictures.size()) + " pictures encoded, " +
                std::to_string(options_.clip.width) + "x" + std::to_string(options_.clip.height));
      } else {
        clipState_ = -1;
        if (!stopping_) Log("media-failed", "-", why);
      }
    });
  } else {
    clipState_ = -1;
  }
  const int64_t now = NowMs();
  for (size_t i = 0; i < devices_.size(); ++i) {
    Device& d = *devices_[i];
    // Staggers first registrations: device i starts i × 1000 / registerPerSecond ms after now. At
    // 50 per second, device 7 starts at 140 ms.
    d.firstRegisterAtMs = now + (options_.registerPerSecond > 0
                                     ? static_cast<int64_t>(i) * 1000 / options_.registerPerSecond
                                     : 0);
    // Setting kWaiting with retryAtMs lets Tick send the first REGISTER, subject to the
    // registration window.
    d.reg = Device::kWaiting;
    d.retryAtMs = d.firstRegisterAtMs;
    if (options_.alarmEverySeconds > 0) {
      const int64_t every = options_.alarmEverySeconds * 1000LL;
      // Spreads the first alarms evenly over one period. With a 60 s period and 4 devices, device
      // 2 first alarms at now + 60 s + 30 s.
      d.alarmAtMs =
          now + every + static_cast<int64_t>(i) * every / std::max<size_t>(1, devices_.size());
    }
  }
  started_ = true;
  Log("start", "-",
      std::to_string(devices_.size()) + " devices for " + options_.serverId + "@" +
          AddressText(server_) + ", media from port " + std::to_string(mediaPort_));
  loop_ = std::thread([this] { Loop(); });
  return true;
}

void ZRSimulator::Stop(int timeoutMs) {
  // Set before anything else, so an encoder still running sees it even on the early-return path.
  stopping_ = true;  // ends the encoding of the clip early
  // Covers a simulator that never started and a second call to Stop. Both only wait for the
  // encoder.
  if (!started_ || stopped_) {
    if (encoder_.joinable()) encoder_.join();
    return;
  }
  stopped_ = true;
  auto c = std::make_unique<Command>();
  c->what = Command::kShutdown;
  // The loop uses this as the shutdown deadline, in ms from the time it handles the command.
  c->streamId = timeoutMs;
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    commands_.push_back(std::move(c));
  }
  uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  // The loop ends once every device has finished unregistering or the deadline has passed. The
  // encoder is joined after it, then the streamer is released.
  loop_.join();
  if (encoder_.joinable()) encoder_.join();
  streamer_.reset();
  Log("stop", "-", FiguresText());
}

// An empty id raises an alarm on every device. Before Start, wakeFd_ is -1, so the command just
// waits in the queue until the loop runs it.
void ZRSimulator::RaiseAlarm(const std::string& id) {
  auto c = std::make_unique<Command>();
  c->what = Command::kAlarm;
  c->id = id;
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    commands_.push_back(std::move(c));
  }
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
}

// Returns a copy taken under the lock, so callers never see figures_ mid-update.
ZRSimFigures ZRSimulator::Figures() {
  std::lock_guard<std::mutex> lock(figuresMutex_);
  return figures_;
}

namespace {
// Takes the vector by value, so sorting leaves the caller's figures unchanged. The index is q × n,
// clamped to the last element. For n = 10, p50 is element 5 and p99 is element 9, the maximum.
std::string Percentiles(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
  char text[128];
  std::snprintf(text, sizeof text, "n=%zu p50=%.1f p99=%.1f max=%.1f ms", v.size(), at(0.5),
                at(0.99), v.back());
  return text;
}
}  // namespace

std::string ZRSimulator::FiguresText() {
  ZRSimFigures f = Figures();
  return "registered=" + std::to_string(f.registered) +
         " failures=" + std::to_string(f.registrationFailures) +
         " catalogs=" + std::to_string(f.catalogsAnswered) +
         " keepalive-failures=" + std::to_string(f.keepaliveFailures) +
         " sessions=" + std::to_string(f.sessions) + "; register " + Percentiles(f.registerMs) +
         "; catalog " + Percentiles(f.catalogMs) + "; keepalive " + Percentiles(f.keepaliveMs);
}

// ---------------------------------------------------------------------------
// The signalling thread.

void ZRSimulator::Loop() {
  epoll_event events[256];
  int64_t nextTick = 0;
  char buffer[65536];
  for (;;) {
    // Returns after at most 20 ms, so timers keep running when no traffic arrives. A negative n,
    // such as after EINTR, skips the event loop.
    int n = epoll_wait(epoll_, events, 256, static_cast<int>(kTickMs));
    const int64_t now = NowMs();
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == UINT64_MAX) {
        uint64_t v;
        (void)!read(wakeFd_, &v, sizeof v);
        continue;
      }
      const size_t index = static_cast<size_t>(events[i].data.u64);
      Device& d = *devices_[index];
      // At most 64 datagrams per device per wake-up, so one busy socket cannot starve the others.
      // Anything left stays readable, because epoll is level-triggered, and is picked up on the
      // next wait.
      for (int burst = 0; burst < 64; ++burst) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got =
            recvfrom(d.fd, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got <= 0) break;
        HandleDatagram(index, buffer, static_cast<size_t>(got), from);
      }
    }
    // Commands run after the datagrams and before the tick, on every pass of the loop.
    RunCommands(now);
    if (now >= nextTick) {
      Tick(now);
      nextTick = now + kTickMs;
    }
    // Shutdown waits only for devices still in kUnregistering, and only until the deadline.
    if (shuttingDown_) {
      bool busy = false;
      for (auto& d : devices_) busy |= d->reg == Device::kUnregistering;
      if (!busy || now >= shutdownDeadlineMs_) break;
    }
  }
}

void ZRSimulator::RunCommands(int64_t now) {
  std::vector<std::unique_ptr<Command>> todo;
  {
    std::lock_guard<std::mutex> lock(commandMutex_);
    // Swapping the queue out lets the handlers below run without holding commandMutex_. Commands
    // queued meanwhile wait for the next pass.
    todo.swap(commands_);
  }
  for (auto& c : todo) {
    switch (c->what) {
      case Command::kAlarm: {
        bool found = false;
        for (auto& d : devices_) {
          // An empty id, or a device's own id, raises the alarm from the device itself, and its
          // channels are then skipped. Any other id is matched against every channel of every
          // device.
          if (c->id.empty() || c->id == d->plan.id) {
            RaiseAlarmOn(*d, d->plan.id, now);
            found = true;
            continue;
          }
          for (const auto& ch : d->plan.channels) {
            if (ch.id == c->id) {
              RaiseAlarmOn(*d, ch.id, now);
              found = true;
            }
          }
        }
        if (!found) Log("alarm-unknown", c->id, "no such device or channel");
        break;
      }
      case Command::kStreamFinished:
        OnStreamFinished(c->streamId, now);
        break;
      case Command::kShutdown:
        // A second shutdown command changes nothing, and the first deadline stands.
        if (shuttingDown_) break;
        shuttingDown_ = true;
        shutdownDeadlineMs_ = now + c->streamId;
        for (auto& d : devices_) {
          while (!d->dialogs.empty()) EndDialog(*d, 0, true);
          // Cancels any pending TeleBoot, so Tick cannot re-register the device during shutdown.
          d->rebootAtMs = 0;
          // A device whose REGISTER is still unanswered may be registered
          // already on the platform's side: it unregisters too.
          if (d->reg == Device::kRegistered || d->reg == Device::kRegistering) {
            StartRegister(*d, now, 0);
          } else {
            d->reg = Device::kIdle;
            // Devices in kWaiting, kIdle or kUnregistering are set idle at once and their pending
            // requests are dropped.
            d->pending.clear();
          }
        }
        break;
    }
  }
}

void ZRSimulator::Tick(int64_t now) {
  if (options_.statsEverySeconds > 0 && now >= nextStatsMs_ && log_) {
    // The first due pass only schedules the next report, so the first stats line appears one
    // period after the start.
    if (nextStatsMs_ > 0) {
      std::lock_guard<std::mutex> lock(logMutex_);
      std::fprintf(log_, "%s\tstats\t-\t%s\n", FormatLocalNow().c_str(), FiguresText().c_str());
      std::fflush(log_);
    }
    nextStatsMs_ = now + options_.statsEverySeconds * 1000LL;
  }
  // First registrations in progress, for the window.
  int inProgress = 0;
  if (options_.registerWindow > 0) {
    for (auto& dp : devices_)
      inProgress += dp->reg == Device::kRegistering && dp->registeredAtMs == 0;
  }
  for (auto& dp : devices_) {
    Device& d = *dp;
    if (!shuttingDown_) {
      if (d.reg == Device::kWaiting && now >= d.retryAtMs &&
          (options_.registerWindow <= 0 || inProgress < options_.registerWindow)) {
        ++inProgress;
        StartRegister(d, now, options_.expiresSeconds);
      }
      // refreshAtMs is set at 3/4 of the granted lifetime by OnRegisterAnswer.
      if (d.reg == Device::kRegistered && now >= d.refreshAtMs)
        StartRegister(d, now, options_.expiresSeconds);
      if (d.reg == Device::kRegistered && now >= d.keepaliveAtMs) {
        // The next keepalive is scheduled from now, whether or not this one gets an answer.
        d.keepaliveAtMs = now + options_.keepaliveSeconds * 1000LL;
        SendManscdp(d, now, ZRSimKeepalive(++d.sn, d.plan.id), kTxKeepalive, false);
      }
      if (d.alarmAtMs > 0 && now >= d.alarmAtMs) {
        // The alarm timer keeps running while the device is not registered, but alarms that fall
        // due then are skipped and not made up later.
        d.alarmAtMs = now + options_.alarmEverySeconds * 1000LL;
        if (d.reg == Device::kRegistered) RaiseAlarmOn(d, d.plan.id, now);
      }
      // The reboot waits until the unregister has ended in kIdle, whether it was answered or
      // failed.
      if (d.rebootAtMs > 0 && now >= d.rebootAtMs && d.reg == Device::kIdle) {
        d.rebootAtMs = 0;
        Log("boot", d.plan.id, "up again");
        StartRegister(d, now, options_.expiresSeconds);
      }
    }
    // Retransmissions and time-outs of our requests.
    for (size_t i = 0; i < d.pending.size();) {
      ClientTx& tx = d.pending[i];
      if (now - tx.firstMs >= kTimeoutMs) {
        // The request is moved out and erased before its handler runs. The index is not advanced
        // because the next request has moved into slot i.
        ClientTx gone = std::move(tx);
        d.pending.erase(d.pending.begin() + static_cast<long>(i));
        if (gone.kind == kTxRegister) {
          RegistrationFailed(d, now, "no answer");
        } else if (gone.kind == kTxKeepalive) {
          {
            std::lock_guard<std::mutex> lock(figuresMutex_);
            ++figures_.keepaliveFailures;
          }
          // Only 2xx keepalive answers reset keepaliveMisses, so three time-outs in a row with no
          // 2xx between them start a new registration.
          if (++d.keepaliveMisses >= kKeepaliveMissesOffline && d.reg == Device::kRegistered) {
            Log("offline", d.plan.id, "keepalives unanswered; registering again");
            d.keepaliveMisses = 0;
            StartRegister(d, now, options_.expiresSeconds);
          }
        } else {
          Log("no-answer", d.plan.id, "a request got no answer");
        }
        continue;
      }
      if (now >= tx.nextMs) {
        SendText(d, tx.text, tx.to);
        // Doubles the interval up to kT2Ms. At 500 ms it becomes 1000, then 2000, then 4000 and
        // stays there.
        tx.intervalMs = std::min(tx.intervalMs * 2, kT2Ms);
        tx.nextMs = now + tx.intervalMs;
      }
      ++i;
    }
    // Our 200 to an INVITE until its ACK (RFC 3261 13.3.1.4).
    for (size_t i = 0; i < d.dialogs.size();) {
      Dialog& g = d.dialogs[i];
      if (!g.confirmed && now >= g.nextMs) {
        // The 200 is re-sent until 32 s after it was first sent. EndDialog's sendBye has no effect
        // here because the dialog is unconfirmed, so no BYE goes out.
        if (now >= g.deadlineMs) {
          Log("no-ack", g.channelId, "the 200 to the INVITE was never acknowledged");
          EndDialog(d, i, true);
          continue;
        }
        SendText(d, g.answer, g.peer);
        g.intervalMs = std::min(g.intervalMs * 2, kT2Ms);
        g.nextMs = now + g.intervalMs;
      }
      ++i;
    }
  }
}

void ZRSimulator::SendText(Device& d, const std::string& text, const sockaddr_in& to) {
  // Does nothing before Start has succeeded. The result of sendto is ignored, so a failed send is
  // treated like a lost datagram.
  if (d.fd < 0 || !started_) return;
  sendto(d.fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void ZRSimulator::SendTracked(Device& d, int64_t now, int kind, const std::string& branch,
                              std::string text, const sockaddr_in& to, bool last) {
  ClientTx tx;
  tx.kind = kind;
  tx.branch = branch;
  tx.text = std::move(text);
  tx.to = to;
  tx.firstMs = now;
  // The first send happens immediately, and the first re-send comes one T1 later.
  tx.nextMs = now + kT1Ms;
  tx.last = last;
  SendText(d, tx.text, to);
  // A platform that floods us with queries and never answers must not make
  // the list grow without bound: past the cap a request goes out once.
  if (d.pending.size() < kMaxPending) d.pending.push_back(std::move(tx));
}

void ZRSimulator::StartRegister(Device& d, int64_t now, int expires) {
  // A new round drops whatever REGISTER was still in flight.
  d.pending.erase(std::remove_if(d.pending.begin(), d.pending.end(),
                                 [](const ClientTx& t) { return t.kind == kTxRegister; }),
                  d.pending.end());
  // Expires 0 means unregister, and OnRegisterAnswer then ends in kIdle rather than kRegistered.
  d.reg = expires == 0 ? Device::kUnregistering : Device::kRegistering;
  d.requestedExpires = expires;
  // Challenges are counted per round, so each new round may answer two challenges again.
  d.challenges = 0;
  d.roundStartMs = now;
  Log(expires == 0 ? "unregister" : "register", d.plan.id,
      "to " + options_.serverId + "@" + AddressText(server_));
  // The first REGISTER of a round carries no credentials. A 401 or 407 answer leads to an
  // authorized resend from OnRegisterAnswer.
  SendRegister(d, now, "");
}

void ZRSimulator::SendRegister(Device& d, int64_t now, const std::string& authorization) {
  const std::string local = options_.localAddress + ":" + std::to_string(d.plan.port);
  const std::string branch = "z9hG4bK" + RandomToken(16);
  // OnRegisterAnswer builds the same URI for the digest, and the two must match.
  const std::string uri = "sip:" + options_.serverId + "@" + options_.domain;
  std::string text = "REGISTER " + uri + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + local + ";rport;branch=" + branch + "\r\n";
  text += "From: <sip:" + d.plan.id + "@" + options_.domain + ">;tag=" + d.fromTag + "\r\n";
  text += "To: <sip:" + d.plan.id + "@" + options_.domain + ">\r\n";
  text += "Call-ID: " + d.regCallId + "\r\n";
  // CSeq rises on every REGISTER, including authorized resends and the unregister, all within the
  // device's one registration Call-ID.
  text += "CSeq: " + std::to_string(++d.cseq) + " REGISTER\r\n";
  text += "Contact: <sip:" + d.plan.id + "@" + local + ">\r\n";
  if (!authorization.empty()) text += authorization + "\r\n";
  text += "Max-Forwards: 70\r\nUser-Agent: ZRGB28181Sim\r\n";
  text += "Expires: " + std::to_string(d.requestedExpires) + "\r\nContent-Length: 0\r\n\r\n";
  SendTracked(d, now, kTxRegister, branch, std::move(text), server_);
}

void ZRSimulator::SendManscdp(Device& d, int64_t now, const std::string& bodyUtf8, int kind,
                              bool last) {
  // The body is converted to GB2312 before Content-Length is computed, so the length counts the
  // converted bytes.
  const std::string body = ZRSimToGb2312(bodyUtf8);
  const std::string local = options_.localAddress + ":" + std::to_string(d.plan.port);
  const std::string branch = "z9hG4bK" + RandomToken(16);
  std::string text = "MESSAGE sip:" + options_.serverId + "@" + options_.serverAddress + ":" +
                     std::to_string(options_.serverPort) + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + local + ";rport;branch=" + branch + "\r\n";
  // Each MESSAGE is a separate transaction outside any dialog. It gets its own From tag, its own
  // Call-ID and the fixed CSeq 20.
  text += "From: <sip:" + d.plan.id + "@" + options_.domain + ">;tag=" + RandomToken(8) + "\r\n";
  text += "To: <sip:" + options_.serverId + "@" + options_.domain + ">\r\n";
  text += "Call-ID: " + RandomToken(16) + "@" + options_.localAddress + "\r\n";
  text += "CSeq: 20 MESSAGE\r\nMax-Forwards: 70\r\nUser-Agent: ZRGB28181Sim\r\n";
  text += "Content-Type: Application/MANSCDP+xml\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  SendTracked(d, now, kind, branch, std::move(text), server_, last);
}

void ZRSimulator::RegistrationFailed(Device& d, int64_t now, const std::string& why) {
  const bool wasUnregistering = d.reg == Device::kUnregistering;
  // A device that was registered loses its place in the registered count.
  if (d.registeredAtMs > 0) {
    std::lock_guard<std::mutex> lock(figuresMutex_);
    --figures_.registered;
  }
  {
    std::lock_guard<std::mutex> lock(figuresMutex_);
    ++figures_.registrationFailures;
  }
  d.registeredAtMs = 0;
  Log(wasUnregistering ? "unregister-failed" : "register-failed", d.plan.id, why);
  // A failed unregister still ends in kIdle, which lets shutdown finish and a TeleBoot proceed.
  // Any other failure retries in 10 s.
  if (wasUnregistering) {
    d.reg = Device::kIdle;
  } else {
    d.reg = Device::kWaiting;
    d.retryAtMs = now + kRetryRegisterMs;
  }
}

// ---------------------------------------------------------------------------
// Receiving.

void ZRSimulator::HandleDatagram(size_t index, const char* data, size_t size,
                                 const sockaddr_in& from) {
  if (index >= devices_.size() || size == 0) return;
  // Keep-alive CRLFs (RFC 5626 3.5.1) and other blanks.
  if (size <= 4 && std::all_of(data, data + size, [](char c) { return c == '\r' || c == '\n'; }))
    return;
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return;
  // Every header that the handlers use without a null check must be present, or the message is
  // dropped.
  if (osip_message_parse(m, data, size) != 0 || !m->cseq || !m->call_id || !m->from || !m->to ||
      !m->cseq->method) {
    osip_message_free(m);
    return;
  }
  Device& d = *devices_[index];
  const int64_t now = NowMs();
  // A request without a method or request-URI is ignored.
  if (MSG_IS_REQUEST(m)) {
    if (m->sip_method && m->req_uri) OnRequest(d, m, from, now);
  } else {
    OnResponse(d, m, now);
  }
  osip_message_free(m);
}

void ZRSimulator::OnResponse(Device& d, void* raw, int64_t now) {
  osip_message_t* m = static_cast<osip_message_t*>(raw);
  const int status = m->status_code;
  const std::string branch = TopBranch(m);
  // Answers are matched by their top Via branch alone. Anything unmatched, including answers to
  // untracked BYEs, is ignored.
  auto it = std::find_if(d.pending.begin(), d.pending.end(),
                         [&](const ClientTx& t) { return t.branch == branch; });
  if (it == d.pending.end()) return;  // stale or foreign
  if (status < 200) {
    // nextMs is left as it was, so the re-send already scheduled still goes out. Only later
    // re-sends use the T2 spacing.
    it->intervalMs = kT2Ms;  // proceeding: retransmit at T2 only (17.1.2.2)
    return;
  }
  // A final answer, 2xx or otherwise, ends the transaction and stops its retransmission.
  ClientTx tx = std::move(*it);
  d.pending.erase(it);
  switch (tx.kind) {
    case kTxRegister:
      OnRegisterAnswer(d, m, status, now);
      break;
    case kTxKeepalive:
      if (status < 300) {
        d.keepaliveMisses = 0;
        std::lock_guard<std::mutex> lock(figuresMutex_);
        // The latency runs from the first send, so it includes any retransmissions.
        figures_.keepaliveMs.push_back(static_cast<double>(now - tx.firstMs));
      } else {
        Log("keepalive-refused", d.plan.id, std::to_string(status));
        {
          std::lock_guard<std::mutex> lock(figuresMutex_);
          ++figures_.keepaliveFailures;
        }
        // The platform no longer knows us (restarted, or dropped us): register again.
        if (d.reg == Device::kRegistered) StartRegister(d, now, options_.expiresSeconds);
      }
      break;
    case kTxCatalog:
      // Recorded once per registration: the time from registering to the 2xx for the last catalog
      // part. Answers to earlier parts only matter if they are refusals.
      if (status < 300 && tx.last && !d.catalogTimed && d.registeredAtMs > 0) {
        d.catalogTimed = true;
        std::lock_guard<std::mutex> lock(figuresMutex_);
        ++figures_.catalogsAnswered;
        figures_.catalogMs.push_back(static_cast<double>(now - d.registeredAtMs));
      }
      if (status >= 300) Log("refused", d.plan.id, "catalog part: " + std::to_string(status));
      break;
    default:
      if (status >= 300) Log("refused", d.plan.id, "MESSAGE: " + std::to_string(status));
      break;
  }
}

void ZRSimulator::OnRegisterAnswer(Device& d, void* raw, int status, int64_t now) {
  osip_message_t* m = static_cast<osip_message_t*>(raw);
  if (status == 401 || status == 407) {
    // A third 401 or 407 in the same round is treated as wrong credentials.
    if (++d.challenges > 2) {
      RegistrationFailed(d, now, "credentials refused (wrong password?)");
      return;
    }
    osip_www_authenticate_t* wa = nullptr;
    // A 407 puts its challenge in Proxy-Authenticate, which is read into the same structure type.
    if (status == 401)
      osip_message_get_www_authenticate(m, 0, &wa);
    else
      osip_message_get_proxy_authenticate(m, 0, reinterpret_cast<osip_proxy_authenticate_t**>(&wa));
    if (!wa) {
      RegistrationFailed(d, now, "challenge without parameters");
      return;
    }
    ZRSipDigestChallenge c;
    c.realm = ZRSipUnquote(osip_www_authenticate_get_realm(wa));
    c.nonce = ZRSipUnquote(osip_www_authenticate_get_nonce(wa));
    c.opaque = ZRSipUnquote(osip_www_authenticate_get_opaque(wa));
    c.qop = ZRSipUnquote(osip_www_authenticate_get_qop_options(wa));
    c.algorithm = ZRSipUnquote(osip_www_authenticate_get_algorithm(wa));
    const std::string uri = "sip:" + options_.serverId + "@" + options_.domain;
    // The device id is the digest username, and a fresh 8-character cnonce is used each time. An
    // empty result means the challenge's algorithm or qop is not supported.
    const std::string value = ZRSipDigestAuthorization(c, d.plan.id, options_.password, "",
                                                       "REGISTER", uri, RandomToken(8));
    if (value.empty()) {
      RegistrationFailed(d, now, "challenge cannot be answered (algorithm " + c.algorithm + ")");
      return;
    }
    // The header name follows the challenge, and the resend gets a new branch and the next CSeq.
    // d.reg is unchanged, so an unregister stays an unregister.
    SendRegister(d, now,
                 std::string(status == 401 ? "Authorization: " : "Proxy-Authorization: ") + value);
    return;
  }
  if (status >= 300) {
    RegistrationFailed(d, now, "refused with " + std::to_string(status));
    return;
  }
  // A 2xx answer to Expires 0 ends the registration and drops the other requests still pending.
  if (d.reg == Device::kUnregistering) {
    if (d.registeredAtMs > 0) {
      std::lock_guard<std::mutex> lock(figuresMutex_);
      --figures_.registered;
    }
    d.registeredAtMs = 0;
    d.reg = Device::kIdle;
    d.pending.clear();
    Log("unregistered", d.plan.id, "");
    return;
  }
  // The Expires header is used when it is positive, capped at what we asked for. Otherwise the
  // requested value is used.
  int granted = d.requestedExpires;
  osip_header_t* h = nullptr;
  if (osip_message_get_expires(m, 0, &h) >= 0 && h && h->hvalue) {
    const int v = std::atoi(h->hvalue);
    if (v > 0) granted = std::min(v, d.requestedExpires);
  }
  const bool fresh = d.registeredAtMs == 0;
  d.reg = Device::kRegistered;
  // With 3600 s granted the refresh comes after 2700000 ms. With 1 s granted, 750 ms is raised to
  // the 1000 ms floor.
  d.refreshAtMs = now + std::max<int64_t>(1000, granted * 750LL);  // at 3/4 of the lifetime
  // A refresh keeps the running keepalive schedule and the catalog timing. Only a first
  // registration resets them and is counted.
  if (fresh) {
    d.registeredAtMs = now;
    d.catalogTimed = false;
    d.keepaliveMisses = 0;
    d.keepaliveAtMs = now + options_.keepaliveSeconds * 1000LL;
    std::lock_guard<std::mutex> lock(figuresMutex_);
    ++figures_.registered;
    figures_.registerMs.push_back(static_cast<double>(now - d.roundStartMs));
  }
  Log(fresh ? "registered" : "refreshed", d.plan.id, "expires " + std::to_string(granted) + " s");
}

void ZRSimulator::OnRequest(Device& d, void* raw, const sockaddr_in& from, int64_t now) {
  osip_message_t* m = static_cast<osip_message_t*>(raw);
  const std::string method = m->sip_method;
  const std::string callId = CallIdOf(m);
  // The key joins method, top branch, Call-ID and CSeq number, so a retransmission produces an
  // identical key.
  const std::string key =
      method + " " + TopBranch(m) + " " + callId + " " + (m->cseq->number ? m->cseq->number : "");
  // A retransmitted request gets the same answer again (17.2.2).
  if (method != "ACK") {
    for (const auto& [k, answer] : d.recent) {
      if (k == key) {
        SendText(d, answer, from);
        return;
      }
    }
  }
  // Each call draws a fresh random To tag unless a dialog's tag is passed. Every answer is stored
  // for retransmissions.
  auto answer = [&](int status, const std::string& toTag = RandomToken(8),
                    const std::string& extra = {}, const std::string& type = {},
                    const std::string& body = {}) {
    std::string text = AnswerText(m, status, toTag, extra, type, body);
    SendText(d, text, from);
    d.recent.emplace_back(key, std::move(text));
    if (d.recent.size() > kRecentAnswers) d.recent.pop_front();
  };
  // Dialogs are found by Call-ID alone. SIZE_MAX means none matched.
  auto dialogOf = [&]() -> size_t {
    for (size_t i = 0; i < d.dialogs.size(); ++i)
      if (d.dialogs[i].callId == callId) return i;
    return SIZE_MAX;
  };

  if (method == "MESSAGE") {
    const std::string body = BodyOf(m);
    const size_t g = dialogOf();
    // The answer goes out before the body is processed, so the 200 precedes any response MESSAGE
    // it triggers.
    answer(200, g == SIZE_MAX ? RandomToken(8) : d.dialogs[g].localTag);
    if (!body.empty()) OnManscdp(d, body, now);
  } else if (method == "INVITE") {
    if (dialogOf() != SIZE_MAX) {
      // A re-INVITE: not offered by these devices.
      answer(488);
      return;
    }
    OnInvite(d, m, from, now);
  } else if (method == "ACK") {
    const size_t g = dialogOf();
    // Only the first ACK of a dialog acts, and later ones are ignored.
    if (g == SIZE_MAX || d.dialogs[g].confirmed) return;
    Dialog& dialog = d.dialogs[g];
    dialog.confirmed = true;
    if (d.plan.kind == ZRSimKind::kDecoder) {
      Log("decoding", dialog.channelId, "ACK received; shows what arrives at its port");
      return;
    }
    ZRSimStreamRequest r;
    MakeAddress(dialog.offer.address, dialog.offer.port, &r.destination);
    // The SSRC text is read as a decimal number, so a leading 0 does not change its value.
    r.ssrc = static_cast<uint32_t>(std::strtoull(dialog.offer.ssrc.c_str(), nullptr, 10));
    r.type = dialog.type;
    // Playback and download streams last for the offered time range. Real time, type 0, gets no
    // duration.
    if (dialog.type != 0 && dialog.offer.end > dialog.offer.start)
      r.durationMs = (dialog.offer.end - dialog.offer.start) * 1000;
    if (dialog.type == 2 && dialog.offer.downloadSpeed > 0) r.speed = dialog.offer.downloadSpeed;
    r.sentPath = dialog.sentPath;
    // streamId stays 0 when there is no streamer.
    dialog.streamId = streamer_ ? streamer_->Open(r) : 0;
    Log("streaming", dialog.channelId,
        "to " + AddressText(r.destination) + " ssrc " + dialog.offer.ssrc +
            (r.sentPath.empty() ? std::string() : " copy " + r.sentPath));
  } else if (method == "BYE") {
    const size_t g = dialogOf();
    if (g == SIZE_MAX) {
      answer(481);
      return;
    }
    answer(200, d.dialogs[g].localTag);
    uint64_t sent = 0;
    ZRSimStreamer::Counters c;
    // The byte count is read before EndDialog closes the stream. No BYE is sent back because the
    // peer ended the session.
    if (streamer_ && streamer_->GetCounters(d.dialogs[g].streamId, &c)) sent = c.payloadBytes;
    Log("bye", d.dialogs[g].channelId, std::to_string(sent) + " bytes sent");
    EndDialog(d, g, false);
  } else if (method == "INFO") {
    const size_t g = dialogOf();
    if (g == SIZE_MAX) {
      answer(481);
      return;
    }
    Dialog& dialog = d.dialogs[g];
    ZRSimRtsp rtsp;
    // The INFO body must be readable as an RTSP-style request, or the answer is 400 and nothing
    // else changes.
    if (!ZRSimReadRtsp(BodyOf(m), &rtsp)) {
      answer(400, dialog.localTag);
      return;
    }
    answer(200, dialog.localTag);
    if (rtsp.method == "PLAY") {
      if (streamer_) streamer_->Play(dialog.streamId, rtsp.scale, rtsp.rangeStartMs);
      char text[96];
      std::snprintf(text, sizeof text, "scale %.2f from %" PRId64 " ms",
                    rtsp.scale > 0 ? rtsp.scale : 1.0, rtsp.rangeStartMs);
      Log("play", dialog.channelId, text);
    } else if (rtsp.method == "PAUSE") {
      if (streamer_) streamer_->Pause(dialog.streamId);
      Log("pause", dialog.channelId, "");
    } else {
      Log("rtsp", dialog.channelId, rtsp.method);
    }
  } else if (method == "CANCEL") {
    // Our INVITE answers are final at once: nothing is pending to cancel.
    answer(200);
  } else if (method == "OPTIONS") {
    answer(200, RandomToken(8), "Allow: INVITE, ACK, BYE, CANCEL, MESSAGE, INFO, OPTIONS\r\n");
  } else {
    answer(501);
  }
}

void ZRSimulator::OnInvite(Device& d, void* raw, const sockaddr_in& from, int64_t now) {
  osip_message_t* m = static_cast<osip_message_t*>(raw);
  // Same format as the key in OnRequest, so retransmitted INVITEs find refusals and 200s in the
  // recent cache.
  const std::string key = std::string("INVITE ") + TopBranch(m) + " " + CallIdOf(m) + " " +
                          (m->cseq->number ? m->cseq->number : "");
  auto refuse = [&](int status, const std::string& why) {
    std::string text = AnswerText(m, status, RandomToken(8), {}, {}, {});
    SendText(d, text, from);
    d.recent.emplace_back(key, std::move(text));
    if (d.recent.size() > kRecentAnswers) d.recent.pop_front();
    Log("invite-refused", d.plan.id, std::to_string(status) + " " + why);
  };
  const std::string target = m->req_uri->username ? m->req_uri->username : "";
  std::string channel;
  // The request-URI user picks the channel. The device's own id falls back to its first channel
  // when it has any.
  for (const auto& c : d.plan.channels)
    if (c.id == target) channel = c.id;
  if (channel.empty() && target == d.plan.id && !d.plan.channels.empty())
    channel = d.plan.channels[0].id;
  if (channel.empty()) {
    refuse(404, "no channel " + target);
    return;
  }
  // kMaxDialogs is checked before the offer is read, so a full device refuses without parsing SDP.
  if (d.dialogs.size() >= kMaxDialogs) {
    refuse(486, "too many sessions");
    return;
  }
  Dialog g;
  g.callId = CallIdOf(m);
  g.channelId = channel;
  g.localTag = RandomToken(8);
  g.peer = from;
  const std::string body = BodyOf(m);
  // The parse result is not checked here. A non-decoder INVITE whose offer lacks a media address
  // is refused just below.
  ZRSimReadSdp(body, &g.offer);
  osip_contact_t* contact = nullptr;
  // The Contact URI, or failing that the From URI, becomes the request-URI for our BYE and
  // MediaStatus requests.
  if (osip_message_get_contact(m, 0, &contact) >= 0 && contact && contact->url) {
    char* s = nullptr;
    if (osip_uri_to_str(contact->url, &s) == 0) g.remoteUri = Str(s);
  }
  if (g.remoteUri.empty()) {
    char* s = nullptr;
    if (osip_uri_to_str(m->from->url, &s) == 0) g.remoteUri = Str(s);
  }
  char* t = nullptr;
  // Our in-dialog From is the INVITE's To plus our tag, and our To is the INVITE's From, which
  // carries the peer's tag.
  if (osip_from_to_str(m->from, &t) == 0) g.theirTo = Str(t);
  if (osip_to_to_str(m->to, &t) == 0) g.ourFrom = Str(t) + ";tag=" + g.localTag;
  const std::string local = options_.localAddress;
  std::string sdp;
  if (d.plan.kind == ZRSimKind::kDecoder) {
    // A decoder receives: it offers where the camera is to send.
    sdp = ZRSimSdpAnswer(channel, local, mediaPort_ + 2, g.offer.session, g.offer.ssrc, false);
  } else {
    if (!g.offer.hasMedia || g.offer.address.empty()) {
      refuse(488, "no media address in the offer");
      return;
    }
    if (clipState_.load() < 0) {
      refuse(488, "no media to send");
      return;
    }
    // Any other session name, including "Play", leaves type 0, real time.
    if (g.offer.session == "Playback")
      g.type = 1;
    else if (g.offer.session == "Download")
      g.type = 2;
    if (g.offer.ssrc.empty()) {
      // Real time: the device picks an SSRC with the digit 0 in front (9.2.2).
      char ssrc[16];
      // Prints "0" followed by nine zero-padded digits, so a draw of 12345 gives "0000012345".
      std::snprintf(ssrc, sizeof ssrc, "0%09u",
                    static_cast<unsigned>(std::random_device{}() % 1000000000u));
      g.offer.ssrc = ssrc;
    }
    sdp = ZRSimSdpAnswer(channel, local, mediaPort_, g.offer.session, g.offer.ssrc, true);
    if (!options_.sentDir.empty()) {
      std::lock_guard<std::mutex> lock(figuresMutex_);
      // Each session gets its own copy file "<sentDir>/<channel>-N.ps". N comes from sessions_,
      // which is counted under figuresMutex_.
      g.sentPath = options_.sentDir + "/" + channel + "-" + std::to_string(++sessions_) + ".ps";
    }
  }
  g.answer = AnswerText(
      m, 200, g.localTag,
      "Contact: <sip:" + channel + "@" + local + ":" + std::to_string(d.plan.port) + ">\r\n",
      "application/sdp", sdp);
  // The 200 is re-sent on the same doubling schedule as tracked requests, until the ACK or the 32
  // s deadline.
  g.nextMs = now + kT1Ms;
  g.deadlineMs = now + kTimeoutMs;
  SendText(d, g.answer, from);
  d.recent.emplace_back(key, g.answer);
  if (d.recent.size() > kRecentAnswers) d.recent.pop_front();
  {
    std::lock_guard<std::mutex> lock(figuresMutex_);
    ++figures_.sessions;
  }
  // Indexed by g.type, which only takes the values 0, 1 or 2.
  static const char* kTypes[] = {"real-time", "playback", "download"};
  Log("invite", channel,
      std::string(kTypes[g.type]) + " to " + g.offer.address + ":" + std::to_string(g.offer.port) +
          (g.type ? " " + ZRSimTimeText(g.offer.start) + " - " + ZRSimTimeText(g.offer.end) : ""));
  d.dialogs.push_back(std::move(g));
}

void ZRSimulator::EndDialog(Device& d, size_t i, bool sendBye) {
  // The dialog is moved out and erased first, so callers that loop on dialogs.empty() make
  // progress.
  Dialog g = std::move(d.dialogs[i]);
  d.dialogs.erase(d.dialogs.begin() + static_cast<long>(i));
  if (g.streamId && streamer_) streamer_->Close(g.streamId);
  // A BYE goes out only when asked for, after an ACK, and with a known remote URI.
  if (!sendBye || !g.confirmed || g.remoteUri.empty()) return;
  const std::string branch = "z9hG4bK" + RandomToken(16);
  std::string text = "BYE " + g.remoteUri + " SIP/2.0\r\n";
  text += "Via: SIP/2.0/UDP " + options_.localAddress + ":" + std::to_string(d.plan.port) +
          ";rport;branch=" + branch + "\r\n";
  text += "From: " + g.ourFrom + "\r\nTo: " + g.theirTo + "\r\nCall-ID: " + g.callId + "\r\n";
  text += "CSeq: " + std::to_string(++g.localCseq) + " BYE\r\nMax-Forwards: 70\r\n";
  text += "User-Agent: ZRGB28181Sim\r\nContent-Length: 0\r\n\r\n";
  // The BYE is not tracked, so it is sent once. Its answer matches no pending branch and is
  // ignored.
  SendText(d, text, g.peer);
  Log("bye-sent", g.channelId, "");
}

void ZRSimulator::OnStreamFinished(int streamId, int64_t now) {
  for (auto& dp : devices_) {
    for (auto& g : dp->dialogs) {
      // Stops at the first dialog whose stream finished.
      if (g.streamId != streamId) continue;
      // GB/T 28181 9.7.2 / A.2.5: MediaStatus 121 inside the session's dialog.
      const std::string body = ZRSimToGb2312(ZRSimMediaStatus(++dp->sn, g.channelId));
      const std::string branch = "z9hG4bK" + RandomToken(16);
      std::string text = "MESSAGE " + g.remoteUri + " SIP/2.0\r\n";
      text += "Via: SIP/2.0/UDP " + options_.localAddress + ":" + std::to_string(dp->plan.port) +
              ";rport;branch=" + branch + "\r\n";
      text += "From: " + g.ourFrom + "\r\nTo: " + g.theirTo + "\r\nCall-ID: " + g.callId + "\r\n";
      // Raising localCseq in place means a later BYE in this dialog gets a higher CSeq.
      text += "CSeq: " + std::to_string(++g.localCseq) + " MESSAGE\r\nMax-Forwards: 70\r\n";
      text += "User-Agent: ZRGB28181Sim\r\nContent-Type: Application/MANSCDP+xml\r\n";
      text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      // Tracked as kTxInDialog, so a time-out ends only in a "no-answer" log line.
      SendTracked(*dp, now, kTxInDialog, branch, std::move(text), g.peer);
      Log("media-status", g.channelId, "121: end of file");
      return;
    }
  }
}

void ZRSimulator::RaiseAlarmOn(Device& d, const std::string& id, int64_t now) {
  // Alarms are sent only while registered, whether raised by the timer or by RaiseAlarm.
  if (d.reg != Device::kRegistered) {
    Log("alarm-skipped", id, "not registered");
    return;
  }
  // The body is sent with kTxAlarm and a new SN. The platform's Response document is logged by
  // OnManscdp.
  SendManscdp(d, now, ZRSimAlarmNotify(++d.sn, id, DeviceTimeText(), 1, 2), kTxAlarm, false);
  Log("alarm", id, "priority 1, device alarm");
}

void ZRSimulator::OnManscdp(Device& d, const std::string& body, int64_t now) {
  ZRSimManscdpRequest q;
  if (!ZRSimReadManscdp(body, &q)) {
    Log("unreadable", d.plan.id, "MESSAGE body is not MANSCDP");
    return;
  }
  // From the platform's Response documents, only Alarm results are logged.
  if (q.root == "Response") {
    if (q.cmdType == "Alarm") Log("alarm-answered", d.plan.id, q.result);
    return;
  }
  // The query names the device or one of its channels.
  const ZRSimChannelPlan* channel = nullptr;
  // deviceId must name this device or one of its channels. Otherwise the document is logged and
  // dropped with no answer.
  for (const auto& c : d.plan.channels)
    if (c.id == q.deviceId) channel = &c;
  if (q.deviceId != d.plan.id && !channel) {
    Log("query-unknown", q.deviceId, q.root + " " + q.cmdType);
    return;
  }
  const std::string& id = q.deviceId;
  if (q.root == "Query") {
    Log("query", id, q.cmdType + " SN " + q.sn);
    if (q.cmdType == "Catalog") {
      std::vector<ZRSimCatalogItem> items;
      for (const auto& c : d.plan.channels) {
        // A device query lists all its channels, and a channel query lists only that channel.
        if (channel && &c != channel) continue;
        items.push_back({c.id, c.name, d.plan.id, "ON"});
      }
      auto parts = ZRSimCatalogResponses(q.sn, id, items, options_.catalogItemsPerPart);
      for (size_t i = 0; i < parts.size(); ++i)
        SendManscdp(d, now, parts[i], kTxCatalog, i + 1 == parts.size());
    } else if (q.cmdType == "DeviceInfo") {
      // Indexed by the integer value of d.plan.kind.
      static const char* kModels[] = {"IPC", "NVR", "Decoder"};
      SendManscdp(d, now,
                  ZRSimDeviceInfoResponse(q.sn, id, channel ? channel->name : d.plan.name,
                                          kModels[static_cast<int>(d.plan.kind)],
                                          static_cast<int>(d.plan.channels.size())),
                  kTxMessage, false);
    } else if (q.cmdType == "DeviceStatus") {
      std::vector<std::string> ids;
      // Every channel is listed, even when the query named a single channel.
      for (const auto& c : d.plan.channels) ids.push_back(c.id);
      SendManscdp(d, now, ZRSimDeviceStatusResponse(q.sn, id, ids, DeviceTimeText()), kTxMessage,
                  false);
    } else if (q.cmdType == "RecordInfo") {
      const int64_t start = ZRSimParseTimeText(q.startTime);
      const int64_t end = ZRSimParseTimeText(q.endTime);
      std::vector<ZRSimRecordItem> records;
      // An unreadable time or a reversed range leaves the list empty, and the response documents
      // are still sent.
      if (start >= 0 && end >= start)
        records = ZRSimRecordList(channel ? channel->id : id, start, end, options_.recordSeconds,
                                  options_.maxRecords);
      auto parts = ZRSimRecordInfoResponses(q.sn, id, channel ? channel->name : d.plan.name,
                                            records, options_.catalogItemsPerPart);
      for (const auto& p : parts) SendManscdp(d, now, p, kTxMessage, false);
    }
    return;
  }
  if (q.root == "Control" && q.cmdType == "DeviceControl") {
    if (!q.ptzCmd.empty()) {
      ZRSimPtz ptz;
      // PTZ commands get no answer document (the platform does not wait for one).
      Log("ptz", id, ZRSimReadPtz(q.ptzCmd, &ptz) ? ZRSimPtzText(ptz) : "unreadable " + q.ptzCmd);
      return;
    }
    if (!q.teleBoot.empty()) {
      Log("reboot", d.plan.id, "TeleBoot: unregistering, back in 2 s");
      while (!d.dialogs.empty()) EndDialog(d, 0, true);
      // Tick sends a new REGISTER once now ≥ rebootAtMs and the device is kIdle.
      d.rebootAtMs = now + kRebootMs;
      if (d.reg == Device::kRegistered) StartRegister(d, now, 0);
      return;
    }
    // The first non-empty command among record, guard and alarm is reported. The answer's result
    // is false only when none was given.
    std::string what = !q.recordCmd.empty()  ? q.recordCmd
                       : !q.guardCmd.empty() ? q.guardCmd
                       : !q.alarmCmd.empty() ? q.alarmCmd
                                             : std::string("unknown");
    Log("control", id, what);
    SendManscdp(d, now, ZRSimDeviceControlResponse(q.sn, id, what != "unknown"), kTxMessage, false);
    return;
  }
  Log("ignored", id, q.root + " " + q.cmdType);
}
