// ZRSipStack's public interface: argument checks and the stack lock around
// the layers of Impl (see ZRSipStackImpl.h).
#include "ZRSipStack.h"

#include <chrono>
#include <cstring>

#include "ZRSipDigest.h"
#include "ZRSipStackImpl.h"

using namespace zrsip;

// ---- public interface -------------------------------------------------------

ZRSipStack::ZRSipStack() : impl_(std::make_unique<Impl>()) {}

// quit runs on destruction even if the application never called it.
ZRSipStack::~ZRSipStack() { quit(); }

int ZRSipStack::init() {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  return impl_->InitOsip();
}

void ZRSipStack::quit() {
  Impl& im = *impl_;
  // The transport is closed before `mu` is taken. The rest is cleared under the lock, with calls
  // and registrations cleared before libosip2 is released and queued events freed last.
  im.CloseTransport();
  std::lock_guard<std::recursive_mutex> g(im.mu);
  im.ClearTransactions();
  im.calls.clear();
  im.regs.clear();
  im.creds.clear();
  im.ReleaseOsip();
  im.ClearEvents();
}

int ZRSipStack::listen_addr(int transport, const char* addr, int port, int family, int secure) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!impl_->osip) return OSIP_WRONG_STATE;
  // Only UDP over IPv4 without TLS is accepted, and only after init.
  if (transport != IPPROTO_UDP || family != AF_INET || secure != 0) return OSIP_BADPARAMETER;
  return impl_->Listen(addr, port);
}

int ZRSipStack::listen_port() const {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // Stays 0 until Listen has bound a port.
  return impl_->bound_port;
}

// These expose the recursive stack lock so a caller can group several calls. Because it is
// recursive, the public methods still work while the caller holds it.
void ZRSipStack::lock() { impl_->mu.lock(); }
void ZRSipStack::unlock() { impl_->mu.unlock(); }

void ZRSipStack::set_user_agent(const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  impl_->user_agent = value;
}

void ZRSipStack::set_event_queue_limit(size_t events) {
  // Atomic and lock-free; a limit of 0 becomes 1.
  impl_->max_queued_events.store(events > 0 ? events : 1, std::memory_order_relaxed);
}

uint64_t ZRSipStack::refused_busy() const {
  // Counts new requests answered 503 because the event queue was full.
  return impl_->refused_busy.load(std::memory_order_relaxed);
}

void ZRSipStack::set_give_up_ms(int ms) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // A non-positive value restores 64·T1, which is 32,000 ms.
  impl_->give_up_ms = ms > 0 ? ms : k64T1Ms;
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
  int64_t now = impl_->NowMs();
  // exchange stores `now` and returns the previous value, so a second call within the same
  // millisecond returns without taking the lock.
  if (impl_->last_automatic_ms.exchange(now) == now) return;
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  impl_->Refresh();
  impl_->RunTimers();
}

int ZRSipStack::default_action(ZRSipEvent* ev) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // Only events carrying a response are acted on.
  if (!ev || !ev->response || !impl_->osip) return OSIP_BADPARAMETER;
  return impl_->DefaultAction(ev);
}

int ZRSipStack::add_authentication_info(const char* username, const char* userid,
                                        const char* passwd, const char* ha1, const char* realm) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // A username is required, plus either a password or an HA1.
  if (!username || !*username || ((!passwd || !*passwd) && (!ha1 || !*ha1)))
    return OSIP_BADPARAMETER;
  Credential c;
  c.username = username;
  c.userid = userid ? userid : "";
  c.passwd = passwd ? passwd : "";
  c.ha1 = ha1 ? ha1 : "";
  // The realm is stored unquoted so it compares with the realm of a challenge.
  c.realm = ZRSipUnquote(realm);
  // Appended, with duplicates kept.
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
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!reg) return OSIP_BADPARAMETER;
  *reg = nullptr;
  // A REGISTER needs a bound socket as well as libosip2.
  if (!impl_->osip || impl_->sock < 0) return OSIP_WRONG_STATE;
  if (!proxy || !*proxy) return OSIP_BADPARAMETER;
  return impl_->NewRegistration(from, proxy, contact, expires, reg);
}

int ZRSipStack::register_build_register(int rid, int expires, osip_message_t** reg) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!reg) return OSIP_BADPARAMETER;
  *reg = nullptr;
  Reg* r = impl_->FindReg(rid);
  if (!r) return OSIP_NOTFOUND;
  return impl_->BuildRegister(r, expires, reg);
}

// Takes reg: it is freed when the rid is unknown. A null reg builds one with the expiry last
// asked.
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
  if (!impl_->FindReg(rid)) return OSIP_NOTFOUND;
  impl_->RemoveRegistration(rid);
  return OSIP_SUCCESS;
}

int ZRSipStack::message_build_request(osip_message_t** message, const char* method, const char* to,
                                      const char* from, const char* route) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  if (!message) return OSIP_BADPARAMETER;
  *message = nullptr;
  if (!im.osip) return OSIP_WRONG_STATE;
  // INVITE, ACK and CANCEL have their own paths through calls; a null method is passed on to
  // BuildRequest.
  if (method && (std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "ACK") == 0 ||
                 std::strcmp(method, "CANCEL") == 0))
    return OSIP_BADPARAMETER;
  return im.BuildRequest(method, nullptr, to, from, route, 20, message);
}

int ZRSipStack::message_send_request(osip_message_t* message) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // A refused message is freed here, since the call always takes ownership.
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
  // The Contact is built from the From user, as NewRegistration does when no contact is given.
  osip_message_set_contact(m, im.ContactFor(m, m->from->url->username).c_str());
  if (subject && *subject) osip_message_set_subject(m, subject);
  *invite = m;
  return OSIP_SUCCESS;
}

int ZRSipStack::call_send_initial_invite(osip_message_t* invite) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  // IsWellFormed rejects an INVITE lacking the headers the transaction and dialog rules rely on.
  if (!invite || !MSG_IS_INVITE(invite) || !IsWellFormed(invite)) {
    osip_message_free(invite);
    return OSIP_BADPARAMETER;
  }
  return impl_->SendInitialInvite(invite);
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
  // An ACK is only built on our side of a call (UAC) after a 2xx has arrived.
  if (!c->uac || !c->last2xx) return OSIP_WRONG_STATE;
  return impl_->BuildInDialog(c, "ACK", ack);
}

int ZRSipStack::call_send_ack(int did, osip_message_t* ack) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  Call* c = impl_->FindCallByDid(did);
  if (!c || !c->uac || !c->last2xx) {
    osip_message_free(ack);
    // NOTFOUND for an unknown dialog, WRONG_STATE for a call that cannot be ACKed yet; the ACK is
    // freed in both cases.
    return c ? OSIP_WRONG_STATE : OSIP_NOTFOUND;
  }
  return impl_->SendAck(c, ack);
}

int ZRSipStack::call_build_request(int did, const char* method, osip_message_t** request) {
  std::lock_guard<std::recursive_mutex> g(impl_->mu);
  if (!request) return OSIP_BADPARAMETER;
  *request = nullptr;
  // The same methods as message_build_request are refused, but here the method is required.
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
  // A BYE ends the call as soon as it is sent, without waiting for its answer.
  if (tid > 0 && bye) im.EndCall(c);
  return tid;
}

int ZRSipStack::call_terminate(int cid, int did) {
  Impl& im = *impl_;
  std::lock_guard<std::recursive_mutex> g(im.mu);
  // The cid is preferred; when a did is also given it must belong to the same call.
  Call* c = cid > 0 ? im.FindCall(cid) : im.FindCallByDid(did);
  if (!c || (did > 0 && c->did != did)) return OSIP_NOTFOUND;
  return im.Terminate(c);
}

std::string ZRSipStack::call_id_number(const osip_message_t* message) {
  // Reads only the message, so no lock is needed; the result is empty when there is no Call-ID.
  if (!message || !message->call_id || !message->call_id->number) return "";
  return message->call_id->number;
}
