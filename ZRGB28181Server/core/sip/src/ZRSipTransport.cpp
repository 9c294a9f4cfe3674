// The stack's transport: resolving and sending, serialising, the receive
// thread (recvmmsg batches) and the dispatch of each received message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <osip2/osip_time.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ZRSipDigest.h"
#include "ZRSipStackImpl.h"

namespace zrsip {

int64_t SystemClock::OsipUs() const {
  struct timeval tv;
  osip_gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t SystemClock::MonotonicUs() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool UdpWire::Send(std::string_view bytes, const char* host, int port) {
  sockaddr_in sa;
  if (*sock_ < 0 || !Resolve(host, port > 0 ? port : 5060, &sa)) return false;
  ssize_t n =
      sendto(*sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  return n == static_cast<ssize_t>(bytes.size());
}

bool Resolve(const char* host, int port, sockaddr_in* sa) {
  std::memset(sa, 0, sizeof(*sa));
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  if (!host || !*host) return false;
  if (inet_pton(AF_INET, host, &sa->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
  sa->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace zrsip

using namespace zrsip;

// The address we put in Via and Contact for messages towards dest.
std::string ZRSipStack::Impl::LocalHostFor(const char* dest_host, int dest_port) {
  if (!bound_addr.empty() && bound_addr != "0.0.0.0") return bound_addr;
  sockaddr_in sa;
  std::string out = "127.0.0.1";
  if (!Resolve(dest_host, dest_port > 0 ? dest_port : 5060, &sa)) return out;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return out;
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    char buf[INET_ADDRSTRLEN];
    if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        inet_ntop(AF_INET, &local.sin_addr, buf, sizeof(buf)))
      out = buf;
  }
  close(s);
  return out;
}

// Where a request goes: the first loose route, otherwise the request URI.
void ZRSipStack::Impl::RequestDestination(const osip_message_t* m, std::string* host, int* port) {
  osip_route_t* route = static_cast<osip_route_t*>(osip_list_get(&m->routes, 0));
  const osip_uri_t* uri = m->req_uri;
  if (route && route->url) {
    osip_uri_param_t* lr = nullptr;
    osip_uri_uparam_get_byname(route->url, const_cast<char*>("lr"), &lr);
    if (lr) uri = route->url;
  }
  *host = uri && uri->host ? uri->host : "";
  *port = uri && uri->port ? std::atoi(uri->port) : 5060;
  if (*port <= 0) *port = 5060;
}

int ZRSipStack::Impl::SendTo(osip_message_t* msg, const char* host, int port) {
  if (!msg || !host) return -1;
  osip_message_force_update(msg);
  char* buf = nullptr;
  size_t len = 0;
  if (osip_message_to_str(msg, &buf, &len) != 0 || !buf) return -1;
  bool sent = wire->Send(std::string_view(buf, len), host, port);
  osip_free(buf);
  return sent ? 0 : -1;
}

void ZRSipStack::Impl::SendResponseDirect(osip_message_t* resp) {
  char* host = nullptr;
  int port = 5060;
  osip_response_get_destination(resp, &host, &port);
  if (host) {
    SendTo(resp, host, port);
    osip_free(host);
  }
}

// Sends bytes already serialised; false when they could not be sent.
bool ZRSipStack::Impl::SendWire(const std::string& bytes, const char* host, int port) {
  return wire->Send(bytes, host, port);
}

bool ZRSipStack::Impl::Serialise(osip_message_t* m, std::string* out) {
  osip_message_force_update(m);
  char* buf = nullptr;
  size_t len = 0;
  if (osip_message_to_str(m, &buf, &len) != 0 || !buf) return false;
  out->assign(buf, len);
  osip_free(buf);
  return true;
}

void ZRSipStack::Impl::OnRequest(osip_event_t* evt, const char* host, int port) {
  osip_message_t* req = evt->sip;
  osip_message_fix_last_via_header(req, host, port);
  ServerKey(req, &rx_key);
  if (RepeatAnswer(req, rx_key)) {
    osip_event_free(evt);
    return;
  }
  if (TrInfo* ti = MatchServer(rx_key)) {
    if (!ti->tr) {
      evt->sip = nullptr;
      osip_event_free(evt);
      OwnServerRepeat(*ti, req);
      return;
    }
    AddEvent(ti->tr, evt);
    Execute();
    return;
  }
  if (MSG_IS_ACK(req)) {
    OnAck(evt);
    return;
  }
  if (MSG_IS_CANCEL(req)) {
    OnCancel(evt, host, port);
    return;
  }
  if (ToTag(req)) {
    Call* c = FindDialogCall(req);
    if (c) {
      OnInDialogRequest(evt, c, host, port);
    } else {
      int tid = NewServerTr(evt, TrKind::AutoIn, 0, host, port);
      if (tid) SendAnswer(tid, 481, nullptr);
    }
    return;
  }
  // A new request the application would have to answer, while it is that
  // far behind: refused, so that a flood cannot take memory without bound.
  // (Requests inside dialogs, answers and time-outs still queue.)
  if (QueueFull()) {
    RefuseBusy(evt, host, port);
    return;
  }
  if (MSG_IS_INVITE(req)) {
    OnNewInvite(evt, host, port);
    return;
  }
  auto* ev = NewEvent(EXOSIP_MESSAGE_NEW, "request received");
  int tid = NewServerTr(evt, TrKind::PlainIn, 0, host, port, &ev->request);
  if (!tid) {
    delete ev;
    return;
  }
  ev->tid = tid;
  Push(ev);
}

void ZRSipStack::Impl::OnResponse(osip_event_t* evt) {
  osip_message_t* resp = evt->sip;
  if (TrInfo* ti = MatchClient(resp)) {
    if (!ti->tr) {
      evt->sip = nullptr;
      osip_event_free(evt);
      OwnClientAnswer(*ti, resp);
      Execute();
      return;
    }
    AddEvent(ti->tr, evt);
    Execute();
    return;
  }
  // A retransmitted 2xx to our INVITE after its transaction ended: re-send the ACK.
  if (MSG_IS_STATUS_2XX(resp) && StrEq(resp->cseq->method, "INVITE")) {
    for (auto& [id, c] : calls) {
      if (c->uac && c->ack && c->last2xx && SameCallId(c->invite, resp) &&
          StrEq(FromTag(resp), FromTag(c->invite)) && StrEq(ToTag(resp), ToTag(c->last2xx))) {
        SendTo(c->ack, c->ack_host.c_str(), c->ack_port);
        break;
      }
    }
  }
  osip_event_free(evt);
}

// The parsing half of the receive path. It touches nothing of the stack,
// so the receive thread runs it without the lock. 0 and the parsed message
// in *out, or a negative code for blank, oversized or malformed datagrams.
int ZRSipStack::Impl::Parse(const char* data, size_t length, osip_event_t** out) {
  *out = nullptr;
  if (!data || length == 0 || length > kMaxDatagram) return OSIP_BADPARAMETER;
  // Keep-alive CRLFs and other blank datagrams.
  size_t i = 0;
  while (i < length && (data[i] == '\r' || data[i] == '\n' || data[i] == ' ')) ++i;
  if (i == length) return OSIP_BADPARAMETER;
  // Unquoted digest values would make libosip2 drop the credentials.
  std::string quoted;
  if (ZRSipQuoteDigestValues(data, length, &quoted)) {
    data = quoted.data();
    length = quoted.size();
  }
  osip_event_t* evt = osip_parse(data, length);
  if (!evt) return OSIP_SYNTAXERROR;
  if (!evt->sip || !IsWellFormed(evt->sip)) {
    osip_event_free(evt);
    return OSIP_SYNTAXERROR;
  }
  *out = evt;
  return OSIP_SUCCESS;
}

// The handling half, under the lock; takes evt.
void ZRSipStack::Impl::Handle(osip_event_t* evt, const char* host, int port) {
  if (MSG_IS_REQUEST(evt->sip))
    OnRequest(evt, host && *host ? host : "127.0.0.1", port > 0 ? port : 5060);
  else
    OnResponse(evt);
}

int ZRSipStack::Impl::Receive(const char* data, size_t length, const char* host, int port) {
  if (!osip) return OSIP_BADPARAMETER;
  osip_event_t* evt = nullptr;
  int i = Parse(data, length, &evt);
  if (i != OSIP_SUCCESS) return i;
  Handle(evt, host, port);
  return OSIP_SUCCESS;
}

// The receive thread: datagrams are read in batches (one system call for
// up to kBatch) and parsed without the lock, which is then taken once for
// the whole batch and the timers, so that the application's thread waits
// for it as little as possible.
void ZRSipStack::Impl::Loop() {
  constexpr int kBatch = 32;
  constexpr size_t kSlot = kMaxDatagram + 1;
  std::vector<char> bufs(kBatch * kSlot);
  std::vector<mmsghdr> msgs(kBatch);
  std::vector<iovec> iov(kBatch);
  std::vector<sockaddr_in> src(kBatch);
  std::vector<osip_event_t*> parsed(kBatch);
  bool more = false;
  while (!stop.load()) {
    if (!more) {
      pollfd fds[2] = {{sock, POLLIN, 0}, {wake[0], POLLIN, 0}};
      poll(fds, 2, 20);
      if (fds[1].revents & POLLIN) {
        char tmp[64];
        while (read(wake[0], tmp, sizeof(tmp)) > 0) {
        }
      }
    }
    if (stop.load()) break;
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {bufs.data() + i * kSlot, kSlot};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_name = &src[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    int n = recvmmsg(sock, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) n = 0;
    more = n == kBatch;
    for (int i = 0; i < n; ++i) {
      parsed[i] = nullptr;
      size_t len = msgs[i].msg_len;
      if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) || len > kMaxDatagram) continue;  // dropped
      Parse(bufs.data() + i * kSlot, len, &parsed[i]);
    }
    std::lock_guard<std::recursive_mutex> g(mu);
    for (int i = 0; i < n; ++i) {
      if (!parsed[i]) continue;
      char host[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &src[i].sin_addr, host, sizeof(host));
      Handle(parsed[i], host, ntohs(src[i].sin_port));
    }
    RunTimers();
  }
}

// Binds the UDP socket and starts the receive thread.
int ZRSipStack::Impl::Listen(const char* addr, int port) {
  if (sock >= 0) return OSIP_WRONG_STATE;
  if (port < 0 || port > 65535) return OSIP_BADPARAMETER;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string a = addr && *addr ? addr : "0.0.0.0";
  if (inet_pton(AF_INET, a.c_str(), &sa.sin_addr) != 1) return OSIP_BADPARAMETER;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return OSIP_UNDEFINED_ERROR;
  // Room for bursts (thousands of devices registering or sending keepalives
  // at once) while the stack is busy; the system caps it at net.core.rmem_max.
  int rcvbuf = 4 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    close(s);
    return OSIP_UNDEFINED_ERROR;
  }
  socklen_t len = sizeof(sa);
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(s);
    return OSIP_UNDEFINED_ERROR;
  }
  sock = s;
  bound_addr = a;
  bound_port = ntohs(sa.sin_port);
  stop.store(false);
  thread = std::thread([this] { Loop(); });
  return OSIP_SUCCESS;
}

// Stops the receive thread (called without the lock: the thread takes it)
// and closes the socket.
void ZRSipStack::Impl::CloseTransport() {
  stop.store(true);
  if (wake[1] >= 0) {
    char c = 1;
    if (write(wake[1], &c, 1) < 0) {
    }
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::recursive_mutex> g(mu);
  for (int* fd : {&sock, &wake[0], &wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  bound_addr.clear();
  bound_port = 0;
  stop.store(false);
}
