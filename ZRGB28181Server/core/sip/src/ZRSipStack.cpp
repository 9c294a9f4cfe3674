// ZRSipStack over libosip2: transport, transactions, dialogs, registrations.
#include "ZRSipStack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osip2/osip_time.h>
#include <osipparser2/osip_md5.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZRSipDigest.h"

#ifndef ZR_SIP_USER_AGENT
#define ZR_SIP_USER_AGENT "ZRGB28181Server"
#endif

namespace {

constexpr size_t kMaxDatagram = 65535;
constexpr int64_t kT1 = 500;           // ms
constexpr int64_t kT2 = 4000;          // ms
constexpr int64_t kT4 = 5000;          // ms
constexpr int64_t kTimerH = 64 * kT1;  // 2xx retransmission give-up, unanswered sweep
constexpr int kMaxAuthRetries = 3;
constexpr int64_t kTimerJ = 64 * kT1;  // how long a non-INVITE request's answer is repeated
constexpr size_t kMaxAnswered = 200000;

// libosip2's global set-up (parser tables, transaction ids) is reference
// counted without protection on its first use.
std::mutex g_osip_global_mutex;

// The transaction a message belongs to, as a key of the stack's indexes.
// Server side (RFC 3261 17.2.3): the topmost Via's branch and sent-by and the
// method, an ACK counting as its INVITE; requests without the magic cookie
// fall back to Call-ID, From tag, CSeq and the topmost Via. Client side
// (17.1.3): the topmost Via's branch and the CSeq method.
std::string ServerKey(const osip_message_t* m) {
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !m->cseq || !m->cseq->method) return {};
  const char* method = MSG_IS_ACK(m) ? "INVITE" : m->cseq->method;
  osip_generic_param_t* branch = nullptr;
  osip_via_param_get_byname(const_cast<osip_via_t*>(via), const_cast<char*>("branch"), &branch);
  const char* b = branch && branch->gvalue ? branch->gvalue : "";
  std::string key;
  key.reserve(96);
  if (strncmp(b, "z9hG4bK", 7) == 0) {
    key.append(b).append(1, '|');
  } else {
    osip_generic_param_t* tag = nullptr;
    if (m->from)
      osip_generic_param_get_byname(&m->from->gen_params, const_cast<char*>("tag"), &tag);
    key.append("~").append(b).append(1, '|');
    if (m->call_id && m->call_id->number) key.append(m->call_id->number);
    if (m->call_id && m->call_id->host) key.append(1, '@').append(m->call_id->host);
    key.append(1, '|').append(tag && tag->gvalue ? tag->gvalue : "").append(1, '|');
    if (m->cseq->number) key.append(m->cseq->number);
    key.append(1, '|');
  }
  key.append(via->host ? via->host : "").append(1, ':').append(via->port ? via->port : "");
  key.append(1, '|').append(method);
  return key;
}

std::string ClientKey(const osip_message_t* m) {
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !m->cseq || !m->cseq->method) return {};
  osip_generic_param_t* branch = nullptr;
  osip_via_param_get_byname(const_cast<osip_via_t*>(via), const_cast<char*>("branch"), &branch);
  if (!branch || !branch->gvalue) return {};
  return std::string(branch->gvalue) + "|" + m->cseq->method;
}

// libosip2's clock (the one its transaction timers are set with), in microseconds.
int64_t OsipNowUs() {
  struct timeval tv;
  osip_gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StrEq(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
bool StrCaseEq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A message is usable by the stack when it has the headers every transaction
// and dialog rule relies on.
bool IsWellFormed(const osip_message_t* m) {
  if (!m || !m->call_id || !m->call_id->number || !m->cseq || !m->cseq->number ||
      !m->cseq->method || !m->from || !m->from->url || !m->to || !m->to->url)
    return false;
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !via->host || !via->protocol) return false;
  if (MSG_IS_REQUEST(m)) {
    if (!m->sip_method || !m->req_uri || !StrEq(m->sip_method, m->cseq->method)) return false;
  } else {
    if (m->status_code < 100 || m->status_code > 699) return false;
  }
  return true;
}

const char* FromTag(const osip_message_t* m) {
  osip_generic_param_t* p = nullptr;
  if (m && m->from)
    osip_generic_param_get_byname(&m->from->gen_params, const_cast<char*>("tag"), &p);
  return p ? p->gvalue : nullptr;
}
const char* ToTag(const osip_message_t* m) {
  osip_generic_param_t* p = nullptr;
  if (m && m->to) osip_generic_param_get_byname(&m->to->gen_params, const_cast<char*>("tag"), &p);
  return p ? p->gvalue : nullptr;
}
const char* TopBranch(const osip_message_t* m) {
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  osip_generic_param_t* p = nullptr;
  if (via) osip_via_param_get_byname(const_cast<osip_via_t*>(via), const_cast<char*>("branch"), &p);
  return p ? p->gvalue : nullptr;
}
bool SameCallId(const osip_message_t* a, const osip_message_t* b) {
  return a && b && a->call_id && b->call_id && osip_call_id_match(a->call_id, b->call_id) == 0;
}

// Copies the headers an answer repeats from its request: every Via, From,
// To, Call-ID and CSeq.
bool CloneAnswerHeaders(const osip_message_t* req, osip_message_t* m) {
  bool ok = true;
  for (int i = 0; ok && !osip_list_eol(&req->vias, i); ++i) {
    osip_via_t* v = nullptr;
    ok = osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&req->vias, i)), &v) == 0;
    if (ok) osip_list_add(&m->vias, v, -1);
  }
  return ok && osip_from_clone(req->from, &m->from) == 0 && osip_to_clone(req->to, &m->to) == 0 &&
         osip_call_id_clone(req->call_id, &m->call_id) == 0 &&
         osip_cseq_clone(req->cseq, &m->cseq) == 0;
}

// What answering a request needs of it (method, URI, Via, From, To, Call-ID,
// CSeq): kept by a server transaction whose full request goes to the
// application in an event.
osip_message_t* AnswerBase(const osip_message_t* req) {
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return nullptr;
  m->sip_method = osip_strdup(req->sip_method);
  m->sip_version = osip_strdup(req->sip_version ? req->sip_version : "SIP/2.0");
  const bool ok = (!req->req_uri || osip_uri_clone(req->req_uri, &m->req_uri) == 0) &&
                  CloneAnswerHeaders(req, m);
  if (!ok) {
    osip_message_free(m);
    return nullptr;
  }
  return m;
}

osip_message_t* Clone(const osip_message_t* m) {
  osip_message_t* c = nullptr;
  if (m && osip_message_clone(m, &c) != 0) return nullptr;
  return c;
}

void RemoveHeaders(osip_message_t* m, const char* name) {
  int pos = 0;
  for (;;) {
    osip_header_t* h = nullptr;
    int i = osip_message_header_get_byname(m, name, pos, &h);
    if (i < 0 || !h) break;
    osip_list_remove(&m->headers, i);
    osip_header_free(h);
    pos = i;
  }
}

int HeaderInt(const osip_message_t* m, const char* name, int fallback) {
  osip_header_t* h = nullptr;
  if (osip_message_header_get_byname(m, name, 0, &h) >= 0 && h && h->hvalue)
    return std::atoi(h->hvalue);
  return fallback;
}

void ClearAuthorizations(osip_message_t* m) {
  osip_list_special_free(&m->authorizations,
                         reinterpret_cast<void (*)(void*)>(osip_authorization_free));
  osip_list_special_free(&m->proxy_authorizations,
                         reinterpret_cast<void (*)(void*)>(osip_authorization_free));
}

void ClearVias(osip_message_t* m) {
  osip_list_special_free(&m->vias, reinterpret_cast<void (*)(void*)>(osip_via_free));
}

int ClassIndex(int status) {
  if (status < 200) return 0;
  if (status < 300) return 1;
  if (status < 400) return 2;
  if (status < 500) return 3;
  if (status < 600) return 4;
  return 5;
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

struct Credential {
  std::string username, userid, passwd, ha1, realm;
};

enum class TrKind {
  PlainOut,
  RegOut,
  InviteOut,
  CallOut,
  CancelOut,
  PlainIn,
  InviteIn,
  CallIn,
  AutoIn
};

// Non-INVITE transaction states (RFC 3261 17.1.2, 17.2.2); "terminated" is
// the transaction's removal.
enum NiState { kNiTrying, kNiProceeding, kNiCompleted };

struct TrInfo {
  // INVITE transactions run in libosip2's state machines. Non-INVITE ones,
  // nearly all of the traffic, are run by the stack itself: libosip2 gives
  // every transaction a 15 KB zeroed record and a locked event queue, which
  // cost more than the rest of a request's handling.
  osip_transaction_t* tr = nullptr;
  int tid = 0;
  bool server = false;
  NiState state = kNiTrying;
  osip_message_t* request = nullptr;  // owned; a server's is freed once answered
  std::string wire;                   // client: the request as sent; server: the last answer
  std::string dest_host;              // client: where the request goes
  int dest_port = 0;
  int64_t retx_at = -1, retx_interval = 0, timeout_at = -1, end_at = -1;  // us, libosip2 clock
  TrKind kind = TrKind::PlainIn;
  int cid = 0;
  int rid = 0;
  std::string to_tag;     // tag of our answers on a server transaction
  std::string peer_host;  // where a received request came from
  int peer_port = 0;
  int64_t created = 0;
  std::string key;        // its entry in the server or client index
  int64_t timer_at = -1;  // when its next timer is due (libosip2 clock, us); -1 none

  const osip_message_t* Request() const { return tr ? tr->orig_request : request; }
};

struct Call {
  int cid = 0;
  int did = 0;
  bool uac = false;
  osip_message_t* invite = nullptr;  // the INVITE sent or received
  int inv_tid = 0;
  osip_dialog_t* dialog = nullptr;
  std::string local_tag;              // our To tag (incoming INVITE)
  osip_message_t* last2xx = nullptr;  // 2xx received (UAC) or sent (UAS)
  osip_message_t* ack = nullptr;      // ACK sent (UAC), re-sent on 2xx retransmissions
  std::string ack_host;
  int ack_port = 0;
  bool provisional = false;     // a 1xx arrived for our INVITE
  bool cancel_pending = false;  // terminate asked before any 1xx
  bool acked = false;           // UAS: the ACK for our 2xx arrived
  bool ended = false;
  int auth_retries = 0;
  int64_t retx_next = 0, retx_interval = 0, retx_start = 0;
  int64_t release_at = 0;
  ~Call() {
    osip_message_free(invite);
    osip_message_free(last2xx);
    osip_message_free(ack);
    if (dialog) osip_dialog_free(dialog);
  }
};

struct Reg {
  int rid = 0;
  osip_message_t* last_request = nullptr;   // the last REGISTER sent (or built initially)
  osip_message_t* last_response = nullptr;  // the last final answer
  int tid = 0;                              // transaction of the last REGISTER sent
  int expires = 0;                          // expiry asked in the last REGISTER
  bool active = false;                      // registered and to be refreshed
  int64_t refresh_at = 0;
  int retries = 0;  // challenged REGISTERs sent since the last success
  std::string aor, registrar;
  ~Reg() {
    osip_message_free(last_request);
    osip_message_free(last_response);
  }
};

// Parsed forms of the last few To / From texts of requests we build. The
// queries sent to a device one after another carry the same To, and our own
// From hardly changes: copying a parsed header costs a fraction of parsing
// its text again.
class ParsedAddresses {
 public:
  ParsedAddresses() = default;
  ParsedAddresses(const ParsedAddresses&) = delete;
  ParsedAddresses& operator=(const ParsedAddresses&) = delete;
  ~ParsedAddresses() {
    for (Entry& e : entries_) osip_from_free(e.value);
  }

  // A new header in *out that is `text` parsed as a From / To value (the two
  // share their syntax and type). 0, or libosip2's error with *out null.
  int Get(const char* text, osip_from_t** out) {
    *out = nullptr;
    for (Entry& e : entries_) {
      if (e.value && e.text == text) return osip_from_clone(e.value, out);
    }
    osip_from_t* parsed = nullptr;
    int i = osip_from_init(&parsed);
    if (i != 0) return i;
    i = osip_from_parse(parsed, text);
    if (i != 0) {
      osip_from_free(parsed);
      return i;
    }
    i = osip_from_clone(parsed, out);
    Entry& e = entries_[next_++ % kEntries];
    osip_from_free(e.value);
    e.value = parsed;
    e.text = text;
    return i;
  }

 private:
  static constexpr size_t kEntries = 4;
  struct Entry {
    std::string text;
    osip_from_t* value = nullptr;
  };
  Entry entries_[kEntries];
  size_t next_ = 0;
};

}  // namespace

ZRSipEvent::~ZRSipEvent() {
  osip_message_free(request);
  osip_message_free(response);
  osip_message_free(ack);
}

struct ZRSipStack::Impl {
  std::recursive_mutex mu;
  osip_t* osip = nullptr;
  int sock = -1;
  int wake[2] = {-1, -1};
  std::string bound_addr;
  int bound_port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> last_automatic{0};  // NowMs() of the last automatic_action
  std::string user_agent = ZR_SIP_USER_AGENT;
  std::mt19937_64 rng{std::random_device{}()};
  ParsedAddresses addresses;  // To / From of the requests BuildRequest makes
  std::string via_sent_by;    // of via_template (see AddVia)
  std::unique_ptr<osip_via_t, void (*)(osip_via_t*)> via_template{nullptr, &osip_via_free};

  std::unordered_map<int, TrInfo> trs;
  // Transactions by key (ServerKey / ClientKey). libosip2's own lists are
  // kept empty: they are searched linearly for every datagram and by every
  // timer pass, which made each datagram cost milliseconds once tens of
  // thousands of transactions were alive. The stack matches messages, runs
  // each transaction's events and its timers itself.
  std::unordered_map<std::string, int> server_index, client_index;
  std::unordered_map<int, int> trs_of_call;    // live transactions per call id
  std::vector<int> pending;                    // transactions with queued events
  using TimerEntry = std::pair<int64_t, int>;  // due time (us), tid
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> timers;
  int64_t next_sweep = 0;
  std::map<int, std::unique_ptr<Call>> calls;
  std::map<int, std::unique_ptr<Reg>> regs;
  int next_cid = 1, next_did = 1, next_rid = 1;
  // Ids of the stack's own transactions, far above libosip2's (which count
  // from 1 for the whole process).
  int next_own_tid = 1 << 30;
  std::vector<Credential> creds;
  std::vector<int> killed;
  // Final answers to non-INVITE requests (branch with the RFC 3261 cookie),
  // by ServerKey, repeated for a retransmitted request during kTimerJ (timer
  // J). The transaction itself ends as soon as it is answered: only the
  // answer's bytes are kept, at most kMaxAnswered of them.
  struct Answered {
    std::string bytes;
    std::string host;
    int port = 0;
    int64_t at = 0;
  };
  std::unordered_map<std::string, Answered> answered;
  std::deque<std::pair<int64_t, std::string>> answered_order;
  int exec_depth = 0;

  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<ZRSipEvent*> queue;

  // ---- small helpers -------------------------------------------------------

  std::string RandomToken(int digits) {
    static const char kDigits[] = "0123456789";
    std::string s;
    for (int i = 0; i < digits; ++i) s += kDigits[rng() % 10];
    if (s[0] == '0') s[0] = '1';
    return s;
  }
  std::string RandomHex(int n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += kHex[rng() % 16];
    return s;
  }

  void Push(ZRSipEvent* ev) {
    {
      std::lock_guard<std::mutex> g(qmu);
      queue.push_back(ev);
    }
    qcv.notify_one();
  }

  ZRSipEvent* NewEvent(int type, const char* info) {
    auto* ev = new ZRSipEvent;
    ev->type = type;
    std::strncpy(ev->textinfo, info, sizeof(ev->textinfo) - 1);
    return ev;
  }

  Call* FindCall(int cid) {
    auto it = calls.find(cid);
    return it == calls.end() ? nullptr : it->second.get();
  }
  Call* FindCallByDid(int did) {
    if (did <= 0) return nullptr;
    for (auto& [id, c] : calls)
      if (c->did == did) return c.get();
    return nullptr;
  }
  Reg* FindReg(int rid) {
    auto it = regs.find(rid);
    return it == regs.end() ? nullptr : it->second.get();
  }
  TrInfo* FindTr(int tid) {
    auto it = trs.find(tid);
    return it == trs.end() ? nullptr : &it->second;
  }

  // The address we put in Via and Contact for messages towards dest.
  std::string LocalHostFor(const char* dest_host, int dest_port) {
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
  void RequestDestination(const osip_message_t* m, std::string* host, int* port) {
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

  int SendTo(osip_message_t* msg, const char* host, int port) {
    if (sock < 0 || !msg || !host) return -1;
    sockaddr_in sa;
    if (!Resolve(host, port > 0 ? port : 5060, &sa)) return -1;
    osip_message_force_update(msg);
    char* buf = nullptr;
    size_t len = 0;
    if (osip_message_to_str(msg, &buf, &len) != 0 || !buf) return -1;
    ssize_t n = sendto(sock, buf, len, 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    osip_free(buf);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
  }

  // Keeps the final answer of a non-INVITE server transaction (by its
  // ServerKey) so that a retransmitted request gets it again.
  void RememberAnswerBytes(std::string key, std::string bytes, std::string host, int port) {
    int64_t now = NowMs();
    answered[key] = Answered{std::move(bytes), std::move(host), port, now};
    answered_order.emplace_back(now, std::move(key));
    while (!answered_order.empty() &&
           (answered_order.front().first < now - kTimerJ || answered_order.size() > kMaxAnswered)) {
      auto it = answered.find(answered_order.front().second);
      if (it != answered.end() && it->second.at == answered_order.front().first) {
        answered.erase(it);
      }
      answered_order.pop_front();
    }
  }

  // A retransmission of a non-INVITE request already answered: the answer
  // again. True when the request was handled so.
  bool RepeatAnswer(const osip_message_t* req) {
    if (answered.empty() || MSG_IS_INVITE(req) || MSG_IS_ACK(req) || !req->cseq) return false;
    auto it = answered.find(ServerKey(req));
    if (it == answered.end() || it->second.at < NowMs() - kTimerJ) return false;
    sockaddr_in sa;
    if (Resolve(it->second.host.c_str(), it->second.port, &sa)) {
      sendto(sock, it->second.bytes.data(), it->second.bytes.size(), 0,
             reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    }
    return true;
  }

  void SendResponseDirect(osip_message_t* resp) {
    char* host = nullptr;
    int port = 5060;
    osip_response_get_destination(resp, &host, &port);
    if (host) {
      SendTo(resp, host, port);
      osip_free(host);
    }
  }

  // Our Via, "SIP/2.0/UDP <sent-by>;rport;branch=z9hG4bK<10 digits>": the
  // parsed form for the last sent-by is kept and copied with a new branch.
  int AddVia(osip_message_t* m) {
    std::string host;
    int port = 0;
    RequestDestination(m, &host, &port);
    std::string sent_by = LocalHostFor(host.c_str(), port) + ":" + std::to_string(bound_port);
    if (!via_template || via_sent_by != sent_by) {
      osip_via_t* parsed = nullptr;
      if (osip_via_init(&parsed) != 0) return OSIP_NOMEM;
      std::string text = "SIP/2.0/UDP " + sent_by + ";rport;branch=z9hG4bK0";
      if (osip_via_parse(parsed, text.c_str()) != 0) {
        osip_via_free(parsed);
        return OSIP_SYNTAXERROR;
      }
      via_template.reset(parsed);
      via_sent_by = sent_by;
    }
    osip_via_t* via = nullptr;
    if (osip_via_clone(via_template.get(), &via) != 0 || !via) return OSIP_NOMEM;
    osip_generic_param_t* branch = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &branch);
    if (!branch) {
      osip_via_free(via);
      return OSIP_SYNTAXERROR;
    }
    osip_free(branch->gvalue);
    branch->gvalue = osip_strdup(("z9hG4bK" + RandomToken(10)).c_str());
    osip_list_add(&m->vias, via, -1);
    m->message_property = 2;
    return OSIP_SUCCESS;
  }

  std::string ContactFor(const osip_message_t* m, const char* user) {
    std::string host;
    int port = 0;
    RequestDestination(m, &host, &port);
    std::string c = "<sip:";
    if (user && *user) c += std::string(user) + "@";
    c += LocalHostFor(host.c_str(), port) + ":" + std::to_string(bound_port) + ">";
    return c;
  }

  // A new request outside any dialog.
  int BuildRequest(const char* method, const char* requri, const char* to, const char* from,
                   const char* route, int cseq, osip_message_t** out) {
    *out = nullptr;
    if (!method || !*method || !to || !*to || !from || !*from) return OSIP_BADPARAMETER;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0) return OSIP_NOMEM;
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    osip_uri_t* ru = nullptr;
    bool ok = addresses.Get(to, &m->to) == 0 && m->to && m->to->url && m->to->url->host &&
              addresses.Get(from, &m->from) == 0 && m->from && m->from->url;
    if (ok) {
      if (requri && *requri) {
        ok = osip_uri_init(&ru) == 0 && osip_uri_parse(ru, requri) == 0 && ru->host;
      } else {
        ok = osip_uri_clone(m->to->url, &ru) == 0;
      }
      if (ru) osip_message_set_uri(m, ru);
    }
    if (ok && route && *route) ok = osip_message_set_route(m, route) == 0;
    if (ok) {
      if (!FromTag(m)) osip_from_set_tag(m->from, osip_strdup(RandomToken(10).c_str()));
      ok = osip_message_set_call_id(m, RandomToken(18).c_str()) == 0;
    }
    if (ok) ok = osip_message_set_cseq(m, (std::to_string(cseq) + " " + method).c_str()) == 0;
    if (ok) ok = AddVia(m) == 0;
    if (!ok) {
      osip_message_free(m);
      return OSIP_SYNTAXERROR;
    }
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, user_agent.c_str());
    *out = m;
    return OSIP_SUCCESS;
  }

  // A request inside the dialog of call c.
  int BuildInDialog(Call* c, const char* method, osip_message_t** out) {
    *out = nullptr;
    osip_dialog_t* d = c->dialog;
    if (!d || !d->local_uri || !d->remote_uri || !d->call_id) return OSIP_WRONG_STATE;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0) return OSIP_NOMEM;
    osip_message_set_method(m, osip_strdup(method));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    osip_uri_t* ru = nullptr;
    const osip_uri_t* target = d->remote_contact_uri && d->remote_contact_uri->url
                                   ? d->remote_contact_uri->url
                                   : d->remote_uri->url;
    bool ok = target && osip_uri_clone(target, &ru) == 0;
    if (ok) osip_message_set_uri(m, ru);
    ok = ok && osip_from_clone(d->local_uri, &m->from) == 0 &&
         osip_to_clone(d->remote_uri, &m->to) == 0;
    if (ok && !FromTag(m) && d->local_tag) osip_from_set_tag(m->from, osip_strdup(d->local_tag));
    if (ok && !ToTag(m) && d->remote_tag) osip_to_set_tag(m->to, osip_strdup(d->remote_tag));
    ok = ok && osip_message_set_call_id(m, d->call_id) == 0;
    if (ok) {
      int n = std::strcmp(method, "ACK") == 0 ? d->local_cseq : ++d->local_cseq;
      if (std::strcmp(method, "ACK") == 0 && c->invite && c->invite->cseq)
        n = std::atoi(c->invite->cseq->number);
      ok = osip_message_set_cseq(m, (std::to_string(n) + " " + method).c_str()) == 0;
    }
    for (int i = 0; ok && !osip_list_eol(&d->route_set, i); ++i) {
      osip_route_t* r = static_cast<osip_route_t*>(osip_list_get(&d->route_set, i));
      osip_route_t* rc = nullptr;
      ok = osip_route_clone(r, &rc) == 0;
      if (ok) osip_list_add(&m->routes, rc, -1);
    }
    ok = ok && AddVia(m) == 0;
    if (!ok) {
      osip_message_free(m);
      return OSIP_UNDEFINED_ERROR;
    }
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, user_agent.c_str());
    *out = m;
    return OSIP_SUCCESS;
  }

  // ---- transactions --------------------------------------------------------

  // Queues an event on a transaction; Execute() runs it.
  void AddEvent(osip_transaction_t* tr, osip_event_t* ev) {
    ev->transactionid = tr->transactionid;
    osip_transaction_add_event(tr, ev);
    pending.push_back(tr->transactionid);
  }

  // Runs the queued events of every transaction that has some, in the order
  // they were queued. Callbacks that queue more (answers, CANCELs) are run by
  // the outermost call, never from inside a transaction's state machine.
  void Execute() {
    if (!osip || exec_depth > 0) return;
    ++exec_depth;
    std::vector<int> batch;
    while (!pending.empty()) {
      batch.clear();
      batch.swap(pending);
      for (int tid : batch) {
        TrInfo* ti = FindTr(tid);
        if (!ti) continue;
        osip_transaction_t* tr = ti->tr;
        if (!tr) {
          ScheduleTimer(tid);
          continue;
        }
        while (osip_event_t* ev = static_cast<osip_event_t*>(osip_fifo_tryget(tr->transactionff)))
          osip_transaction_execute(tr, ev);
        ScheduleTimer(tid);
      }
    }
    --exec_depth;
    FreeKilled();
  }

  // The earliest timer of a transaction that can fire in its current state
  // (the conditions of libosip2's own timer passes); -1 when none.
  static int64_t NextTimerUs(const osip_transaction_t* tr) {
    int64_t best = -1;
    auto consider = [&best](const struct timeval& t) {
      if (t.tv_sec == -1) return;
      int64_t us = static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
      if (best < 0 || us < best) best = us;
    };
    switch (tr->ctx_type) {
      case ICT:
        if (!tr->ict_context) break;
        if (tr->state == ICT_CALLING) {
          consider(tr->ict_context->timer_a_start);
          consider(tr->ict_context->timer_b_start);
        } else if (tr->state == ICT_COMPLETED) {
          consider(tr->ict_context->timer_d_start);
        }
        break;
      case NICT:
        if (!tr->nict_context) break;
        if (tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING) {
          consider(tr->nict_context->timer_e_start);
          consider(tr->nict_context->timer_f_start);
        } else if (tr->state == NICT_COMPLETED) {
          consider(tr->nict_context->timer_k_start);
        }
        break;
      case IST:
        if (!tr->ist_context) break;
        if (tr->state == IST_COMPLETED) {
          consider(tr->ist_context->timer_g_start);
          consider(tr->ist_context->timer_h_start);
        } else if (tr->state == IST_CONFIRMED) {
          consider(tr->ist_context->timer_i_start);
        }
        break;
      case NIST:
        if (tr->nist_context && tr->state == NIST_COMPLETED)
          consider(tr->nist_context->timer_j_start);
        break;
    }
    return best;
  }

  void ScheduleTimer(int tid) {
    TrInfo* ti = FindTr(tid);
    if (!ti) return;
    int64_t at = ti->tr ? NextTimerUs(ti->tr) : NextOwnTimerUs(*ti);
    if (at == ti->timer_at) return;
    ti->timer_at = at;
    if (at >= 0) timers.emplace(at, tid);
  }

  static osip_event_t* TimerEvent(type_t type, int tid) {
    auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    if (!ev) return nullptr;
    std::memset(ev, 0, sizeof(*ev));
    ev->type = type;
    ev->transactionid = tid;
    return ev;
  }

  // The timer event due on tr at `now` (one per pass, in libosip2's order of
  // precedence), or null.
  static osip_event_t* DueTimer(const osip_transaction_t* tr, int64_t now) {
    auto due = [now](const struct timeval& t) {
      return t.tv_sec != -1 && static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec <= now;
    };
    int tid = tr->transactionid;
    switch (tr->ctx_type) {
      case ICT: {
        const osip_ict_t* c = tr->ict_context;
        if (!c) return nullptr;
        if (tr->state == ICT_CALLING && due(c->timer_b_start)) return TimerEvent(TIMEOUT_B, tid);
        if (tr->state == ICT_CALLING && due(c->timer_a_start)) return TimerEvent(TIMEOUT_A, tid);
        if (tr->state == ICT_COMPLETED && due(c->timer_d_start)) return TimerEvent(TIMEOUT_D, tid);
        return nullptr;
      }
      case NICT: {
        const osip_nict_t* c = tr->nict_context;
        if (!c) return nullptr;
        bool trying = tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING;
        if (tr->state == NICT_COMPLETED && due(c->timer_k_start)) return TimerEvent(TIMEOUT_K, tid);
        if (trying && due(c->timer_f_start)) return TimerEvent(TIMEOUT_F, tid);
        if (trying && due(c->timer_e_start)) return TimerEvent(TIMEOUT_E, tid);
        return nullptr;
      }
      case IST: {
        const osip_ist_t* c = tr->ist_context;
        if (!c) return nullptr;
        if (tr->state == IST_CONFIRMED && due(c->timer_i_start)) return TimerEvent(TIMEOUT_I, tid);
        if (tr->state == IST_COMPLETED && due(c->timer_h_start)) return TimerEvent(TIMEOUT_H, tid);
        if (tr->state == IST_COMPLETED && due(c->timer_g_start)) return TimerEvent(TIMEOUT_G, tid);
        return nullptr;
      }
      case NIST: {
        const osip_nist_t* c = tr->nist_context;
        if (c && tr->state == NIST_COMPLETED && due(c->timer_j_start))
          return TimerEvent(TIMEOUT_J, tid);
        return nullptr;
      }
    }
    return nullptr;
  }

  // Fires the transaction timers that are due.
  void RunTransactionTimers() {
    if (timers.empty()) return;
    int64_t now = OsipNowUs();
    while (!timers.empty() && timers.top().first <= now) {
      auto [at, tid] = timers.top();
      timers.pop();
      TrInfo* ti = FindTr(tid);
      if (!ti || ti->timer_at != at) continue;  // gone, or rescheduled since
      ti->timer_at = -1;
      if (!ti->tr) {
        OwnTimer(tid, now);
        continue;
      }
      if (osip_event_t* ev = DueTimer(ti->tr, now)) {
        AddEvent(ti->tr, ev);
      } else {
        pending.push_back(tid);  // not due after all: only schedule again
      }
    }
    Execute();
  }

  void FreeKilled() {
    std::vector<int> ids;
    ids.swap(killed);
    for (int tid : ids) RemoveTr(tid);
  }

  void RemoveTr(int tid) {
    auto it = trs.find(tid);
    if (it == trs.end()) return;
    TrInfo& ti = it->second;
    auto& index = ti.server ? server_index : client_index;
    auto at = index.find(ti.key);
    if (at != index.end() && at->second == tid) index.erase(at);
    if (ti.cid) {
      auto n = trs_of_call.find(ti.cid);
      if (n != trs_of_call.end() && --n->second <= 0) trs_of_call.erase(n);
    }
    if (ti.tr) osip_transaction_free(ti.tr);
    osip_message_free(ti.request);
    trs.erase(it);
  }

  // ---- the stack's own non-INVITE transactions ------------------------------

  static int64_t NextOwnTimerUs(const TrInfo& ti) {
    if (ti.state == kNiCompleted) return ti.end_at;
    if (ti.server) return -1;  // unanswered requests are swept by RunTimers
    int64_t at = ti.timeout_at;
    if (ti.retx_at >= 0 && (at < 0 || ti.retx_at < at)) at = ti.retx_at;
    return at;
  }

  // Sends bytes already serialised; false when they could not be sent.
  bool SendWire(const std::string& bytes, const char* host, int port) {
    sockaddr_in sa;
    if (sock < 0 || !Resolve(host, port > 0 ? port : 5060, &sa)) return false;
    ssize_t n =
        sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    return n == static_cast<ssize_t>(bytes.size());
  }

  static bool Serialise(osip_message_t* m, std::string* out) {
    osip_message_force_update(m);
    char* buf = nullptr;
    size_t len = 0;
    if (osip_message_to_str(m, &buf, &len) != 0 || !buf) return false;
    out->assign(buf, len);
    osip_free(buf);
    return true;
  }

  // A new transaction record of ours, indexed; takes `request`.
  TrInfo& NewOwnTransaction(bool server, osip_message_t* request, TrKind kind, int cid, int rid) {
    int tid = next_own_tid++;
    if (next_own_tid <= 0) next_own_tid = 1 << 30;
    TrInfo& ti = trs[tid];
    ti.tid = tid;
    ti.server = server;
    ti.request = request;
    ti.kind = kind;
    ti.cid = cid;
    ti.rid = rid;
    ti.created = NowMs();
    ti.key = server ? ServerKey(request) : ClientKey(request);
    if (!ti.key.empty()) (server ? server_index : client_index)[ti.key] = tid;
    if (cid) ++trs_of_call[cid];
    return ti;
  }

  // Client: sends the request and arms timers E and F. Takes msg.
  int SendOwnRequest(osip_message_t* msg, TrKind kind, int cid, int rid) {
    TrInfo& ti = NewOwnTransaction(false, msg, kind, cid, rid);
    int tid = ti.tid;
    RequestDestination(msg, &ti.dest_host, &ti.dest_port);
    if (!Serialise(msg, &ti.wire) || !SendWire(ti.wire, ti.dest_host.c_str(), ti.dest_port)) {
      // As a transport error: reported like a time-out, after the caller has the id.
      ti.timeout_at = 0;
      pending.push_back(tid);
      return tid;
    }
    int64_t now = OsipNowUs();
    ti.retx_interval = kT1;
    ti.retx_at = now + kT1 * 1000;
    ti.timeout_at = now + kTimerH * 1000;  // timer F = 64 * T1
    pending.push_back(tid);
    return tid;
  }

  void OwnTimer(int tid, int64_t now) {
    TrInfo* ti = FindTr(tid);
    if (!ti) return;
    if (ti->state == kNiCompleted) {
      if (now >= ti->end_at) {
        RemoveTr(tid);  // timer K / J
      } else {
        ScheduleTimer(tid);
      }
      return;
    }
    if (ti->server) return;
    if (now >= ti->timeout_at) {  // timer F, or the request could not be sent
      OnNictAnswer(*ti, nullptr, true);
      RemoveTr(tid);
      return;
    }
    if (now >= ti->retx_at) {  // timer E
      SendWire(ti->wire, ti->dest_host.c_str(), ti->dest_port);
      ti->retx_interval = ti->state == kNiTrying ? std::min(ti->retx_interval * 2, kT2) : kT2;
      ti->retx_at = now + ti->retx_interval * 1000;
    }
    ScheduleTimer(tid);
  }

  // Client: an answer matched to our request. Takes resp.
  void OwnClientAnswer(TrInfo& ti, osip_message_t* resp) {
    int tid = ti.tid;
    if (ti.state == kNiCompleted) {  // a repeated final answer: absorbed
      osip_message_free(resp);
      return;
    }
    if (resp->status_code < 200) {
      ti.state = kNiProceeding;
      OnNictAnswer(ti, resp);
      osip_message_free(resp);
    } else {
      ti.state = kNiCompleted;
      ti.end_at = OsipNowUs() + kT4 * 1000;  // timer K: absorbs repeated answers
      ti.retx_at = ti.timeout_at = -1;
      ti.wire.clear();
      OnNictAnswer(ti, resp, true);
    }
    ScheduleTimer(tid);
  }

  // Server: a repeated request of a transaction still alive. Takes req.
  void OwnServerRepeat(TrInfo& ti, osip_message_t* req) {
    osip_message_free(req);
    // Trying: nothing to repeat yet; Proceeding / Completed: the last answer.
    if (ti.state != kNiTrying && !ti.wire.empty())
      SendWire(ti.wire, ti.dest_host.c_str(), ti.dest_port);
  }

  // Server: sends answer (taken) on our transaction ti.
  int SendOwnAnswer(TrInfo& ti, osip_message_t* answer) {
    int status = answer->status_code;
    char* host = nullptr;
    int port = 5060;
    osip_response_get_destination(answer, &host, &port);
    ti.dest_host = host ? host : ti.peer_host;
    ti.dest_port = host ? port : ti.peer_port;
    if (host) osip_free(host);
    bool ok = Serialise(answer, &ti.wire);
    osip_message_free(answer);
    if (!ok) return OSIP_UNDEFINED_ERROR;
    SendWire(ti.wire, ti.dest_host.c_str(), ti.dest_port);
    if (status < 200) {
      ti.state = kNiProceeding;
      return OSIP_SUCCESS;
    }
    ti.state = kNiCompleted;
    osip_message_free(ti.request);
    ti.request = nullptr;
    int tid = ti.tid;
    if (ti.key.compare(0, 7, "z9hG4bK") == 0) {
      // Repeated from `answered` from now on (see there).
      RememberAnswerBytes(ti.key, ti.wire, ti.dest_host, ti.dest_port);
      RemoveTr(tid);
    } else {
      ti.end_at = OsipNowUs() + kTimerJ * 1000;  // timer J
      ScheduleTimer(tid);
    }
    return OSIP_SUCCESS;
  }

  TrInfo* MatchServer(const osip_message_t* req) {
    if (server_index.empty()) return nullptr;
    auto it = server_index.find(ServerKey(req));
    return it == server_index.end() ? nullptr : FindTr(it->second);
  }

  TrInfo* MatchClient(const osip_message_t* resp) {
    if (client_index.empty()) return nullptr;
    auto it = client_index.find(ClientKey(resp));
    return it == client_index.end() ? nullptr : FindTr(it->second);
  }

  osip_transaction_t* NewTransaction(osip_fsm_type_t type, osip_message_t* msg, TrKind kind,
                                     int cid, int rid) {
    osip_transaction_t* tr = nullptr;
    if (osip_transaction_init(&tr, type, osip, msg) != 0 || !tr) return nullptr;
    // Out of libosip2's lists at once (see server_index): while they stay
    // empty, adding and removing costs nothing.
    osip_remove_transaction(osip, tr);
    osip_transaction_set_reserved1(tr, this);
    osip_transaction_set_in_socket(tr, sock);
    osip_transaction_set_out_socket(tr, sock);
    TrInfo ti;
    ti.tr = tr;
    ti.tid = tr->transactionid;
    ti.server = type == IST || type == NIST;
    ti.kind = kind;
    ti.cid = cid;
    ti.rid = rid;
    ti.created = NowMs();
    ti.key = ti.server ? ServerKey(msg) : ClientKey(msg);
    if (!ti.key.empty()) (ti.server ? server_index : client_index)[ti.key] = tr->transactionid;
    if (cid) ++trs_of_call[cid];
    trs[tr->transactionid] = std::move(ti);
    return tr;
  }

  // Sends a request of ours in a new client transaction; takes msg.
  int SendRequest(osip_message_t* msg, TrKind kind, int cid, int rid) {
    if (!osip) {
      osip_message_free(msg);
      return OSIP_WRONG_STATE;
    }
    osip_message_force_update(msg);
    if (!MSG_IS_INVITE(msg)) {
      int tid = SendOwnRequest(msg, kind, cid, rid);
      Execute();
      return tid;
    }
    osip_transaction_t* tr = NewTransaction(ICT, msg, kind, cid, rid);
    if (!tr) {
      osip_message_free(msg);
      return OSIP_UNDEFINED_ERROR;
    }
    int tid = tr->transactionid;
    AddEvent(tr, osip_new_outgoing_sipmessage(msg));
    Execute();
    return tid;
  }

  static bool ServerTrOpen(const TrInfo* ti) {
    if (!ti || !ti->server) return false;
    const osip_transaction_t* tr = ti->tr;
    if (!tr) return ti->state != kNiCompleted && ti->request;
    if (tr->ctx_type == IST) return tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING;
    if (tr->ctx_type == NIST)
      return tr->state == NIST_PRE_TRYING || tr->state == NIST_TRYING ||
             tr->state == NIST_PROCEEDING;
    return false;
  }

  int BuildAnswer(int tid, int status, osip_message_t** out) {
    *out = nullptr;
    if (status < 100 || status > 699) return OSIP_BADPARAMETER;
    TrInfo* ti = FindTr(tid);
    if (!ti) return OSIP_NOTFOUND;
    if (!ti->server) return OSIP_BADPARAMETER;
    if (!ServerTrOpen(ti)) return OSIP_WRONG_STATE;
    const osip_transaction_t* tr = ti->tr;
    const osip_message_t* req = ti->Request();
    if (!req) return OSIP_WRONG_STATE;
    osip_message_t* r = nullptr;
    if (osip_message_init(&r) != 0) return OSIP_NOMEM;
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, status);
    const char* reason = osip_message_get_reason(status);
    osip_message_set_reason_phrase(r, osip_strdup(reason ? reason : "Unknown"));
    if (!CloneAnswerHeaders(req, r)) {
      osip_message_free(r);
      return OSIP_UNDEFINED_ERROR;
    }
    if (!ToTag(r) && status > 100) {
      if (ti->to_tag.empty()) ti->to_tag = RandomToken(10);
      osip_to_set_tag(r->to, osip_strdup(ti->to_tag.c_str()));
    }
    osip_message_set_user_agent(r, user_agent.c_str());
    if (tr && tr->ctx_type == IST && status > 100 && status < 300) {
      // Dialog-creating answer: our Contact and the Record-Route set.
      const char* user =
          req->req_uri && req->req_uri->username ? req->req_uri->username : req->to->url->username;
      std::string host = LocalHostFor(ti->peer_host.c_str(), ti->peer_port);
      std::string contact = "<sip:";
      if (user && *user) contact += std::string(user) + "@";
      contact += host + ":" + std::to_string(bound_port) + ">";
      osip_message_set_contact(r, contact.c_str());
      for (int i = 0; !osip_list_eol(&req->record_routes, i); ++i) {
        osip_record_route_t* rr = nullptr;
        if (osip_record_route_clone(
                static_cast<osip_record_route_t*>(osip_list_get(&req->record_routes, i)), &rr) == 0)
          osip_list_add(&r->record_routes, rr, -1);
      }
    }
    *out = r;
    return OSIP_SUCCESS;
  }

  int SendAnswer(int tid, int status, osip_message_t* answer) {
    if (!answer) {
      int i = BuildAnswer(tid, status, &answer);
      if (i != 0) return i;
    }
    TrInfo* ti = FindTr(tid);
    if (!ti || !ti->server) {
      osip_message_free(answer);
      return OSIP_NOTFOUND;
    }
    if (!ServerTrOpen(ti) || answer->status_code < 100 || answer->status_code > 699) {
      osip_message_free(answer);
      return OSIP_WRONG_STATE;
    }
    if (!ti->tr) return SendOwnAnswer(*ti, answer);
    osip_transaction_t* tr = ti->tr;
    status = answer->status_code;
    osip_message_force_update(answer);
    if (tr->ctx_type == IST) {
      Call* c = FindCall(ti->cid);
      if (c && !c->uac && tid == c->inv_tid) {
        if (status > 100 && status < 300 && !c->dialog && ToTag(answer)) {
          if (osip_dialog_init_as_uas(&c->dialog, c->invite, answer) == 0 && c->dialog &&
              c->dialog->local_cseq <= 0)
            c->dialog->local_cseq = 20;
        }
        if (status >= 200 && status < 300) {
          if (c->dialog) osip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
          osip_message_free(c->last2xx);
          c->last2xx = Clone(answer);
          c->retx_start = NowMs();
          c->retx_interval = kT1;
          c->retx_next = c->retx_start + kT1;
        } else if (status >= 300) {
          EndCall(c);
        }
      }
    }
    AddEvent(tr, osip_new_outgoing_sipmessage(answer));
    Execute();
    return OSIP_SUCCESS;
  }

  void EndCall(Call* c) {
    if (c->ended) return;
    c->ended = true;
    c->release_at = NowMs() + 2000;
  }

  // ---- digest --------------------------------------------------------------

  const Credential* FindCred(const std::string& realm) {
    for (const auto& c : creds)
      if (!c.realm.empty() && c.realm == realm) return &c;
    for (const auto& c : creds)
      if (c.realm.empty()) return &c;
    return nullptr;
  }

  // Adds Authorization / Proxy-Authorization answering the challenges of
  // `challenge` to request m. Returns the number of headers added.
  int AddAuth(osip_message_t* m, const osip_message_t* challenge) {
    if (!challenge || !m->req_uri || !m->sip_method) return 0;
    bool proxy = challenge->status_code == 407;
    const osip_list_t* list =
        proxy ? &challenge->proxy_authenticates : &challenge->www_authenticates;
    char* uri = nullptr;
    if (osip_uri_to_str(m->req_uri, &uri) != 0 || !uri) return 0;
    int added = 0;
    for (int i = 0; !osip_list_eol(list, i); ++i) {
      auto* wa = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
      if (!wa || !StrCaseEq(wa->auth_type, "Digest")) continue;
      ZRSipDigestChallenge ch;
      ch.realm = ZRSipUnquote(wa->realm);
      ch.nonce = ZRSipUnquote(wa->nonce);
      ch.opaque = ZRSipUnquote(wa->opaque);
      ch.qop = ZRSipUnquote(wa->qop_options);
      ch.algorithm = ZRSipUnquote(wa->algorithm);
      const Credential* cred = FindCred(ch.realm);
      if (!cred) continue;
      std::string user = cred->userid.empty() ? cred->username : cred->userid;
      std::string value = ZRSipDigestAuthorization(ch, user, cred->passwd, cred->ha1, m->sip_method,
                                                   uri, RandomHex(16));
      if (value.empty()) continue;
      int r = proxy ? osip_message_set_proxy_authorization(m, value.c_str())
                    : osip_message_set_authorization(m, value.c_str());
      if (r == 0) ++added;
    }
    osip_free(uri);
    return added;
  }

  // True when request m already answered the nonce of `challenge` (a retry
  // would loop) and the challenge does not say the nonce was stale.
  static bool AlreadyAnswered(const osip_message_t* m, const osip_message_t* challenge) {
    bool proxy = challenge->status_code == 407;
    const osip_list_t* chl =
        proxy ? &challenge->proxy_authenticates : &challenge->www_authenticates;
    const osip_list_t* aul = proxy ? &m->proxy_authorizations : &m->authorizations;
    for (int i = 0; !osip_list_eol(chl, i); ++i) {
      auto* wa = static_cast<osip_www_authenticate_t*>(osip_list_get(chl, i));
      if (!wa) continue;
      if (StrCaseEq(ZRSipUnquote(wa->stale).c_str(), "true")) return false;
      std::string nonce = ZRSipUnquote(wa->nonce);
      for (int j = 0; !osip_list_eol(aul, j); ++j) {
        auto* au = static_cast<osip_authorization_t*>(osip_list_get(aul, j));
        if (au && ZRSipUnquote(au->nonce) == nonce) return true;
      }
    }
    return false;
  }

  // A copy of request m for a new transaction: new branch, CSeq + 1, no credentials.
  osip_message_t* NextRequest(const osip_message_t* m, int cseq) {
    osip_message_t* n = Clone(m);
    if (!n) return nullptr;
    ClearVias(n);
    ClearAuthorizations(n);
    if (AddVia(n) != 0) {
      osip_message_free(n);
      return nullptr;
    }
    osip_free(n->cseq->number);
    n->cseq->number = osip_strdup(std::to_string(cseq).c_str());
    osip_message_force_update(n);
    return n;
  }

  // Follows a 3xx to our INVITE or out-of-dialog request: the same request
  // (new branch, CSeq + 1) to the first Contact of the answer.
  int Redirect(const ZRSipEvent* ev) {
    if (!ev->request ||
        (ev->type != EXOSIP_CALL_REDIRECTED && ev->type != EXOSIP_MESSAGE_REDIRECTED))
      return OSIP_UNDEFINED_ERROR;
    auto* contact = static_cast<osip_contact_t*>(osip_list_get(&ev->response->contacts, 0));
    if (!contact || !contact->url || !contact->url->host) return OSIP_NOTFOUND;
    Call* c = nullptr;
    if (ev->type == EXOSIP_CALL_REDIRECTED) {
      c = FindCall(ev->cid);
      if (!c || !c->uac || c->auth_retries >= kMaxAuthRetries) return OSIP_NOTFOUND;
    }
    osip_message_t* m = Clone(ev->request);
    osip_uri_t* target = nullptr;
    if (!m || osip_uri_clone(contact->url, &target) != 0) {
      osip_message_free(m);
      return OSIP_NOMEM;
    }
    osip_uri_free(m->req_uri);
    m->req_uri = target;
    osip_message_t* next = NextRequest(m, std::atoi(m->cseq->number) + 1);
    osip_message_free(m);
    if (!next) return OSIP_NOMEM;
    if (!c) {
      int tid = SendRequest(next, TrKind::PlainOut, 0, 0);
      return tid < 0 ? tid : OSIP_SUCCESS;
    }
    ++c->auth_retries;
    c->ended = false;
    osip_message_free(c->invite);
    c->invite = Clone(next);
    int tid = SendRequest(next, TrKind::InviteOut, c->cid, 0);
    if (tid < 0) return tid;
    c->inv_tid = tid;
    return OSIP_SUCCESS;
  }

  // ---- registrations -------------------------------------------------------

  static bool Challenged(const Reg* r) {
    return r->last_response &&
           (r->last_response->status_code == 401 || r->last_response->status_code == 407);
  }

  bool RegPending(const Reg* r) {
    const TrInfo* ti = r->tid ? FindTr(r->tid) : nullptr;
    return ti && ti->state != kNiCompleted;
  }

  int BuildRegister(Reg* r, int expires, osip_message_t** out) {
    *out = nullptr;
    if (!r->last_request || !r->last_request->cseq) return OSIP_WRONG_STATE;
    if (RegPending(r)) return OSIP_WRONG_STATE;
    if (expires > 0 && expires < 30) expires = 30;
    if (expires < 0) expires = 0;
    osip_message_t* m = NextRequest(r->last_request, std::atoi(r->last_request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    RemoveHeaders(m, "expires");
    osip_message_set_expires(m, std::to_string(expires).c_str());
    if (Challenged(r)) {
      // A registrar that keeps refusing our credentials is not answered forever.
      if (r->retries >= kMaxAuthRetries) {
        osip_message_free(m);
        return OSIP_WRONG_STATE;
      }
      AddAuth(m, r->last_response);
    }
    *out = m;
    return OSIP_SUCCESS;
  }

  int SendRegister(Reg* r, osip_message_t* m) {
    if (RegPending(r)) {
      osip_message_free(m);
      return OSIP_WRONG_STATE;
    }
    osip_message_force_update(m);
    if (Challenged(r)) ++r->retries;
    osip_message_free(r->last_request);
    r->last_request = Clone(m);
    r->expires = HeaderInt(m, "expires", r->expires);
    int tid = SendRequest(m, TrKind::RegOut, 0, r->rid);
    if (tid < 0) return tid;
    r->tid = tid;
    return OSIP_SUCCESS;
  }

  // The expiry the registrar granted: the Contact matching ours, else Expires,
  // else what we asked for.
  int GrantedExpires(const Reg* r, const osip_message_t* req, const osip_message_t* resp) {
    const osip_contact_t* mine =
        static_cast<const osip_contact_t*>(osip_list_get(&req->contacts, 0));
    for (int i = 0; mine && mine->url && !osip_list_eol(&resp->contacts, i); ++i) {
      auto* c = static_cast<osip_contact_t*>(osip_list_get(&resp->contacts, i));
      if (!c || !c->url || !StrCaseEq(c->url->host, mine->url->host)) continue;
      if (!StrEq(c->url->username, mine->url->username) &&
          (c->url->username || mine->url->username))
        continue;
      osip_generic_param_t* p = nullptr;
      osip_contact_param_get_byname(c, const_cast<char*>("expires"), &p);
      if (p && p->gvalue) return std::atoi(p->gvalue);
    }
    return HeaderInt(resp, "expires", r->expires);
  }

  void OnRegisterAnswer(TrInfo& ti, osip_message_t*& resp, bool take) {
    const osip_message_t* req = ti.Request();
    Reg* r = FindReg(ti.rid);
    int status = resp ? resp->status_code : 0;
    if (resp && status < 200) return;
    if (!r) return;
    ZRSipEvent* ev;
    if (status >= 200 && status < 300) {
      int granted = GrantedExpires(r, req, resp);
      int asked = HeaderInt(req, "expires", r->expires);
      r->active = asked > 0 && granted > 0;
      r->refresh_at = ti.created + static_cast<int64_t>(granted) * 800;
      r->retries = 0;
      ev = NewEvent(EXOSIP_REGISTRATION_SUCCESS, "registration succeeded");
    } else {
      r->active = false;
      ev = NewEvent(EXOSIP_REGISTRATION_FAILURE,
                    resp ? "registration failed" : "registration timed out");
    }
    if (resp) {
      osip_message_free(r->last_response);
      r->last_response = Clone(resp);
    }
    ev->rid = r->rid;
    ev->tid = ti.tid;
    ev->request = EventRequest(ti, take);
    ev->response = EventResponse(resp, take);
    Push(ev);
  }

  // ---- client transaction answers ------------------------------------------

  // The messages of an event about client transaction ti. With `take`, the
  // transaction has ended and resp is ours: they go into the event as they
  // are instead of as copies.
  static osip_message_t* EventRequest(TrInfo& ti, bool take) {
    return take && !ti.tr ? std::exchange(ti.request, nullptr) : Clone(ti.Request());
  }
  static osip_message_t* EventResponse(osip_message_t*& resp, bool take) {
    return take ? std::exchange(resp, nullptr) : Clone(resp);
  }

  // An answer to client transaction ti, or its time-out (resp null). With
  // `take`, see EventRequest; resp is freed here.
  void OnNictAnswer(TrInfo& ti, osip_message_t* resp, bool take = false) {
    ReportNictAnswer(ti, resp, take);
    if (take) osip_message_free(resp);
  }

  void ReportNictAnswer(TrInfo& ti, osip_message_t*& resp, bool take) {
    const osip_message_t* req = ti.Request();
    int status = resp ? resp->status_code : 0;
    int idx = resp ? ClassIndex(status) : 3;
    switch (ti.kind) {
      case TrKind::RegOut:
        OnRegisterAnswer(ti, resp, take);
        return;
      case TrKind::CallOut: {
        Call* c = FindCall(ti.cid);
        auto* ev = NewEvent(EXOSIP_CALL_MESSAGE_PROCEEDING + idx,
                            resp ? "answer to a request in a dialog" : "request timed out");
        bool bye_ended = c && (!resp || status >= 200) && req && MSG_IS_BYE(req);
        ev->tid = ti.tid;
        ev->cid = ti.cid;
        ev->did = c ? c->did : 0;
        ev->request = EventRequest(ti, take);
        ev->response = EventResponse(resp, take);
        Push(ev);
        if (bye_ended) EndCall(c);
        return;
      }
      case TrKind::PlainOut: {
        auto* ev = NewEvent(EXOSIP_MESSAGE_PROCEEDING + idx,
                            resp ? "answer to a request" : "request timed out");
        ev->tid = ti.tid;
        ev->request = EventRequest(ti, take);
        ev->response = EventResponse(resp, take);
        Push(ev);
        return;
      }
      default:
        return;
    }
  }

  void SendCancel(Call* c) {
    const osip_message_t* inv = c->invite;
    if (!inv) return;
    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0) return;
    osip_message_set_method(m, osip_strdup("CANCEL"));
    osip_message_set_version(m, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(m, 0);
    osip_uri_t* ru = nullptr;
    osip_via_t* v = nullptr;
    bool ok = osip_uri_clone(inv->req_uri, &ru) == 0;
    if (ok) osip_message_set_uri(m, ru);
    ok = ok && osip_from_clone(inv->from, &m->from) == 0 && osip_to_clone(inv->to, &m->to) == 0 &&
         osip_call_id_clone(inv->call_id, &m->call_id) == 0 &&
         osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&inv->vias, 0)), &v) == 0;
    if (v) osip_list_add(&m->vias, v, -1);
    ok = ok && osip_message_set_cseq(m, (std::string(inv->cseq->number) + " CANCEL").c_str()) == 0;
    for (int i = 0; ok && !osip_list_eol(&inv->routes, i); ++i) {
      osip_route_t* rc = nullptr;
      ok = osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&inv->routes, i)), &rc) == 0;
      if (ok) osip_list_add(&m->routes, rc, -1);
    }
    if (!ok) {
      osip_message_free(m);
      return;
    }
    osip_message_set_max_forwards(m, "70");
    osip_message_set_user_agent(m, user_agent.c_str());
    SendRequest(m, TrKind::CancelOut, c->cid, 0);
  }

  int SendAck(Call* c, osip_message_t* ack) {
    if (!ack) {
      int i = BuildInDialog(c, "ACK", &ack);
      if (i != 0) return i;
    }
    std::string host;
    int port = 0;
    RequestDestination(ack, &host, &port);
    int r = SendTo(ack, host.c_str(), port);
    osip_message_free(c->ack);
    c->ack = ack;
    c->ack_host = host;
    c->ack_port = port;
    return r == 0 ? OSIP_SUCCESS : OSIP_UNDEFINED_ERROR;
  }

  int SendBye(Call* c) {
    osip_message_t* bye = nullptr;
    int i = BuildInDialog(c, "BYE", &bye);
    if (i != 0) return i;
    i = SendRequest(bye, TrKind::CallOut, c->cid, 0);
    EndCall(c);
    return i < 0 ? i : OSIP_SUCCESS;
  }

  void OnIctAnswer(TrInfo& ti, osip_transaction_t* tr, osip_message_t* resp) {
    Call* c = FindCall(ti.cid);
    if (!c) return;
    if (!resp) {
      auto* ev = NewEvent(EXOSIP_CALL_NOANSWER, "no answer to INVITE");
      ev->tid = tr->transactionid;
      ev->cid = c->cid;
      ev->did = c->did;
      ev->request = Clone(tr->orig_request);
      Push(ev);
      EndCall(c);
      return;
    }
    int status = resp->status_code;
    if (status < 200) {
      c->provisional = true;
      if (status > 100 && ToTag(resp) && !c->dialog) {
        if (osip_dialog_init_as_uac(&c->dialog, resp) == 0 && !c->did) c->did = next_did++;
      }
      auto* ev =
          NewEvent(status == 180 || status == 183 ? EXOSIP_CALL_RINGING : EXOSIP_CALL_PROCEEDING,
                   "provisional answer to INVITE");
      ev->tid = tr->transactionid;
      ev->cid = c->cid;
      ev->did = c->did;
      ev->request = Clone(tr->orig_request);
      ev->response = Clone(resp);
      Push(ev);
      if (c->cancel_pending) {
        c->cancel_pending = false;
        SendCancel(c);
      }
      return;
    }
    if (status < 300) {
      if (c->dialog && c->dialog->state == DIALOG_EARLY &&
          !StrEq(c->dialog->remote_tag, ToTag(resp))) {
        osip_dialog_free(c->dialog);
        c->dialog = nullptr;
      }
      if (!c->dialog) {
        osip_dialog_init_as_uac(&c->dialog, resp);
      } else {
        osip_dialog_update_route_set_as_uac(c->dialog, resp);
      }
      if (c->dialog) osip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
      if (!c->did) c->did = next_did++;
      osip_message_free(c->last2xx);
      c->last2xx = Clone(resp);
      auto* ev = NewEvent(EXOSIP_CALL_ANSWERED, "INVITE answered");
      ev->tid = tr->transactionid;
      ev->cid = c->cid;
      ev->did = c->did;
      ev->request = Clone(tr->orig_request);
      ev->response = Clone(resp);
      Push(ev);
      if (c->cancel_pending || c->ended) {
        // Terminated before the answer: acknowledge and hang up.
        c->cancel_pending = false;
        c->ended = false;
        SendAck(c, nullptr);
        SendBye(c);
      }
      return;
    }
    if (c->dialog) {
      osip_dialog_free(c->dialog);
      c->dialog = nullptr;
    }
    static const int kTypes[] = {0,
                                 0,
                                 EXOSIP_CALL_REDIRECTED,
                                 EXOSIP_CALL_REQUESTFAILURE,
                                 EXOSIP_CALL_SERVERFAILURE,
                                 EXOSIP_CALL_GLOBALFAILURE};
    auto* ev = NewEvent(kTypes[ClassIndex(status)], "INVITE failed");
    ev->tid = tr->transactionid;
    ev->cid = c->cid;
    ev->did = c->did;
    ev->request = Clone(tr->orig_request);
    ev->response = Clone(resp);
    Push(ev);
    c->cancel_pending = false;
    EndCall(c);
  }

  void OnMessage(int type, osip_transaction_t* tr, osip_message_t* sip) {
    TrInfo* ti = FindTr(tr->transactionid);
    if (!ti) return;
    switch (type) {
      case OSIP_ICT_STATUS_1XX_RECEIVED:
      case OSIP_ICT_STATUS_2XX_RECEIVED:
      case OSIP_ICT_STATUS_3XX_RECEIVED:
      case OSIP_ICT_STATUS_4XX_RECEIVED:
      case OSIP_ICT_STATUS_5XX_RECEIVED:
      case OSIP_ICT_STATUS_6XX_RECEIVED:
        OnIctAnswer(*ti, tr, sip);
        break;
      case OSIP_ICT_STATUS_TIMEOUT:
        OnIctAnswer(*ti, tr, nullptr);
        break;
      case OSIP_NICT_STATUS_1XX_RECEIVED:
      case OSIP_NICT_STATUS_2XX_RECEIVED:
      case OSIP_NICT_STATUS_3XX_RECEIVED:
      case OSIP_NICT_STATUS_4XX_RECEIVED:
      case OSIP_NICT_STATUS_5XX_RECEIVED:
      case OSIP_NICT_STATUS_6XX_RECEIVED:
        OnNictAnswer(*ti, sip);
        break;
      case OSIP_NICT_STATUS_TIMEOUT:
        OnNictAnswer(*ti, nullptr);
        break;
      default:
        break;
    }
  }

  void OnTransportError(osip_transaction_t* tr) {
    TrInfo* ti = FindTr(tr->transactionid);
    if (!ti) return;
    if (tr->ctx_type == ICT) OnIctAnswer(*ti, tr, nullptr);
    if (tr->ctx_type == NICT) OnNictAnswer(*ti, nullptr);
  }

  // ---- receive path --------------------------------------------------------

  // Creates a server transaction for a new request and feeds it; takes evt.
  // With `full`, a non-INVITE request itself is handed out there (for the
  // application's event) and the transaction keeps only what its answers need.
  int NewServerTr(osip_event_t* evt, TrKind kind, int cid, const char* host, int port,
                  osip_message_t** full = nullptr) {
    if (!MSG_IS_INVITE(evt->sip)) {
      osip_message_t* req = evt->sip;
      evt->sip = nullptr;
      osip_event_free(evt);
      if (full) {
        osip_message_t* base = AnswerBase(req);
        if (!base) {
          osip_message_free(req);
          return 0;
        }
        *full = req;
        req = base;
      }
      TrInfo& ti = NewOwnTransaction(true, req, kind, cid, 0);
      ti.peer_host = host ? host : "";
      ti.peer_port = port;
      return ti.tid;
    }
    osip_transaction_t* tr =
        NewTransaction(MSG_IS_INVITE(evt->sip) ? IST : NIST, evt->sip, kind, cid, 0);
    if (!tr) {
      osip_event_free(evt);
      return 0;
    }
    TrInfo& ti = trs[tr->transactionid];
    ti.peer_host = host ? host : "";
    ti.peer_port = port;
    int tid = tr->transactionid;
    AddEvent(tr, evt);
    Execute();
    return tid;
  }

  Call* FindDialogCall(const osip_message_t* req) {
    for (auto& [id, c] : calls) {
      if (c->dialog && osip_dialog_match_as_uas(c->dialog, const_cast<osip_message_t*>(req)) == 0)
        return c.get();
    }
    return nullptr;
  }

  void OnNewInvite(osip_event_t* evt, const char* host, int port) {
    osip_message_t* req = evt->sip;
    // A retransmission whose transaction is gone (after our 2xx): re-send the 2xx.
    for (auto& [id, c] : calls) {
      if (c->uac || !c->invite || !SameCallId(c->invite, req) ||
          !StrEq(FromTag(c->invite), FromTag(req)) ||
          !StrEq(c->invite->cseq->number, req->cseq->number))
        continue;
      if (c->last2xx && !c->ended) SendResponseDirect(c->last2xx);
      osip_event_free(evt);
      return;
    }
    auto call = std::make_unique<Call>();
    call->cid = next_cid++;
    call->did = next_did++;
    call->invite = Clone(req);
    if (!call->invite) {
      osip_event_free(evt);
      return;
    }
    call->local_tag = RandomToken(10);
    Call* c = call.get();
    calls[c->cid] = std::move(call);
    auto* ev = NewEvent(EXOSIP_CALL_INVITE, "INVITE received");
    ev->request = Clone(req);
    int tid = NewServerTr(evt, TrKind::InviteIn, c->cid, host, port);
    if (!tid) {
      delete ev;
      calls.erase(c->cid);
      return;
    }
    trs[tid].to_tag = c->local_tag;
    c->inv_tid = tid;
    ev->tid = tid;
    ev->cid = c->cid;
    ev->did = c->did;
    Push(ev);
  }

  void OnAck(osip_event_t* evt) {
    osip_message_t* ack = evt->sip;
    for (auto& [id, c] : calls) {
      if (c->uac || !c->last2xx || !SameCallId(c->invite, ack) ||
          !StrEq(ToTag(ack), c->local_tag.c_str()) || !StrEq(FromTag(ack), FromTag(c->invite)))
        continue;
      if (!c->acked) {
        c->acked = true;
        auto* ev = NewEvent(EXOSIP_CALL_ACK, "ACK received");
        ev->tid = c->inv_tid;
        ev->cid = c->cid;
        ev->did = c->did;
        ev->request = Clone(c->invite);
        ev->response = Clone(c->last2xx);
        ev->ack = ack;
        evt->sip = nullptr;
        Push(ev);
      }
      break;
    }
    osip_event_free(evt);
  }

  void OnCancel(osip_event_t* evt, const char* host, int port) {
    osip_message_t* req = evt->sip;
    const char* branch = TopBranch(req);
    Call* found = nullptr;
    for (auto& [id, c] : calls) {
      if (c->uac || c->ended) continue;
      TrInfo* ti = FindTr(c->inv_tid);
      if (ti && ti->tr && ServerTrOpen(ti) && ti->tr->orig_request &&
          StrEq(TopBranch(ti->tr->orig_request), branch) && SameCallId(ti->tr->orig_request, req)) {
        found = c.get();
        break;
      }
    }
    int tid = NewServerTr(evt, TrKind::AutoIn, found ? found->cid : 0, host, port);
    if (!tid) return;
    SendAnswer(tid, found ? 200 : 481, nullptr);
    if (!found) return;
    SendAnswer(found->inv_tid, 487, nullptr);
    auto* ev = NewEvent(EXOSIP_CALL_CANCELLED, "INVITE cancelled");
    ev->tid = found->inv_tid;
    ev->cid = found->cid;
    ev->did = found->did;
    ev->request = Clone(found->invite);
    Push(ev);
    EndCall(found);
  }

  void OnInDialogRequest(osip_event_t* evt, Call* c, const char* host, int port) {
    osip_message_t* req = evt->sip;
    if (c->dialog) {
      int n = std::atoi(req->cseq->number);
      if (n > c->dialog->remote_cseq) c->dialog->remote_cseq = n;
    }
    if (MSG_IS_INVITE(req)) {
      // Re-INVITE: offers are not renegotiated by this stack.
      int tid = NewServerTr(evt, TrKind::AutoIn, c->cid, host, port);
      if (tid) SendAnswer(tid, 488, nullptr);
      return;
    }
    auto* ev = NewEvent(MSG_IS_BYE(req) ? EXOSIP_CALL_CLOSED : EXOSIP_CALL_MESSAGE_NEW,
                        MSG_IS_BYE(req) ? "BYE received" : "request in a dialog");
    bool bye = MSG_IS_BYE(req);
    int tid =
        NewServerTr(evt, bye ? TrKind::AutoIn : TrKind::CallIn, c->cid, host, port, &ev->request);
    if (!tid) {
      delete ev;
      return;
    }
    ev->tid = tid;
    ev->cid = c->cid;
    ev->did = c->did;
    if (bye) {
      SendAnswer(tid, 200, nullptr);
      if (c->dialog) osip_dialog_set_state(c->dialog, DIALOG_CLOSE);
      EndCall(c);
    }
    Push(ev);
  }

  void OnRequest(osip_event_t* evt, const char* host, int port) {
    osip_message_t* req = evt->sip;
    osip_message_fix_last_via_header(req, host, port);
    if (RepeatAnswer(req)) {
      osip_event_free(evt);
      return;
    }
    if (TrInfo* ti = MatchServer(req)) {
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

  void OnResponse(osip_event_t* evt) {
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
  static int Parse(const char* data, size_t length, osip_event_t** out) {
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
  void Handle(osip_event_t* evt, const char* host, int port) {
    if (MSG_IS_REQUEST(evt->sip))
      OnRequest(evt, host && *host ? host : "127.0.0.1", port > 0 ? port : 5060);
    else
      OnResponse(evt);
  }

  int Receive(const char* data, size_t length, const char* host, int port) {
    if (!osip) return OSIP_BADPARAMETER;
    osip_event_t* evt = nullptr;
    int i = Parse(data, length, &evt);
    if (i != OSIP_SUCCESS) return i;
    Handle(evt, host, port);
    return OSIP_SUCCESS;
  }

  // ---- timers --------------------------------------------------------------

  void RunTimers() {
    if (!osip) return;
    RunTransactionTimers();
    int64_t now = NowMs();
    std::vector<int> bye;
    for (auto& [id, c] : calls) {
      // 2xx retransmissions until the ACK arrives (RFC 3261 13.3.1.4).
      if (!c->uac && c->last2xx && !c->acked && !c->ended && now >= c->retx_next) {
        if (now - c->retx_start >= kTimerH) {
          bye.push_back(c->cid);
          continue;
        }
        SendResponseDirect(c->last2xx);
        c->retx_interval = std::min(c->retx_interval * 2, kT2);
        c->retx_next = now + c->retx_interval;
      }
    }
    for (int cid : bye) {
      Call* c = FindCall(cid);
      if (c && SendBye(c) != 0) EndCall(c);
    }
    // Requests the application never answered (once a second: it passes
    // over every transaction).
    if (now >= next_sweep) {
      next_sweep = now + 1000;
      std::vector<int> stale;
      for (auto& [tid, ti] : trs) {
        if ((ti.kind == TrKind::PlainIn || ti.kind == TrKind::CallIn) && ti.server &&
            ServerTrOpen(&ti) && now - ti.created > kTimerH)
          stale.push_back(tid);
      }
      for (int tid : stale) RemoveTr(tid);
    }
    // Calls that ended and whose transactions are all gone.
    std::vector<int> gone;
    for (auto& [id, c] : calls) {
      if (!c->ended || now < c->release_at) continue;
      if (trs_of_call.find(id) == trs_of_call.end()) gone.push_back(id);
    }
    for (int cid : gone) {
      Call* c = FindCall(cid);
      auto* ev = NewEvent(EXOSIP_CALL_RELEASED, "call released");
      ev->cid = cid;
      ev->did = c->did;
      Push(ev);
      calls.erase(cid);
    }
  }

  void Refresh() {
    int64_t now = NowMs();
    for (auto& [rid, r] : regs) {
      if (!r->active || now < r->refresh_at || RegPending(r.get())) continue;
      osip_message_t* m = nullptr;
      if (BuildRegister(r.get(), r->expires, &m) != 0) continue;
      // A failed send leaves the registration inactive rather than retrying in a loop.
      r->active = false;
      SendRegister(r.get(), m);
    }
  }

  // ---- thread --------------------------------------------------------------

  // The receive thread: datagrams are read in batches (one system call for
  // up to kBatch) and parsed without the lock, which is then taken once for
  // the whole batch and the timers, so that the application's thread waits
  // for it as little as possible.
  void Loop() {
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
};

namespace {

ZRSipStack::Impl* ImplOf(osip_transaction_t* tr) {
  return tr ? static_cast<ZRSipStack::Impl*>(osip_transaction_get_reserved1(tr)) : nullptr;
}

int CbSend(osip_transaction_t* tr, osip_message_t* sip, char* host, int port, int) {
  ZRSipStack::Impl* im = ImplOf(tr);
  return im ? im->SendTo(sip, host, port) : -1;
}
void CbMessage(int type, osip_transaction_t* tr, osip_message_t* sip) {
  if (ZRSipStack::Impl* im = ImplOf(tr)) im->OnMessage(type, tr, sip);
}
void CbKill(int, osip_transaction_t* tr) {
  if (ZRSipStack::Impl* im = ImplOf(tr)) im->killed.push_back(tr->transactionid);
}
void CbTransportError(int, osip_transaction_t* tr, int) {
  if (ZRSipStack::Impl* im = ImplOf(tr)) im->OnTransportError(tr);
}

}  // namespace

// ---- public interface -------------------------------------------------------

ZRSipStack::ZRSipStack() : impl_(std::make_unique<Impl>()) {}

ZRSipStack::~ZRSipStack() { quit(); }

int ZRSipStack::init() {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (impl_->osip) return OSIP_SUCCESS;
  osip_t* osip = nullptr;
  {
    std::lock_guard<std::mutex> gg(g_osip_global_mutex);
    // libosip2's own diagnostics would go to the program's output; the stack
    // reports through results and events only.
    for (int level = 0; level < END_TRACE_LEVEL; ++level)
      osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
    if (osip_init(&osip) != 0 || !osip) return OSIP_UNDEFINED_ERROR;
  }
  osip_set_application_context(osip, impl_.get());
  osip_set_cb_send_message(osip, CbSend);
  for (int t = 0; t < OSIP_MESSAGE_CALLBACK_COUNT; ++t)
    osip_set_message_callback(osip, t, CbMessage);
  for (int t = 0; t < OSIP_KILL_CALLBACK_COUNT; ++t)
    osip_set_kill_transaction_callback(osip, t, CbKill);
  for (int t = 0; t < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++t)
    osip_set_transport_error_callback(osip, t, CbTransportError);
  impl_->osip = osip;
  return OSIP_SUCCESS;
}

void ZRSipStack::quit() {
  Impl& im = *impl_;
  im.stop.store(true);
  if (im.wake[1] >= 0) {
    char c = 1;
    if (write(im.wake[1], &c, 1) < 0) {
    }
  }
  if (im.thread.joinable()) im.thread.join();
  std::lock_guard<std::recursive_mutex> g(im.mu);
  for (auto& [tid, ti] : im.trs) {
    if (ti.tr) osip_transaction_free(ti.tr);
    osip_message_free(ti.request);
  }
  im.trs.clear();
  im.server_index.clear();
  im.client_index.clear();
  im.trs_of_call.clear();
  im.pending.clear();
  im.timers = {};
  im.killed.clear();
  im.calls.clear();
  im.regs.clear();
  im.creds.clear();
  if (im.osip) {
    std::lock_guard<std::mutex> gg(g_osip_global_mutex);
    osip_release(im.osip);
    im.osip = nullptr;
  }
  for (int* fd : {&im.sock, &im.wake[0], &im.wake[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  im.bound_addr.clear();
  im.bound_port = 0;
  {
    std::lock_guard<std::mutex> q(im.qmu);
    for (ZRSipEvent* ev : im.queue) delete ev;
    im.queue.clear();
  }
  im.stop.store(false);
}

int ZRSipStack::listen_addr(int transport, const char* addr, int port, int family, int secure) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!im.osip) return OSIP_WRONG_STATE;
  if (transport != IPPROTO_UDP || family != AF_INET || secure != 0) return OSIP_BADPARAMETER;
  if (im.sock >= 0) return OSIP_WRONG_STATE;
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
  if (pipe2(im.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    close(s);
    return OSIP_UNDEFINED_ERROR;
  }
  im.sock = s;
  im.bound_addr = a;
  im.bound_port = ntohs(sa.sin_port);
  im.stop.store(false);
  im.thread = std::thread([&im] { im.Loop(); });
  return OSIP_SUCCESS;
}

int ZRSipStack::listen_port() const {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  return impl_->bound_port;
}

void ZRSipStack::lock() { impl_->mu.lock(); }
void ZRSipStack::unlock() { impl_->mu.unlock(); }

void ZRSipStack::set_user_agent(const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  impl_->user_agent = value;
}

ZRSipEvent* ZRSipStack::event_wait(int tv_s, int tv_ms) {
  Impl& im = *impl_;
  std::unique_lock<std::mutex> q(im.qmu);
  auto timeout =
      std::chrono::seconds(tv_s < 0 ? 0 : tv_s) + std::chrono::milliseconds(tv_ms < 0 ? 0 : tv_ms);
  if (!im.qcv.wait_for(q, timeout, [&im] { return !im.queue.empty(); })) return nullptr;
  ZRSipEvent* ev = im.queue.front();
  im.queue.pop_front();
  return ev;
}

void ZRSipStack::event_free(ZRSipEvent* event) { delete event; }

void ZRSipStack::automatic_action() {
  // Callers run this after every event; the receive thread runs the timers
  // itself after each batch and every 20 ms, so once a millisecond is plenty
  // and spares the lock (and waiting for the receive thread) the rest of the time.
  int64_t now = NowMs();
  if (impl_->last_automatic.exchange(now) == now) return;
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  impl_->Refresh();
  impl_->RunTimers();
}

int ZRSipStack::default_action(ZRSipEvent* ev) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!ev || !ev->response || !im.osip) return OSIP_BADPARAMETER;
  int status = ev->response->status_code;
  if (status >= 300 && status <= 399) return im.Redirect(ev);
  if (status != 401 && status != 407) return OSIP_UNDEFINED_ERROR;
  if (ev->rid > 0) {
    Reg* r = im.FindReg(ev->rid);
    if (!r || !r->last_request) return OSIP_NOTFOUND;
    if (r->retries >= kMaxAuthRetries) return OSIP_WRONG_STATE;
    if (im.RegPending(r)) return OSIP_WRONG_STATE;
    osip_message_t* m =
        im.NextRequest(r->last_request, std::atoi(r->last_request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (im.AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    return im.SendRegister(r, m);
  }
  if (!ev->request || im.AlreadyAnswered(ev->request, ev->response)) return OSIP_UNDEFINED_ERROR;
  if (ev->type == EXOSIP_CALL_REQUESTFAILURE && ev->cid > 0) {
    Call* c = im.FindCall(ev->cid);
    if (!c || !c->uac || c->auth_retries >= kMaxAuthRetries) return OSIP_NOTFOUND;
    osip_message_t* m = im.NextRequest(ev->request, std::atoi(ev->request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (im.AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    ++c->auth_retries;
    c->ended = false;
    osip_message_free(c->invite);
    c->invite = Clone(m);
    int tid = im.SendRequest(m, TrKind::InviteOut, c->cid, 0);
    if (tid < 0) return tid;
    c->inv_tid = tid;
    return OSIP_SUCCESS;
  }
  if (ev->type == EXOSIP_CALL_MESSAGE_REQUESTFAILURE && ev->did > 0) {
    Call* c = im.FindCallByDid(ev->did);
    if (!c || !c->dialog) return OSIP_NOTFOUND;
    osip_message_t* m = im.NextRequest(ev->request, ++c->dialog->local_cseq);
    if (!m) return OSIP_NOMEM;
    if (im.AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    int tid = im.SendRequest(m, TrKind::CallOut, c->cid, 0);
    return tid < 0 ? tid : OSIP_SUCCESS;
  }
  if (ev->type == EXOSIP_MESSAGE_REQUESTFAILURE) {
    osip_message_t* m = im.NextRequest(ev->request, std::atoi(ev->request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (im.AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    int tid = im.SendRequest(m, TrKind::PlainOut, 0, 0);
    return tid < 0 ? tid : OSIP_SUCCESS;
  }
  return OSIP_UNDEFINED_ERROR;
}

int ZRSipStack::add_authentication_info(const char* username, const char* userid,
                                        const char* passwd, const char* ha1, const char* realm) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!username || !*username || ((!passwd || !*passwd) && (!ha1 || !*ha1)))
    return OSIP_BADPARAMETER;
  Credential c;
  c.username = username;
  c.userid = userid ? userid : "";
  c.passwd = passwd ? passwd : "";
  c.ha1 = ha1 ? ha1 : "";
  c.realm = ZRSipUnquote(realm);
  impl_->creds.push_back(c);
  return OSIP_SUCCESS;
}

int ZRSipStack::clear_authentication_info() {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  impl_->creds.clear();
  return OSIP_SUCCESS;
}

int ZRSipStack::register_build_initial_register(const char* from, const char* proxy,
                                                const char* contact, int expires,
                                                osip_message_t** reg) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!reg) return OSIP_BADPARAMETER;
  *reg = nullptr;
  if (!im.osip || im.sock < 0) return OSIP_WRONG_STATE;
  if (!proxy || !*proxy) return OSIP_BADPARAMETER;
  if (expires > 0 && expires < 30) expires = 30;
  if (expires < 0) expires = 0;
  osip_message_t* m = nullptr;
  int i = im.BuildRequest("REGISTER", proxy, from, from, nullptr, 1, &m);
  if (i != 0) return i;
  if (contact && *contact) {
    i = osip_message_set_contact(m, contact);
  } else {
    i = osip_message_set_contact(m, im.ContactFor(m, m->from->url->username).c_str());
  }
  if (i != 0) {
    osip_message_free(m);
    return OSIP_SYNTAXERROR;
  }
  osip_message_set_expires(m, std::to_string(expires).c_str());
  // As in eXosip, a new registration of the same AOR at the same registrar
  // replaces the old one (which is then no longer refreshed).
  for (auto it = im.regs.begin(); it != im.regs.end();) {
    if (it->second->aor == from && it->second->registrar == proxy) {
      for (auto& [tid, ti] : im.trs)
        if (ti.rid == it->first) ti.rid = 0;
      it = im.regs.erase(it);
    } else {
      ++it;
    }
  }
  auto r = std::make_unique<Reg>();
  r->rid = im.next_rid++;
  r->aor = from;
  r->registrar = proxy;
  r->expires = expires;
  r->last_request = Clone(m);
  int rid = r->rid;
  im.regs[rid] = std::move(r);
  *reg = m;
  return rid;
}

int ZRSipStack::register_build_register(int rid, int expires, osip_message_t** reg) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!reg) return OSIP_BADPARAMETER;
  *reg = nullptr;
  Reg* r = impl_->FindReg(rid);
  if (!r) return OSIP_NOTFOUND;
  return impl_->BuildRegister(r, expires, reg);
}

int ZRSipStack::register_send_register(int rid, osip_message_t* reg) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  Reg* r = impl_->FindReg(rid);
  if (!r) {
    osip_message_free(reg);
    return OSIP_NOTFOUND;
  }
  if (!reg) {
    int i = impl_->BuildRegister(r, r->expires, &reg);
    if (i != 0) return i;
  }
  return impl_->SendRegister(r, reg);
}

int ZRSipStack::register_remove(int rid) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!impl_->regs.erase(rid)) return OSIP_NOTFOUND;
  for (auto& [tid, ti] : impl_->trs)
    if (ti.rid == rid) ti.rid = 0;
  return OSIP_SUCCESS;
}

int ZRSipStack::message_build_request(osip_message_t** message, const char* method, const char* to,
                                      const char* from, const char* route) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!message) return OSIP_BADPARAMETER;
  *message = nullptr;
  if (!im.osip) return OSIP_WRONG_STATE;
  if (method && (std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "ACK") == 0 ||
                 std::strcmp(method, "CANCEL") == 0))
    return OSIP_BADPARAMETER;
  return im.BuildRequest(method, nullptr, to, from, route, 20, message);
}

int ZRSipStack::message_send_request(osip_message_t* message) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!message || !MSG_IS_REQUEST(message) || MSG_IS_INVITE(message) || MSG_IS_ACK(message)) {
    osip_message_free(message);
    return OSIP_BADPARAMETER;
  }
  return impl_->SendRequest(message, TrKind::PlainOut, 0, 0);
}

int ZRSipStack::message_build_answer(int tid, int status, osip_message_t** answer) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!answer) return OSIP_BADPARAMETER;
  return impl_->BuildAnswer(tid, status, answer);
}

int ZRSipStack::message_send_answer(int tid, int status, osip_message_t* answer) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  return impl_->SendAnswer(tid, status, answer);
}

int ZRSipStack::call_build_initial_invite(osip_message_t** invite, const char* to, const char* from,
                                          const char* route, const char* subject) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!invite) return OSIP_BADPARAMETER;
  *invite = nullptr;
  if (!im.osip) return OSIP_WRONG_STATE;
  osip_message_t* m = nullptr;
  int i = im.BuildRequest("INVITE", nullptr, to, from, route, 20, &m);
  if (i != 0) return i;
  osip_message_set_contact(m, im.ContactFor(m, m->from->url->username).c_str());
  if (subject && *subject) osip_message_set_subject(m, subject);
  *invite = m;
  return OSIP_SUCCESS;
}

int ZRSipStack::call_send_initial_invite(osip_message_t* invite) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!invite || !MSG_IS_INVITE(invite) || !IsWellFormed(invite)) {
    osip_message_free(invite);
    return OSIP_BADPARAMETER;
  }
  auto call = std::make_unique<Call>();
  call->cid = im.next_cid++;
  call->uac = true;
  osip_message_force_update(invite);
  call->invite = Clone(invite);
  int cid = call->cid;
  im.calls[cid] = std::move(call);
  int tid = im.SendRequest(invite, TrKind::InviteOut, cid, 0);
  if (tid < 0) {
    im.calls.erase(cid);
    return tid;
  }
  im.calls[cid]->inv_tid = tid;
  return cid;
}

int ZRSipStack::call_build_answer(int tid, int status, osip_message_t** answer) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!answer) return OSIP_BADPARAMETER;
  return impl_->BuildAnswer(tid, status, answer);
}

int ZRSipStack::call_send_answer(int tid, int status, osip_message_t* answer) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  return impl_->SendAnswer(tid, status, answer);
}

int ZRSipStack::call_build_ack(int did, osip_message_t** ack) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!ack) return OSIP_BADPARAMETER;
  *ack = nullptr;
  Call* c = impl_->FindCallByDid(did);
  if (!c) return OSIP_NOTFOUND;
  if (!c->uac || !c->last2xx) return OSIP_WRONG_STATE;
  return impl_->BuildInDialog(c, "ACK", ack);
}

int ZRSipStack::call_send_ack(int did, osip_message_t* ack) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  Call* c = impl_->FindCallByDid(did);
  if (!c || !c->uac || !c->last2xx) {
    osip_message_free(ack);
    return c ? OSIP_WRONG_STATE : OSIP_NOTFOUND;
  }
  return impl_->SendAck(c, ack);
}

int ZRSipStack::call_build_request(int did, const char* method, osip_message_t** request) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!request) return OSIP_BADPARAMETER;
  *request = nullptr;
  if (!method || !*method || std::strcmp(method, "INVITE") == 0 ||
      std::strcmp(method, "ACK") == 0 || std::strcmp(method, "CANCEL") == 0)
    return OSIP_BADPARAMETER;
  Call* c = impl_->FindCallByDid(did);
  if (!c) return OSIP_NOTFOUND;
  return impl_->BuildInDialog(c, method, request);
}

int ZRSipStack::call_send_request(int did, osip_message_t* request) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  Call* c = im.FindCallByDid(did);
  if (!c || !request || !MSG_IS_REQUEST(request) || MSG_IS_INVITE(request) || MSG_IS_ACK(request)) {
    osip_message_free(request);
    return c ? OSIP_BADPARAMETER : OSIP_NOTFOUND;
  }
  bool bye = MSG_IS_BYE(request);
  int tid = im.SendRequest(request, TrKind::CallOut, c->cid, 0);
  if (tid > 0 && bye) im.EndCall(c);
  return tid;
}

int ZRSipStack::call_terminate(int cid, int did) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  Call* c = cid > 0 ? im.FindCall(cid) : im.FindCallByDid(did);
  if (!c || (did > 0 && c->did != did)) return OSIP_NOTFOUND;
  if (c->ended) return OSIP_WRONG_STATE;
  if (c->uac) {
    if (c->last2xx && c->dialog) {
      if (!c->ack) im.SendAck(c, nullptr);
      return im.SendBye(c);
    }
    TrInfo* ti = im.FindTr(c->inv_tid);
    if (!ti) return OSIP_WRONG_STATE;
    if (c->provisional) {
      im.SendCancel(c);
    } else {
      c->cancel_pending = true;
    }
    im.EndCall(c);
    return OSIP_SUCCESS;
  }
  TrInfo* ti = im.FindTr(c->inv_tid);
  if (im.ServerTrOpen(ti)) return im.SendAnswer(c->inv_tid, 603, nullptr);
  if (c->dialog && c->last2xx) return im.SendBye(c);
  return OSIP_WRONG_STATE;
}

std::string ZRSipStack::call_id_number(const osip_message_t* message) {
  if (!message || !message->call_id || !message->call_id->number) return "";
  return message->call_id->number;
}

int ZRSipStack::receive_datagram(const char* data, size_t length, const char* host, int port) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  return impl_->Receive(data, length, host, port);
}
