// The stack's own non-INVITE transactions (RFC 3261 17.1.2, 17.2.2) and the
// cache of final answers repeated for retransmitted requests.
#include <cstring>

#include "ZRSipStackImpl.h"

using namespace zrsip;

// Keeps the final answer of a non-INVITE server transaction (by its
// ServerKey) so that a retransmitted request gets it again.
void ZRSipStack::Impl::RememberAnswerBytes(std::string key, std::string bytes, std::string host,
                                           int port) {
  int64_t now = NowMs();
  answered[key] = Answered{std::move(bytes), std::move(host), port, now};
  answered_order.emplace_back(now, std::move(key));
  while (!answered_order.empty() &&
         (answered_order.front().first < now - k64T1Ms || answered_order.size() > kMaxAnswered)) {
    auto it = answered.find(answered_order.front().second);
    if (it != answered.end() && it->second.at_ms == answered_order.front().first) {
      answered.erase(it);
    }
    answered_order.pop_front();
  }
}

// A retransmission of a non-INVITE request already answered: the answer
// again. True when the request was handled so.
bool ZRSipStack::Impl::RepeatAnswer(const osip_message_t* req, const std::string& key) {
  if (answered.empty() || MSG_IS_INVITE(req) || MSG_IS_ACK(req) || !req->cseq) return false;
  auto it = answered.find(key);
  if (it == answered.end() || it->second.at_ms < NowMs() - k64T1Ms) return false;
  SendWire(it->second.bytes, it->second.host.c_str(), it->second.port);
  return true;
}

int64_t ZRSipStack::Impl::NextOwnTimerUs(const TrInfo& ti) {
  if (ti.state == kNiCompleted) return ti.end_at_us;
  if (ti.server) return -1;  // unanswered requests are swept by RunTimers
  int64_t at = ti.timeout_at_us;
  if (ti.retx_at_us >= 0 && (at < 0 || ti.retx_at_us < at)) at = ti.retx_at_us;
  return at;
}

// A new transaction record of ours, indexed; takes `request`.
TrInfo& ZRSipStack::Impl::NewOwnTransaction(bool server, osip_message_t* request, TrKind kind,
                                            int cid, int rid, const std::string* server_key) {
  int tid = next_own_tid++;
  if (next_own_tid <= 0) next_own_tid = 1 << 30;
  TrInfo& ti = trs[tid];
  ti.tid = tid;
  ti.server = server;
  ti.request = request;
  ti.kind = kind;
  ti.cid = cid;
  ti.rid = rid;
  ti.created_ms = NowMs();
  if (server && server_key)
    ti.key = *server_key;
  else
    ti.key = server ? ServerKey(request) : ClientKey(request);
  if (!ti.key.empty()) (server ? server_index : client_index)[ti.key] = tid;
  if (cid) ++trs_of_call[cid];
  return ti;
}

// Client: sends the request and arms timers E and F. Takes msg.
int ZRSipStack::Impl::SendOwnRequest(osip_message_t* msg, TrKind kind, int cid, int rid) {
  TrInfo& ti = NewOwnTransaction(false, msg, kind, cid, rid);
  int tid = ti.tid;
  RequestDestination(msg, &ti.dest_host, &ti.dest_port);
  if (!Serialise(msg, &ti.wire) || !SendWire(ti.wire, ti.dest_host.c_str(), ti.dest_port)) {
    // As a transport error: reported like a time-out, after the caller has the id.
    ti.timeout_at_us = 0;
    pending.push_back(tid);
    return tid;
  }
  int64_t now = OsipNowUs();
  ti.retx_interval_ms = kT1Ms;
  ti.retx_at_us = now + kT1Ms * 1000;
  ti.timeout_at_us = now + give_up_ms * 1000;  // timer F = 64 * T1
  pending.push_back(tid);
  return tid;
}

void ZRSipStack::Impl::OwnTimer(int tid, int64_t now) {
  TrInfo* ti = FindTr(tid);
  if (!ti) return;
  if (ti->state == kNiCompleted) {
    if (now >= ti->end_at_us) {
      RemoveTr(tid);  // timer K / J
    } else {
      ScheduleTimer(tid);
    }
    return;
  }
  if (ti->server) return;
  if (now >= ti->timeout_at_us) {  // timer F, or the request could not be sent
    OnNictAnswer(*ti, nullptr, true);
    RemoveTr(tid);
    return;
  }
  if (now >= ti->retx_at_us) {  // timer E
    SendWire(ti->wire, ti->dest_host.c_str(), ti->dest_port);
    ti->retx_interval_ms =
        ti->state == kNiTrying ? std::min(ti->retx_interval_ms * 2, kT2Ms) : kT2Ms;
    ti->retx_at_us = now + ti->retx_interval_ms * 1000;
  }
  ScheduleTimer(tid);
}

// Client: an answer matched to our request. Takes resp.
void ZRSipStack::Impl::OwnClientAnswer(TrInfo& ti, osip_message_t* resp) {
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
    ti.end_at_us = OsipNowUs() + kT4Ms * 1000;  // timer K: absorbs repeated answers
    ti.retx_at_us = ti.timeout_at_us = -1;
    ti.wire.clear();
    OnNictAnswer(ti, resp, true);
  }
  ScheduleTimer(tid);
}

// Server: a repeated request of a transaction still alive. Takes req.
void ZRSipStack::Impl::OwnServerRepeat(TrInfo& ti, osip_message_t* req) {
  osip_message_free(req);
  // Trying: nothing to repeat yet; Proceeding / Completed: the last answer.
  if (ti.state != kNiTrying && !ti.wire.empty())
    SendWire(ti.wire, ti.dest_host.c_str(), ti.dest_port);
}

// Server: sends answer (taken) on our transaction ti.
int ZRSipStack::Impl::SendOwnAnswer(TrInfo& ti, osip_message_t* answer) {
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
    ti.end_at_us = OsipNowUs() + k64T1Ms * 1000;  // timer J
    ScheduleTimer(tid);
  }
  return OSIP_SUCCESS;
}

// An answer to client transaction ti, or its time-out (resp null). With
// `take`, see EventRequest; resp is freed here.
void ZRSipStack::Impl::OnNictAnswer(TrInfo& ti, osip_message_t* resp, bool take) {
  ReportNictAnswer(ti, resp, take);
  if (take) osip_message_free(resp);
}

void ZRSipStack::Impl::ReportNictAnswer(TrInfo& ti, osip_message_t*& resp, bool take) {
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
