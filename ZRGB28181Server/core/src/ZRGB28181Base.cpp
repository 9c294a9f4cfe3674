// Life cycle, event thread, dispatch and sending primitives of the core.
#include "ZRGB28181Base.h"

#include <netinet/in.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "ZRGB28181Callback.h"
#include "ZRGB28181Internal.h"

// Dispatch scans this table in order and runs the first entry whose type matches the event, so
// each type should appear once. Event types with no entry reach no handler, and ThreadMain still
// frees them.
const ZRGB28181Base::DispatchEntry ZRGB28181Base::kDispatch[] = {
    {EXOSIP_REGISTRATION_SUCCESS, &ZRGB28181Base::OnRegistrationSuccess},
    {EXOSIP_REGISTRATION_FAILURE, &ZRGB28181Base::OnRegistrationFailure},
    {EXOSIP_CALL_INVITE, &ZRGB28181Base::OnCallInvite},
    {EXOSIP_CALL_ANSWERED, &ZRGB28181Base::OnCallAnswered},
    {EXOSIP_CALL_ACK, &ZRGB28181Base::OnCallAck},
    {EXOSIP_CALL_MESSAGE_NEW, &ZRGB28181Base::OnCallMessageNew},
    {EXOSIP_CALL_CLOSED, &ZRGB28181Base::OnCallClosed},
    // Failed or unanswered INVITEs of ours, and INVITEs the upper platform
    // cancelled.
    {EXOSIP_CALL_NOANSWER, &ZRGB28181Base::OnCallFailure},
    {EXOSIP_CALL_REDIRECTED, &ZRGB28181Base::OnCallFailure},
    {EXOSIP_CALL_REQUESTFAILURE, &ZRGB28181Base::OnCallFailure},
    {EXOSIP_CALL_SERVERFAILURE, &ZRGB28181Base::OnCallFailure},
    {EXOSIP_CALL_GLOBALFAILURE, &ZRGB28181Base::OnCallFailure},
    {EXOSIP_CALL_CANCELLED, &ZRGB28181Base::OnCallCancelled},
    // A call the stack gave up without a BYE from the peer (our 2xx never
    // acknowledged, ...): the session must not outlive it.
    {EXOSIP_CALL_RELEASED, &ZRGB28181Base::OnCallReleased},
    {EXOSIP_MESSAGE_NEW, &ZRGB28181Base::OnMessageNew},
};

// Returns null if allocation fails or Start reports failure. In the failure case, Stop joins the
// event thread and releases the line stacks before the object is deleted.
ZRGB28181Base* ZRGB28181Base::Create(const ServerConfig* const settings[2],
                                     ZRGB28181Callback* callback, void* user, ZRClock* clock) {
  ZRGB28181Base* base = new (std::nothrow) ZRGB28181Base(clock);
  if (!base) return nullptr;
  if (!base->Start(settings, callback, user)) {
    base->Stop();
    delete base;
    return nullptr;
  }
  return base;
}

// A null clock falls back to the system clock. Protocols are set here so that each line has its
// protocol even if it never starts.
ZRGB28181Base::ZRGB28181Base(ZRClock* clock) : clock_(clock ? clock : ZRGetSystemClock()) {
  lines_[0].protocol = IPPROTO_UDP;
  lines_[1].protocol = IPPROTO_TCP;
}

ZRGB28181Base::~ZRGB28181Base() {
  // Stop runs first so the event thread is joined before the agents, sessions and registrations
  // its handlers use are deleted.
  Stop();
  for (ZRGB28181UserAgent* a : userAgents_) delete a;
  for (SessionInfo* s : sessions_) delete s;
  for (RegistrationInfo* r : registrations_) delete r;
  commands_.Clear();
}

int ZRGB28181Base::Start(const ServerConfig* const settings[2], ZRGB28181Callback* callback,
                         void* user) {
  startMask_ = 1;
  for (int i = 0; i < 2; ++i) {
    if (!(startMask_ & (1 << i))) continue;
    if (!settings || !settings[i]) {
      startMask_ &= ~(1 << i);
      continue;
    }
    // Whether or not the line starts, the event thread is launched afterwards and Start returns 1.
    lines_[i].config = *settings[i];
    // A line that cannot start keeps running at 0 and is skipped.
    StartLine(lines_[i], i == 0 ? IPPROTO_UDP : IPPROTO_TCP, i);
  }
  callback_ = callback;
  user_ = user;
  stopping_ = 0;
  thread_ = std::thread(&ZRGB28181Base::ThreadMain, this);
  return 1;
}

int ZRGB28181Base::StartLine(SipLine& line, int protocol, int index) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!line.stack) line.stack = new (std::nothrow) ZRSipStack;
    if (!line.stack) return 0;
    if (line.stack->init() != 0) break;
    // First the configured address; then all interfaces on the same port,
    // for an address that is not on this host.
    const char* address =
        attempt == 0 && !line.config.address.empty() ? line.config.address.c_str() : nullptr;
    if (line.stack->listen_addr(protocol, address, line.config.port, AF_INET, 0) == 0) {
      line.protocol = protocol;
      line.running = 1;
      line.boundAddress = address ? address : "0.0.0.0";
      line.index = index;
      return 1;
    }
    line.stack->quit();
    delete line.stack;
    line.stack = nullptr;
  }
  if (line.stack) {
    line.stack->quit();
    delete line.stack;
    line.stack = nullptr;
  }
  return 0;
}

void ZRGB28181Base::Stop() {
  // The flag is set before the join so ThreadMain leaves its loop after the current turn. That
  // turn waits at most 16 ms per running line.
  stopping_ = 1;
  if (thread_.joinable()) thread_.join();
  for (int i = 0; i < 2; ++i) {
    SipLine& line = lines_[i];
    // Only started lines that still own a stack are torn down. A second Stop finds no stack and no
    // joinable thread, so it does nothing more.
    if (!(startMask_ & (1 << i)) || !line.stack) continue;
    line.stack->quit();
    delete line.stack;
    line.stack = nullptr;
    line.running = 0;
  }
}

std::string ZRGB28181Base::ListeningAddress() const {
  return lines_[0].running ? lines_[0].boundAddress : std::string();
}

int ZRGB28181Base::ListeningPort() const {
  return lines_[0].running ? lines_[0].stack->listen_port() : 0;
}

void ZRGB28181Base::ThreadMain() {
  while (!stopping_) {
    for (int i = 0; i < 2; ++i) {
      if (!(sendMask_ & (1 << i))) continue;
      std::lock_guard<std::recursive_mutex> guard(lock_);
      KeepalivePass(lines_[i]);
      if (i == 0) LivenessPass();
      if (lines_[i].running) ExpireInvites(lines_[i]);
      RetryUpperRegistrations();
      SendPacedParts();
    }
    bool waited = false;
    // The wait for events happens outside lock_, so other threads can use the base meanwhile. Only
    // dispatch and the freeing of the event hold the lock.
    for (int i = 0; i < 2; ++i) {
      SipLine& line = lines_[i];
      if (!(startMask_ & (1 << i)) || !line.running) continue;
      waited = true;
      ZRSipEvent* event = WaitEvent(line.stack);
      if (!event) continue;
      std::lock_guard<std::recursive_mutex> guard(lock_);
      Dispatch(line, event);
      ZRSipStack::event_free(event);
    }
    // With no line running there is no wait to pace the loop: keep its turn.
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

ZRSipEvent* ZRGB28181Base::WaitEvent(ZRSipStack* stack) {
  // The only pacing of the event thread: at most 16 ms without an event.
  ZRSipEvent* event = stack->event_wait(0, 16);
  // Reset on every wait so that it describes only the event returned by this call.
  stackRetried_ = false;
  if (event && event->response) {
    // 401/407: retry with credentials; 3xx: follow the redirection.
    int status = event->response->status_code;
    if (status == 401 || status == 407 || (status >= 300 && status <= 399)) {
      // True only when the stack accepted the retry with credentials or the redirect, that is,
      // when default_action returned 0.
      stackRetried_ = stack->default_action(event) == 0;
    }
  }
  // Takes the stack lock itself, and only when its timers may be due.
  stack->automatic_action();
  return event;
}

void ZRGB28181Base::Dispatch(SipLine& line, ZRSipEvent* event) {
  for (const DispatchEntry& entry : kDispatch) {
    if (entry.type == event->type) {
      (this->*entry.handler)(line, event);
      return;
    }
  }
}

SipLine* ZRGB28181Base::FirstSendLine() {
  for (int i = 0; i < 2; ++i) {
    if (sendMask_ & (1 << i)) return lines_[i].running ? &lines_[i] : nullptr;
  }
  return nullptr;
}

int ZRGB28181Base::NextSn() {
  // The increment happens under the lock, so concurrent callers never get the same number.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ++sn_;
}

std::string ZRGB28181Base::DateText() { return ZRFormatTimeText(clock_->LocalNow()); }

std::string ZRGB28181Base::Uri(const std::string& id, const std::string& address, int port) {
  return "sip:" + id + "@" + address + ":" + std::to_string(port);
}

std::string ZRGB28181Base::LineUri(const SipLine& line) {
  return Uri(line.config.id, line.config.address, line.config.port);
}

int ZRGB28181Base::SendMessage(SipLine& line, const std::string& to, const std::string& from,
                               const std::string& body) {
  // Returns 0 when the line is down, the target is empty, or building or sending the request
  // fails. Returns 1 when the stack accepts the request.
  if (!line.running || to.empty()) return 0;
  // An empty sender means the line's own URI, built from its configured id, address and port.
  std::string source = from.empty() ? LineUri(line) : from;
  std::string date = DateText();
  StackLock stackLock(line.stack);
  osip_message_t* message = nullptr;
  if (line.stack->message_build_request(&message, "MESSAGE", to.c_str(), source.c_str(), nullptr) !=
          0 ||
      !message) {
    return 0;
  }
  osip_message_set_body(message, body.data(), body.size());
  // Parsed once for all messages; copying it costs less than parsing it.
  static const osip_content_type_t* const kManscdpType = [] {
    osip_content_type_t* type = nullptr;
    if (osip_content_type_init(&type) == 0 &&
        osip_content_type_parse(type, "application/MANSCDP+xml") != 0) {
      osip_content_type_free(type);
      type = nullptr;
    }
    return type;
  }();
  // When the cached type is unavailable or cloning it fails, the content type is set from text
  // instead.
  if (!kManscdpType || message->content_type ||
      osip_content_type_clone(kManscdpType, &message->content_type) != 0) {
    osip_message_set_content_type(message, "application/MANSCDP+xml");
  }
  osip_message_set_header(message, "Date", date.c_str());
  return line.stack->message_send_request(message) > 0 ? 1 : 0;
}

// The body and the Date header are added only when non-empty. Returns 1 only when
// message_send_answer returns 0.
int ZRGB28181Base::SendAnswer(SipLine& line, int tid, int status, const std::string& body,
                              const std::string& date) {
  if (!line.running) return 0;
  StackLock stackLock(line.stack);
  osip_message_t* answer = nullptr;
  if (line.stack->message_build_answer(tid, status, &answer) != 0 || !answer) return 0;
  if (!body.empty()) osip_message_set_body(answer, body.data(), body.size());
  if (!date.empty()) osip_message_set_header(answer, "Date", date.c_str());
  return line.stack->message_send_answer(tid, status, answer) == 0 ? 1 : 0;
}

// The content type is set to application/sdp only when an SDP body is given. An empty sdp sends
// the answer with no body.
int ZRGB28181Base::SendCallAnswer(SipLine& line, int tid, int status, const std::string& sdp) {
  if (!line.running) return 0;
  StackLock stackLock(line.stack);
  osip_message_t* answer = nullptr;
  if (line.stack->call_build_answer(tid, status, &answer) != 0 || !answer) return 0;
  if (!sdp.empty()) {
    osip_message_set_body(answer, sdp.data(), sdp.size());
    osip_message_set_content_type(answer, "application/sdp");
  }
  return line.stack->call_send_answer(tid, status, answer) == 0 ? 1 : 0;
}

// Builds the ACK for dialog did. An optional SDP body is attached with content type
// application/sdp.
int ZRGB28181Base::SendAck(SipLine& line, int did, const std::string& sdp) {
  if (!line.running) return 0;
  StackLock stackLock(line.stack);
  osip_message_t* ack = nullptr;
  if (line.stack->call_build_ack(did, &ack) != 0 || !ack) return 0;
  if (!sdp.empty()) {
    osip_message_set_body(ack, sdp.data(), sdp.size());
    osip_message_set_content_type(ack, "application/sdp");
  }
  return line.stack->call_send_ack(did, ack) == 0 ? 1 : 0;
}

// --- user agents and their index -------------------------------------------

void ZRGB28181Base::IndexAgent(ZRGB28181UserAgent* agent) {
  // Creates the entry if it is missing. AddUserAgent sets its order before calling, and
  // ReindexUserAgent only calls for an existing entry.
  AgentEntry& entry = agentEntries_[agent];
  std::vector<std::string> keys;
  keys.push_back(agent->id);
  for (const ZRGB28181Catalog* c : agent->catalog) keys.push_back(c->DeviceID);
  for (const ZRGB28181DeviceStatus::Item* i : agent->status.items) keys.push_back(i->DeviceID);
  // Sorting and removing duplicates means an agent is inserted only once per key, even if its own
  // id also appears in its catalog or status.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const std::string& key : keys) {
    std::vector<ZRGB28181UserAgent*>& list = agentIndex_[key];
    // Keep each list in the order of the agent list.
    auto at = std::upper_bound(list.begin(), list.end(), entry.order,
                               [this](uint64_t order, const ZRGB28181UserAgent* a) {
                                 return order < agentEntries_.at(a).order;
                               });
    list.insert(at, agent);
  }
  // The keys are kept so UnindexAgent removes exactly the entries made here, even after the
  // catalog has changed.
  entry.keys = std::move(keys);
}

// Removes the agent from every list of its saved keys and drops lists that become empty. The
// entry, with its order, is kept, so reindexing preserves the agent's position.
void ZRGB28181Base::UnindexAgent(const ZRGB28181UserAgent* agent) {
  auto found = agentEntries_.find(agent);
  if (found == agentEntries_.end()) return;
  for (const std::string& key : found->second.keys) {
    auto list = agentIndex_.find(key);
    if (list == agentIndex_.end()) continue;
    list->second.erase(std::remove(list->second.begin(), list->second.end(), agent),
                       list->second.end());
    if (list->second.empty()) agentIndex_.erase(list);
  }
  found->second.keys.clear();
}

// Has no effect for agents that were never added. Must follow any change to an agent's catalog or
// status, or FindUserAgent's assert fails.
void ZRGB28181Base::ReindexUserAgent(ZRGB28181UserAgent* agent) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (agentEntries_.find(agent) == agentEntries_.end()) return;
  UnindexAgent(agent);
  IndexAgent(agent);
}

void ZRGB28181Base::AddUserAgent(ZRGB28181UserAgent* agent) {
  userAgents_.push_back(agent);
  // The counter only grows, so order matches the agent's position in userAgents_.
  agentEntries_[agent].order = nextAgentOrder_++;
  IndexAgent(agent);
}

void ZRGB28181Base::RemoveUserAgent(ZRGB28181UserAgent* agent) {
  UnindexAgent(agent);
  agentEntries_.erase(agent);
  userAgents_.erase(std::remove(userAgents_.begin(), userAgents_.end(), agent), userAgents_.end());
  // The agent is deleted here, so the caller's pointer is no longer usable.
  delete agent;
}

// Prefers any agent whose own id matches over catalog or status matches, which are then taken in
// agent order. FindUserAgent's assert compares the index against this scan.
ZRGB28181UserAgent* ZRGB28181Base::FindUserAgentByScan(const std::string& id) const {
  for (ZRGB28181UserAgent* a : userAgents_) {
    if (a->id == id) return a;
  }
  for (ZRGB28181UserAgent* a : userAgents_) {
    for (const ZRGB28181Catalog* c : a->catalog) {
      if (c->DeviceID == id) return a;
    }
    for (const ZRGB28181DeviceStatus::Item* i : a->status.items) {
      if (i->DeviceID == id) return a;
    }
  }
  return nullptr;
}

ZRGB28181UserAgent* ZRGB28181Base::FindUserAgent(const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = agentIndex_.find(id);
  ZRGB28181UserAgent* agent = nullptr;
  // This mirrors the scan: an agent's own id wins, otherwise the earliest added agent listing the
  // id. The assert is compiled out when NDEBUG is defined.
  if (found != agentIndex_.end()) {
    agent = FindOwnAgent(id);
    if (!agent) agent = found->second.front();
  }
  assert(agent == FindUserAgentByScan(id) &&
         "an agent's catalog or status changed without ReindexUserAgent");
  return agent;
}

// Only an agent whose own id equals id is returned. Agents that merely list id in their catalog or
// status give null.
ZRGB28181UserAgent* ZRGB28181Base::FindOwnAgent(const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto found = agentIndex_.find(id);
  if (found == agentIndex_.end()) return nullptr;
  for (ZRGB28181UserAgent* a : found->second) {
    if (a->id == id) return a;
  }
  return nullptr;
}
