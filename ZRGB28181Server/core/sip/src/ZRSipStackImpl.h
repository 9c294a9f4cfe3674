// The inside of ZRSipStack, shared by the files of its layers:
//
//   ZRSipMessage.cpp               free helpers on messages, building our requests, events
//   ZRSipTransport.cpp             resolve, send, serialise, the receive loop and its dispatch
//   ZRSipTransaction.cpp           the transaction table both kinds share (ids, keys, timers)
//   ZRSipInviteTransaction.cpp     INVITE transactions in libosip2's state machines
//   ZRSipNonInviteTransaction.cpp  the stack's own non-INVITE transactions, the answer cache
//   ZRSipDialog.cpp                calls, in-dialog requests, CANCEL / ACK / BYE, 2xx repeats
//   ZRSipRegistration.cpp          client registrations and their refreshes
//   ZRSipAuth.cpp                  answering digest challenges
//   ZRSipStack.cpp                 the public interface
//
// Every member of Impl runs under `mu` (the stack lock), except Parse (no
// state) and the event queue (its own mutex).
#pragma once

#include <netinet/in.h>
#include <osip2/osip.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/osip_message.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZRSipStack.h"

#ifndef ZR_SIP_USER_AGENT
#define ZR_SIP_USER_AGENT "ZRGB28181Server"
#endif

namespace zrsip {

constexpr size_t kMaxDatagram = 65535;
// RFC 3261 17.1.1.1 timer values.
constexpr int64_t kT1Ms = 500;
constexpr int64_t kT2Ms = 4000;
constexpr int64_t kT4Ms = 5000;
// 64·T1: how long a request waits for its final answer (timers B and F),
// a 2xx is repeated without ACK (13.3.1.4), a non-INVITE answer is repeated
// (timer J) and an unanswered incoming request is kept.
constexpr int64_t k64T1Ms = 64 * kT1Ms;
constexpr int kMaxAuthRetries = 3;
constexpr size_t kMaxAnswered = 200000;
// Events waiting for the application. A flood of new requests would
// otherwise queue without limit while the application falls behind; past
// this many they are answered 503 at once (RFC 3261 21.5.4).
constexpr size_t kDefaultMaxQueuedEvents = 20000;

// ---- free helpers on messages (ZRSipMessage.cpp) -----------------------------

// The transaction a message belongs to, as a key of the stack's indexes.
// Server side (RFC 3261 17.2.3): the topmost Via's branch and sent-by and the
// method, an ACK counting as its INVITE; requests without the magic cookie
// fall back to Call-ID, From tag, CSeq and the topmost Via. Client side
// (17.1.3): the topmost Via's branch and the CSeq method.
std::string ServerKey(const osip_message_t* m);
// The same key into *out, reusing its buffer.
void ServerKey(const osip_message_t* m, std::string* out);
std::string ClientKey(const osip_message_t* m);

bool StrEq(const char* a, const char* b);
bool StrCaseEq(const char* a, const char* b);

// A message is usable by the stack when it has the headers every transaction
// and dialog rule relies on.
bool IsWellFormed(const osip_message_t* m);

const char* FromTag(const osip_message_t* m);
const char* ToTag(const osip_message_t* m);
const char* TopBranch(const osip_message_t* m);
bool SameCallId(const osip_message_t* a, const osip_message_t* b);

// Copies the headers an answer repeats from its request: every Via, From,
// To, Call-ID and CSeq.
bool CloneAnswerHeaders(const osip_message_t* req, osip_message_t* m);
// What answering a request needs of it (method, URI, Via, From, To, Call-ID,
// CSeq): kept by a server transaction whose full request goes to the
// application in an event.
osip_message_t* AnswerBase(const osip_message_t* req);
osip_message_t* Clone(const osip_message_t* m);
void RemoveHeaders(osip_message_t* m, const char* name);
int HeaderInt(const osip_message_t* m, const char* name, int fallback);
void ClearAuthorizations(osip_message_t* m);
void ClearVias(osip_message_t* m);
// 0 for 1xx, 1 for 2xx, ... 5 for 6xx: the offset of an answer's event type.
int ClassIndex(int status);

// ---- records ------------------------------------------------------------------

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
  // Non-INVITE timers on libosip2's clock (µs); -1 when not armed.
  int64_t retx_at_us = -1, timeout_at_us = -1, end_at_us = -1;
  int64_t retx_interval_ms = 0;  // timer E's current interval
  TrKind kind = TrKind::PlainIn;
  int cid = 0;
  int rid = 0;
  std::string to_tag;     // tag of our answers on a server transaction
  std::string peer_host;  // where a received request came from
  int peer_port = 0;
  int64_t created_ms = 0;
  std::string key;           // its entry in the server or client index
  int64_t timer_at_us = -1;  // when its next timer is due (libosip2 clock); -1 none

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
  // UAS 2xx retransmission (RFC 3261 13.3.1.4), on the stack's clock.
  int64_t retx_next_ms = 0, retx_interval_ms = 0, retx_start_ms = 0;
  int64_t release_at_ms = 0;
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();
};

struct Reg {
  int rid = 0;
  osip_message_t* last_request = nullptr;   // the last REGISTER sent (or built initially)
  osip_message_t* last_response = nullptr;  // the last final answer
  int tid = 0;                              // transaction of the last REGISTER sent
  int expires = 0;                          // expiry asked in the last REGISTER, seconds
  bool active = false;                      // registered and to be refreshed
  int64_t refresh_at_ms = 0;
  int retries = 0;  // challenged REGISTERs sent since the last success
  std::string aor, registrar;
  Reg() = default;
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;
  ~Reg();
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
  ~ParsedAddresses();

  // A new header in *out that is `text` parsed as a From / To value (the two
  // share their syntax and type). 0, or libosip2's error with *out null.
  int Get(const char* text, osip_from_t** out);

 private:
  static constexpr size_t kEntries = 4;
  struct Entry {
    std::string text;
    osip_from_t* value = nullptr;
  };
  Entry entries_[kEntries];
  size_t next_ = 0;
};

// The stack's clocks: libosip2's (the wall clock, which its INVITE
// transaction timers are set from) and a monotonic one, both in µs. The
// program uses the system's; transaction tests move a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t OsipUs() const = 0;
  virtual int64_t MonotonicUs() const = 0;
};

class SystemClock : public Clock {
 public:
  int64_t OsipUs() const override;
  int64_t MonotonicUs() const override;
};

// Where the stack's datagrams go (bytes out): the UDP socket in the program,
// a recorder in transaction tests. Bytes come in through Impl::Receive.
class Wire {
 public:
  virtual ~Wire() = default;
  // False when the datagram could not be sent.
  virtual bool Send(std::string_view bytes, const char* host, int port) = 0;
};

// The stack's UDP socket as a wire (ZRSipTransport.cpp).
class UdpWire : public Wire {
 public:
  explicit UdpWire(const int* sock) : sock_(sock) {}
  bool Send(std::string_view bytes, const char* host, int port) override;

 private:
  const int* sock_;
};

bool Resolve(const char* host, int port, sockaddr_in* sa);

}  // namespace zrsip

struct ZRSipStack::Impl {
  using TrInfo = zrsip::TrInfo;
  using TrKind = zrsip::TrKind;
  using Call = zrsip::Call;
  using Reg = zrsip::Reg;
  using Credential = zrsip::Credential;

  std::recursive_mutex mu;

  // ---- time and the wire ------------------------------------------------------
  zrsip::SystemClock system_clock;
  const zrsip::Clock* clock = &system_clock;
  zrsip::UdpWire udp_wire{&sock};
  zrsip::Wire* wire = &udp_wire;

  int64_t OsipNowUs() const { return clock->OsipUs(); }
  int64_t NowMs() const { return clock->MonotonicUs() / 1000; }

  // ---- transport (ZRSipTransport.cpp) -----------------------------------------
  int sock = -1;
  int wake[2] = {-1, -1};
  std::string bound_addr;
  int bound_port = 0;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> last_automatic_ms{0};  // NowMs() of the last automatic_action

  int Listen(const char* addr, int port);
  void CloseTransport();
  std::string LocalHostFor(const char* dest_host, int dest_port);
  void RequestDestination(const osip_message_t* m, std::string* host, int* port);
  int SendTo(osip_message_t* msg, const char* host, int port);
  void SendResponseDirect(osip_message_t* resp);
  bool SendWire(const std::string& bytes, const char* host, int port);
  static bool Serialise(osip_message_t* m, std::string* out);
  void OnRequest(osip_event_t* evt, const char* host, int port);
  // ServerKey of the request OnRequest is handling: built once for the
  // answer cache, the index lookup and the new transaction's entry (the
  // buffer is reused from one request to the next).
  std::string rx_key;
  void OnResponse(osip_event_t* evt);
  static int Parse(const char* data, size_t length, osip_event_t** out);
  void Handle(osip_event_t* evt, const char* host, int port);
  int Receive(const char* data, size_t length, const char* host, int port);
  void Loop();

  // ---- messages and events (ZRSipMessage.cpp) -----------------------------------
  std::string user_agent = ZR_SIP_USER_AGENT;
  std::mt19937_64 rng{std::random_device{}()};
  zrsip::ParsedAddresses addresses;  // To / From of the requests BuildRequest makes
  std::string via_sent_by;           // of via_template (see AddVia)
  std::unique_ptr<osip_via_t, void (*)(osip_via_t*)> via_template{nullptr, &osip_via_free};
  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<ZRSipEvent*> queue;
  std::atomic<size_t> max_queued_events{zrsip::kDefaultMaxQueuedEvents};
  std::atomic<uint64_t> refused_busy{0};  // new requests answered 503: queue full
  // 64·T1 (RFC 3261 17.1.2.2 timer F, 13.3.1.4): how long a non-INVITE
  // request of ours waits for its final answer, and our 2xx to an INVITE
  // for its ACK. Tests shorten it.
  int64_t give_up_ms = zrsip::k64T1Ms;

  std::string RandomToken(int digits);
  std::string RandomHex(int n);
  void Push(ZRSipEvent* ev);
  bool QueueFull();
  // Answers a new request 503 without telling the application.
  void RefuseBusy(osip_event_t* evt, const char* host, int port);
  ZRSipEvent* NewEvent(int type, const char* info);
  void ClearEvents();
  int AddVia(osip_message_t* m);
  std::string ContactFor(const osip_message_t* m, const char* user);
  int BuildRequest(const char* method, const char* requri, const char* to, const char* from,
                   const char* route, int cseq, osip_message_t** out);
  osip_message_t* NextRequest(const osip_message_t* m, int cseq);
  static osip_message_t* EventRequest(TrInfo& ti, bool take);
  static osip_message_t* EventResponse(osip_message_t*& resp, bool take);

  // ---- the transaction table (ZRSipTransaction.cpp) -----------------------------
  std::unordered_map<int, TrInfo> trs;
  // Transactions by key (ServerKey / ClientKey). libosip2's own lists are
  // kept empty: they are searched linearly for every datagram and by every
  // timer pass, which made each datagram cost milliseconds once tens of
  // thousands of transactions were alive. The stack matches messages, runs
  // each transaction's events and its timers itself.
  std::unordered_map<std::string, int> server_index, client_index;
  std::unordered_map<int, int> trs_of_call;    // live transactions per call id
  std::vector<int> pending;                    // transactions with queued events
  using TimerEntry = std::pair<int64_t, int>;  // due time (µs, libosip2 clock), tid
  std::priority_queue<TimerEntry, std::vector<TimerEntry>, std::greater<TimerEntry>> timers;
  int64_t next_sweep_ms = 0;
  // Server transactions the application answers (PlainIn, CallIn) by
  // creation time (ms, NowMs), oldest first: the sweep of unanswered ones
  // looks only at those older than 64·T1 instead of at every transaction.
  std::deque<std::pair<int64_t, int>> unanswered;

  TrInfo* FindTr(int tid);
  void ScheduleTimer(int tid);
  void RunTransactionTimers();
  void SweepUnanswered(int64_t now_ms);
  void RemoveTr(int tid);
  void ClearTransactions();
  TrInfo* MatchServer(const std::string& key);
  TrInfo* MatchClient(const osip_message_t* resp);
  int SendRequest(osip_message_t* msg, TrKind kind, int cid, int rid);
  static bool ServerTrOpen(const TrInfo* ti);
  int BuildAnswer(int tid, int status, osip_message_t** out);
  int SendAnswer(int tid, int status, osip_message_t* answer);
  int NewServerTr(osip_event_t* evt, TrKind kind, int cid, const char* host, int port,
                  osip_message_t** full = nullptr);

  // ---- INVITE transactions (ZRSipInviteTransaction.cpp) -------------------------
  osip_t* osip = nullptr;
  std::vector<int> killed;
  int exec_depth = 0;

  int InitOsip();
  void ReleaseOsip();
  void AddEvent(osip_transaction_t* tr, osip_event_t* ev);
  void Execute();
  static int64_t NextTimerUs(const osip_transaction_t* tr);
  static osip_event_t* DueTimer(const osip_transaction_t* tr, int64_t now_us);
  void FreeKilled();
  osip_transaction_t* NewTransaction(osip_fsm_type_t type, osip_message_t* msg, TrKind kind,
                                     int cid, int rid);
  void OnMessage(int type, osip_transaction_t* tr, osip_message_t* sip);
  void OnTransportError(osip_transaction_t* tr);

  // ---- non-INVITE transactions (ZRSipNonInviteTransaction.cpp) ------------------
  // Ids of the stack's own transactions, far above libosip2's (which count
  // from 1 for the whole process).
  int next_own_tid = 1 << 30;
  // Final answers to non-INVITE requests (branch with the RFC 3261 cookie),
  // by ServerKey, repeated for a retransmitted request during 64·T1 (timer
  // J). The transaction itself ends as soon as it is answered: only the
  // answer's bytes are kept, at most kMaxAnswered of them.
  struct Answered {
    std::string bytes;
    std::string host;
    int port = 0;
    int64_t at_ms = 0;
  };
  std::unordered_map<std::string, Answered> answered;
  std::deque<std::pair<int64_t, std::string>> answered_order;

  void RememberAnswerBytes(std::string key, std::string bytes, std::string host, int port);
  bool RepeatAnswer(const osip_message_t* req, const std::string& key);
  static int64_t NextOwnTimerUs(const TrInfo& ti);
  // A server transaction takes `server_key` (ServerKey of its request) when given.
  TrInfo& NewOwnTransaction(bool server, osip_message_t* request, TrKind kind, int cid, int rid,
                            const std::string* server_key = nullptr);
  int SendOwnRequest(osip_message_t* msg, TrKind kind, int cid, int rid);
  void OwnTimer(int tid, int64_t now_us);
  void OwnClientAnswer(TrInfo& ti, osip_message_t* resp);
  void OwnServerRepeat(TrInfo& ti, osip_message_t* req);
  int SendOwnAnswer(TrInfo& ti, osip_message_t* answer);
  void OnNictAnswer(TrInfo& ti, osip_message_t* resp, bool take = false);
  void ReportNictAnswer(TrInfo& ti, osip_message_t*& resp, bool take);

  // ---- dialogs (ZRSipDialog.cpp) -----------------------------------------------
  std::map<int, std::unique_ptr<Call>> calls;
  int next_cid = 1, next_did = 1;

  Call* FindCall(int cid);
  Call* FindCallByDid(int did);
  Call* FindDialogCall(const osip_message_t* req);
  int BuildInDialog(Call* c, const char* method, osip_message_t** out);
  int SendInitialInvite(osip_message_t* invite);
  int Terminate(Call* c);
  void EndCall(Call* c);
  void SendCancel(Call* c);
  int SendAck(Call* c, osip_message_t* ack);
  int SendBye(Call* c);
  int Redirect(const ZRSipEvent* ev);
  void OnIctAnswer(TrInfo& ti, osip_transaction_t* tr, osip_message_t* resp);
  void OnNewInvite(osip_event_t* evt, const char* host, int port);
  void OnAck(osip_event_t* evt);
  void OnCancel(osip_event_t* evt, const char* host, int port);
  void OnInDialogRequest(osip_event_t* evt, Call* c, const char* host, int port);
  void RepeatUnacknowledged2xx(int64_t now_ms);
  void ReleaseEndedCalls(int64_t now_ms);
  // Every timer of every layer: transactions, 2xx repeats, sweeps, releases.
  void RunTimers();

  // ---- registrations (ZRSipRegistration.cpp) -----------------------------------
  std::map<int, std::unique_ptr<Reg>> regs;
  int next_rid = 1;

  Reg* FindReg(int rid);
  int NewRegistration(const char* from, const char* proxy, const char* contact, int expires,
                      osip_message_t** reg);
  void RemoveRegistration(int rid);
  static bool Challenged(const Reg* r);
  bool RegPending(const Reg* r);
  int BuildRegister(Reg* r, int expires, osip_message_t** out);
  int SendRegister(Reg* r, osip_message_t* m);
  int GrantedExpires(const Reg* r, const osip_message_t* req, const osip_message_t* resp);
  void OnRegisterAnswer(TrInfo& ti, osip_message_t*& resp, bool take);
  void Refresh();

  // ---- digest answers (ZRSipAuth.cpp) ------------------------------------------
  std::vector<Credential> creds;

  const Credential* FindCred(const std::string& realm);
  int AddAuth(osip_message_t* m, const osip_message_t* challenge);
  static bool AlreadyAnswered(const osip_message_t* m, const osip_message_t* challenge);
  // default_action: follows a 3xx, answers a 401 / 407 with credentials.
  int DefaultAction(ZRSipEvent* ev);
};
