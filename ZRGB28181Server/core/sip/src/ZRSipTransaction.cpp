// The transaction table both kinds of transaction share: ids, the server and
// client indexes, the one timer queue, sending requests and answers.
#include <cstring>

#include "ZRSipStackImpl.h"

using namespace zrsip;

// Returns a pointer into the table entry for tid, or null when no transaction has that id; the
// pointer is stale once RemoveTr erases the entry.
TrInfo* ZRSipStack::Impl::FindTr(int tid) {
  auto it = trs.find(tid);
  return it == trs.end() ? nullptr : &it->second;
}

// Keeps at most one live queue entry per transaction: an unchanged due time adds nothing, and a
// negative time means no timer. Older queue entries are not removed here; RunTransactionTimers
// skips them because their time no longer matches timer_at_us.
void ZRSipStack::Impl::ScheduleTimer(int tid) {
  TrInfo* ti = FindTr(tid);
  if (!ti) return;
  int64_t at = ti->tr ? NextTimerUs(ti->tr) : NextOwnTimerUs(*ti);
  if (at == ti->timer_at_us) return;
  ti->timer_at_us = at;
  if (at >= 0) timers.emplace(at, tid);
}

// Fires the transaction timers that are due.
void ZRSipStack::Impl::RunTransactionTimers() {
  if (timers.empty()) return;
  int64_t now = OsipNowUs();
  // The queue yields its earliest time first, so the loop stops at the first entry that is not yet
  // due.
  while (!timers.empty() && timers.top().first <= now) {
    auto [at, tid] = timers.top();
    timers.pop();
    TrInfo* ti = FindTr(tid);
    if (!ti || ti->timer_at_us != at) continue;  // gone, or rescheduled since
    // Cleared before firing, so that a ScheduleTimer call made while handling this timer queues a
    // fresh entry even for the same time.
    ti->timer_at_us = -1;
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
  // One Execute for every event this pass queued, rather than one per timer.
  Execute();
}

void ZRSipStack::Impl::RemoveTr(int tid) {
  auto it = trs.find(tid);
  if (it == trs.end()) return;
  TrInfo& ti = it->second;
  auto& index = ti.server ? server_index : client_index;
  auto at = index.find(ti.key);
  // Only erased when the index still points at this tid: a later transaction with the same key may
  // have taken the slot.
  if (at != index.end() && at->second == tid) index.erase(at);
  if (ti.cid) {
    auto n = trs_of_call.find(ti.cid);
    // Counts transactions per call; the call's entry goes once its last transaction is removed.
    if (n != trs_of_call.end() && --n->second <= 0) trs_of_call.erase(n);
  }
  if (ti.tr) osip_transaction_free(ti.tr);
  osip_message_free(ti.request);
  // Erased last, because ti refers into this entry.
  trs.erase(it);
}

TrInfo* ZRSipStack::Impl::MatchServer(const std::string& key) {
  // An empty index returns at once, before any lookup is made.
  if (server_index.empty()) return nullptr;
  auto it = server_index.find(key);
  return it == server_index.end() ? nullptr : FindTr(it->second);
}

TrInfo* ZRSipStack::Impl::MatchClient(const osip_message_t* resp) {
  // Skips building the ClientKey when no client transaction exists.
  if (client_index.empty()) return nullptr;
  auto it = client_index.find(ClientKey(resp));
  return it == client_index.end() ? nullptr : FindTr(it->second);
}

// Sends a request of ours in a new client transaction; takes msg.
int ZRSipStack::Impl::SendRequest(osip_message_t* msg, TrKind kind, int cid, int rid) {
  // Takes msg on every path: it is freed here or on failure, and otherwise owned by the
  // transaction.
  if (!osip) {
    osip_message_free(msg);
    return OSIP_WRONG_STATE;
  }
  osip_message_force_update(msg);
  // Only INVITE uses a libosip2 client transaction (ICT). Other requests go through the stack's
  // own transactions, and SendOwnRequest's result is returned unchanged.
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

bool ZRSipStack::Impl::ServerTrOpen(const TrInfo* ti) {
  if (!ti || !ti->server) return false;
  const osip_transaction_t* tr = ti->tr;
  // An own server transaction stays open until it reaches kNiCompleted and while it still holds
  // its request. A libosip2 one is open only in the two IST states before a final answer.
  if (!tr) return ti->state != kNiCompleted && ti->request;
  return tr->state == IST_PRE_PROCEEDING || tr->state == IST_PROCEEDING;
}

int ZRSipStack::Impl::BuildAnswer(int tid, int status, osip_message_t** out) {
  *out = nullptr;
  // Rejects codes outside the SIP range 100–699 before any lookup.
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
  // The To tag is made once per transaction and reused, so its provisional and final answers carry
  // the same tag. 100 Trying goes without one.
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
    // Record-Route entries are copied in order; any entry that fails to clone is left out.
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

// Takes answer. A null answer is built from tid and status; a given answer is freed on every
// failure.
int ZRSipStack::Impl::SendAnswer(int tid, int status, osip_message_t* answer) {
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
  // From here the answer's own code counts, not the status argument.
  status = answer->status_code;
  osip_message_force_update(answer);
  if (tr->ctx_type == IST) {
    Call* c = FindCall(ti->cid);
    if (c && !c->uac && tid == c->inv_tid) {
      // The first tagged 101–299 answer to this call's INVITE makes the UAS dialog. A local CSeq
      // of zero or below is raised to 20.
      if (status > 100 && status < 300 && !c->dialog && ToTag(answer)) {
        if (osip_dialog_init_as_uas(&c->dialog, c->invite, answer) == 0 && c->dialog &&
            c->dialog->local_cseq <= 0)
          c->dialog->local_cseq = 20;
      }
      // A 2xx is kept for retransmission until its ACK arrives. The first repeat is due T1 after
      // now, and RepeatUnacknowledged2xx handles the repeats.
      if (status >= 200 && status < 300) {
        if (c->dialog) osip_dialog_set_state(c->dialog, DIALOG_CONFIRMED);
        osip_message_free(c->last2xx);
        c->last2xx = Clone(answer);
        c->retx_start_ms = NowMs();
        c->retx_interval_ms = kT1Ms;
        c->retx_next_ms = c->retx_start_ms + kT1Ms;
      } else if (status >= 300) {
        EndCall(c);
      }
    }
  }
  AddEvent(tr, osip_new_outgoing_sipmessage(answer));
  Execute();
  return OSIP_SUCCESS;
}

// Creates a server transaction for a new request and feeds it; takes evt.
// With `full`, a non-INVITE request itself is handed out there (for the
// application's event) and the transaction keeps only what its answers need.
int ZRSipStack::Impl::NewServerTr(osip_event_t* evt, TrKind kind, int cid, const char* host,
                                  int port, osip_message_t** full) {
  // For non-INVITE, the message is detached from the event before the event is freed, so req
  // survives.
  if (!MSG_IS_INVITE(evt->sip)) {
    osip_message_t* req = evt->sip;
    evt->sip = nullptr;
    osip_event_free(evt);
    if (full) {
      osip_message_t* base = AnswerBase(req);
      // When AnswerBase fails the request is dropped and 0 is returned; callers treat 0 as no
      // transaction.
      if (!base) {
        osip_message_free(req);
        return 0;
      }
      *full = req;
      req = base;
    }
    // Called only while OnRequest handles this request: rx_key is its key.
    TrInfo& ti = NewOwnTransaction(true, req, kind, cid, 0, &rx_key);
    ti.peer_host = host ? host : "";
    ti.peer_port = port;
    if (kind == TrKind::PlainIn || kind == TrKind::CallIn)
      unanswered.emplace_back(ti.created_ms, ti.tid);
    return ti.tid;
  }
  osip_transaction_t* tr = NewTransaction(IST, evt->sip, kind, cid, 0);
  if (!tr) {
    osip_event_free(evt);
    return 0;
  }
  TrInfo& ti = trs[tr->transactionid];
  ti.peer_host = host ? host : "";
  ti.peer_port = port;
  int tid = tr->transactionid;
  if (kind == TrKind::PlainIn || kind == TrKind::CallIn) unanswered.emplace_back(ti.created_ms, tid);
  AddEvent(tr, evt);
  Execute();
  return tid;
}
// Requests the application never answered, once a second: only the entries
// of `unanswered` older than 64·T1 are looked at (those answered or ended
// since are skipped).
void ZRSipStack::Impl::SweepUnanswered(int64_t now_ms) {
  if (now_ms < next_sweep_ms) return;
  next_sweep_ms = now_ms + 1000;
  // Entries sit in creation order, so the first one young enough ends the sweep.
  while (!unanswered.empty() && now_ms - unanswered.front().first > k64T1Ms) {
    auto [created_ms, tid] = unanswered.front();
    unanswered.pop_front();
    TrInfo* ti = FindTr(tid);
    // A transaction that is still open after 64·T1 is removed without an answer being sent.
    if (ti && ti->created_ms == created_ms && ti->server && ServerTrOpen(ti)) RemoveTr(tid);
  }
}

void ZRSipStack::Impl::ClearTransactions() {
  for (auto& [tid, ti] : trs) {
    if (ti.tr) osip_transaction_free(ti.tr);
    osip_message_free(ti.request);
  }
  trs.clear();
  server_index.clear();
  client_index.clear();
  trs_of_call.clear();
  pending.clear();
  // Assigning an empty queue empties it.
  timers = {};
  unanswered.clear();
  killed.clear();
  answered.clear();
  answered_order.clear();
}

// Does nothing until the osip instance exists. Transaction timers run first, then 2xx repeats, the
// unanswered sweep and the release of ended calls.
void ZRSipStack::Impl::RunTimers() {
  if (!osip) return;
  RunTransactionTimers();
  int64_t now_ms = NowMs();
  RepeatUnacknowledged2xx(now_ms);
  SweepUnanswered(now_ms);
  ReleaseEndedCalls(now_ms);
}
