// Calls: INVITE dialogs as client and server, requests inside them,
// CANCEL / ACK / BYE, and the 2xx retransmissions until the ACK.
#include <cstring>

#include "ZRSipStackImpl.h"

using namespace zrsip;

Call* ZRSipStack::Impl::FindCall(int cid) {
  // Null for an unknown cid.
  auto it = calls.find(cid);
  return it == calls.end() ? nullptr : it->second.get();
}

Call* ZRSipStack::Impl::FindCallByDid(int did) {
  // A did of 0 or less means "no dialog", so it must not match calls whose did is still 0.
  if (did <= 0) return nullptr;
  for (auto& [id, c] : calls)
    if (c->did == did) return c.get();
  return nullptr;
}

// A request inside the dialog of call c.
int ZRSipStack::Impl::BuildInDialog(Call* c, const char* method, osip_message_t** out) {
  *out = nullptr;
  osip_dialog_t* d = c->dialog;
  // Without a dialog holding both URIs and a Call-ID this is WRONG_STATE. For example, an outgoing
  // call that has seen only a 100 or no answer yet.
  if (!d || !d->local_uri || !d->remote_uri || !d->call_id) return OSIP_WRONG_STATE;
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return OSIP_NOMEM;
  osip_message_set_method(m, osip_strdup(method));
  osip_message_set_version(m, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(m, 0);
  osip_uri_t* ru = nullptr;
  // The request URI is the peer's Contact when the dialog has one, otherwise the remote URI.
  const osip_uri_t* target = d->remote_contact_uri && d->remote_contact_uri->url
                                 ? d->remote_contact_uri->url
                                 : d->remote_uri->url;
  bool ok = target && osip_uri_clone(target, &ru) == 0;
  if (ok) osip_message_set_uri(m, ru);
  ok = ok && osip_from_clone(d->local_uri, &m->from) == 0 &&
       osip_to_clone(d->remote_uri, &m->to) == 0;
  // Tags are added only when the cloned From/To lack them.
  if (ok && !FromTag(m) && d->local_tag) osip_from_set_tag(m->from, osip_strdup(d->local_tag));
  if (ok && !ToTag(m) && d->remote_tag) osip_to_set_tag(m->to, osip_strdup(d->remote_tag));
  ok = ok && osip_message_set_call_id(m, d->call_id) == 0;
  if (ok) {
    // An ACK reuses the INVITE's CSeq number and leaves local_cseq alone. Every other method
    // increments it first, so local_cseq 3 gives a BYE with CSeq 4. Without a stored INVITE, an
    // ACK takes the current local_cseq.
    int n = std::strcmp(method, "ACK") == 0 ? d->local_cseq : ++d->local_cseq;
    if (std::strcmp(method, "ACK") == 0 && c->invite && c->invite->cseq)
      n = std::atoi(c->invite->cseq->number);
    ok = osip_message_set_cseq(m, (std::to_string(n) + " " + method).c_str()) == 0;
  }
  // Route headers follow the dialog's route set in order. A failed clone stops the loop, and the
  // message is freed below.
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

void ZRSipStack::Impl::EndCall(Call* c) {
  // Repeated calls keep the first release time. The call is dropped by ReleaseEndedCalls only
  // after these 2 s and once no transaction of it remains.
  if (c->ended) return;
  c->ended = true;
  c->release_at_ms = NowMs() + 2000;
}

// Follows a 3xx to our INVITE or out-of-dialog request: the same request
// (new branch, CSeq + 1) to the first Contact of the answer.
int ZRSipStack::Impl::Redirect(const ZRSipEvent* ev) {
  if (!ev->request || (ev->type != EXOSIP_CALL_REDIRECTED && ev->type != EXOSIP_MESSAGE_REDIRECTED))
    return OSIP_UNDEFINED_ERROR;
  auto* contact = static_cast<osip_contact_t*>(osip_list_get(&ev->response->contacts, 0));
  // Only the first Contact of the 3xx is tried, and it must have a host.
  if (!contact || !contact->url || !contact->url->host) return OSIP_NOTFOUND;
  Call* c = nullptr;
  if (ev->type == EXOSIP_CALL_REDIRECTED) {
    c = FindCall(ev->cid);
    // Redirects share the auth_retries limit with digest retries. A chain of redirects therefore
    // stops like a chain of challenges.
    if (!c || !c->uac || c->auth_retries >= kMaxAuthRetries) return OSIP_NOTFOUND;
  }
  osip_message_t* m = Clone(ev->request);
  osip_uri_t* target = nullptr;
  if (!m || osip_uri_clone(contact->url, &target) != 0) {
    osip_message_free(m);
    return OSIP_NOMEM;
  }
  // The request URI is replaced before NextRequest, so the copy made there targets the Contact
  // with CSeq plus 1.
  osip_uri_free(m->req_uri);
  m->req_uri = target;
  osip_message_t* next = NextRequest(m, std::atoi(m->cseq->number) + 1);
  osip_message_free(m);
  if (!next) return OSIP_NOMEM;
  // Without a call this is an out-of-dialog request, sent in a new plain transaction.
  if (!c) {
    int tid = SendRequest(next, TrKind::PlainOut, 0, 0);
    return tid < 0 ? tid : OSIP_SUCCESS;
  }
  ++c->auth_retries;
  // As with a digest retry: the call is revived and a copy of the new INVITE becomes the one
  // CANCEL and ACK are built from.
  c->ended = false;
  osip_message_free(c->invite);
  c->invite = Clone(next);
  int tid = SendRequest(next, TrKind::InviteOut, c->cid, 0);
  if (tid < 0) return tid;
  c->inv_tid = tid;
  return OSIP_SUCCESS;
}

void ZRSipStack::Impl::SendCancel(Call* c) {
  const osip_message_t* inv = c->invite;
  if (!inv) return;
  osip_message_t* m = nullptr;
  if (osip_message_init(&m) != 0) return;
  osip_message_set_method(m, osip_strdup("CANCEL"));
  osip_message_set_version(m, osip_strdup("SIP/2.0"));
  osip_message_set_status_code(m, 0);
  osip_uri_t* ru = nullptr;
  osip_via_t* v = nullptr;
  // The CANCEL copies the INVITE's request URI, From, To, Call-ID, top Via and CSeq number, with
  // method CANCEL. The same Via is what lets the peer match it to the INVITE. Any failure drops it
  // silently.
  bool ok = osip_uri_clone(inv->req_uri, &ru) == 0;
  if (ok) osip_message_set_uri(m, ru);
  ok = ok && osip_from_clone(inv->from, &m->from) == 0 && osip_to_clone(inv->to, &m->to) == 0 &&
       osip_call_id_clone(inv->call_id, &m->call_id) == 0 &&
       osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&inv->vias, 0)), &v) == 0;
  // The Via is attached even when a later clone fails, so it is freed together with m.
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

int ZRSipStack::Impl::SendAck(Call* c, osip_message_t* ack) {
  if (!ack) {
    int i = BuildInDialog(c, "ACK", &ack);
    if (i != 0) return i;
  }
  std::string host;
  int port = 0;
  RequestDestination(ack, &host, &port);
  // An ACK for a 2xx has no transaction: it is sent directly. It is kept with its destination so
  // it can be re-sent when the 2xx is repeated. The previously stored ACK is freed, and the new
  // one is stored even when sending failed.
  int r = SendTo(ack, host.c_str(), port);
  osip_message_free(c->ack);
  c->ack = ack;
  c->ack_host = host;
  c->ack_port = port;
  return r == 0 ? OSIP_SUCCESS : OSIP_UNDEFINED_ERROR;
}

int ZRSipStack::Impl::SendBye(Call* c) {
  osip_message_t* bye = nullptr;
  int i = BuildInDialog(c, "BYE", &bye);
  if (i != 0) return i;
  i = SendRequest(bye, TrKind::CallOut, c->cid, 0);
  // The call is ended whether or not the BYE was sent. It stays open only when the BYE could not
  // be built.
  EndCall(c);
  return i < 0 ? i : OSIP_SUCCESS;
}

void ZRSipStack::Impl::OnIctAnswer(TrInfo& ti, osip_transaction_t* tr, osip_message_t* resp) {
  Call* c = FindCall(ti.cid);
  if (!c) return;
  // A null response is the INVITE transaction's time-out.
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
    // A provisional answer above 100 with a To tag creates an early dialog, so the call gets a did
    // before any 2xx. A 100 never does.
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
    // A terminate that came before any provisional answer was deferred. Now that one arrived, the
    // CANCEL can go out.
    if (c->cancel_pending) {
      c->cancel_pending = false;
      SendCancel(c);
    }
    return;
  }
  if (status < 300) {
    // A 2xx from a different To tag than the early dialog (another fork) replaces that dialog with
    // one built from the 2xx.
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
    // The 2xx is kept. Terminate uses it, together with the dialog, to choose BYE over CANCEL.
    osip_message_free(c->last2xx);
    c->last2xx = Clone(resp);
    auto* ev = NewEvent(EXOSIP_CALL_ANSWERED, "INVITE answered");
    ev->tid = tr->transactionid;
    ev->cid = c->cid;
    ev->did = c->did;
    ev->request = Clone(tr->orig_request);
    ev->response = Clone(resp);
    Push(ev);
    // Terminated before the 2xx came, so the answer is acknowledged and then hung up. ended is
    // cleared first because SendBye's EndCall would otherwise keep the old release time.
    if (c->cancel_pending || c->ended) {
      // Terminated before the answer: acknowledge and hang up.
      c->cancel_pending = false;
      c->ended = false;
      SendAck(c, nullptr);
      SendBye(c);
    }
    return;
  }
  // A final failure discards any early dialog, but the call keeps its did in the event.
  if (c->dialog) {
    osip_dialog_free(c->dialog);
    c->dialog = nullptr;
  }
  // Statuses here are at least 300, and the event types for 3xx to 6xx sit at indexes 2 to 5.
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

Call* ZRSipStack::Impl::FindDialogCall(const osip_message_t* req) {
  // The first call whose dialog matches the request as UAS is returned.
  for (auto& [id, c] : calls) {
    if (c->dialog && osip_dialog_match_as_uas(c->dialog, const_cast<osip_message_t*>(req)) == 0)
      return c.get();
  }
  return nullptr;
}

void ZRSipStack::Impl::OnNewInvite(osip_event_t* evt, const char* host, int port) {
  osip_message_t* req = evt->sip;
  // A retransmission whose transaction is gone (after our 2xx): re-send the 2xx.
  for (auto& [id, c] : calls) {
    // A server call with the same Call-ID, From tag and CSeq number marks this INVITE as a
    // retransmission. It is consumed here, and the 2xx is re-sent only when one exists and the
    // call has not ended.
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
  // The local tag is chosen now and given to the server transaction. This makes every answer to
  // this INVITE carry the same To tag.
  call->local_tag = RandomToken(10);
  Call* c = call.get();
  calls[c->cid] = std::move(call);
  auto* ev = NewEvent(EXOSIP_CALL_INVITE, "INVITE received");
  ev->request = Clone(req);
  int tid = NewServerTr(evt, TrKind::InviteIn, c->cid, host, port);
  // When no server transaction could be made, the event is discarded and the call forgotten.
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

void ZRSipStack::Impl::OnAck(osip_event_t* evt) {
  osip_message_t* ack = evt->sip;
  for (auto& [id, c] : calls) {
    // An ACK matches an answered server call by Call-ID, our local tag in To, and the INVITE's
    // From tag.
    if (c->uac || !c->last2xx || !SameCallId(c->invite, ack) ||
        !StrEq(ToTag(ack), c->local_tag.c_str()) || !StrEq(FromTag(ack), FromTag(c->invite)))
      continue;
    // Only the first ACK raises an event, and ownership of it moves to the event: evt->sip is
    // cleared so osip_event_free does not free it. Later ACKs are freed silently. acked also stops
    // RepeatUnacknowledged2xx.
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

void ZRSipStack::Impl::OnCancel(osip_event_t* evt, const char* host, int port) {
  osip_message_t* req = evt->sip;
  const char* branch = TopBranch(req);
  Call* found = nullptr;
  for (auto& [id, c] : calls) {
    if (c->uac || c->ended) continue;
    TrInfo* ti = FindTr(c->inv_tid);
    // The CANCEL matches a pending incoming INVITE by top Via branch and Call-ID, and only while
    // its server transaction is still open.
    if (ti && ti->tr && ServerTrOpen(ti) && ti->tr->orig_request &&
        StrEq(TopBranch(ti->tr->orig_request), branch) && SameCallId(ti->tr->orig_request, req)) {
      found = c.get();
      break;
    }
  }
  int tid = NewServerTr(evt, TrKind::AutoIn, found ? found->cid : 0, host, port);
  if (!tid) return;
  // Without a match the CANCEL gets 481. With one, it gets 200, and the INVITE is answered 487
  // before the event is raised.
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

void ZRSipStack::Impl::OnInDialogRequest(osip_event_t* evt, Call* c, const char* host, int port) {
  osip_message_t* req = evt->sip;
  if (c->dialog) {
    int n = std::atoi(req->cseq->number);
    // remote_cseq only grows, so a late or repeated request does not lower it.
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
  // The stack answers a BYE itself (AutoIn). Other requests are CallIn, left for the application
  // to answer with ev->tid.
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

// 2xx retransmissions until the ACK arrives (RFC 3261 13.3.1.4); after 64·T1
// without ACK the call is hung up.
void ZRSipStack::Impl::RepeatUnacknowledged2xx(int64_t now_ms) {
  std::vector<int> bye;
  for (auto& [id, c] : calls) {
    // Only 2xx answers we sent to incoming INVITEs that are not yet acknowledged are repeated,
    // each time their next due time has come.
    if (!c->uac && c->last2xx && !c->acked && !c->ended && now_ms >= c->retx_next_ms) {
      if (now_ms - c->retx_start_ms >= give_up_ms) {
        bye.push_back(c->cid);
        continue;
      }
      SendResponseDirect(c->last2xx);
      // The interval doubles up to kT2Ms: 1000 becomes 2000, then 4000, unless kT2Ms is lower.
      c->retx_interval_ms = std::min(c->retx_interval_ms * 2, kT2Ms);
      c->retx_next_ms = now_ms + c->retx_interval_ms;
    }
  }
  for (int cid : bye) {
    Call* c = FindCall(cid);
    // When no BYE can be built, the call is still ended. This way it is not picked again on every
    // turn and is released later.
    if (c && SendBye(c) != 0) EndCall(c);
  }
}

// Calls that ended and whose transactions are all gone.
void ZRSipStack::Impl::ReleaseEndedCalls(int64_t now_ms) {
  std::vector<int> gone;
  for (auto& [id, c] : calls) {
    // A call is released only after its release time has passed and no transaction in trs_of_call
    // still belongs to it.
    if (!c->ended || now_ms < c->release_at_ms) continue;
    if (trs_of_call.find(id) == trs_of_call.end()) gone.push_back(id);
  }
  for (int cid : gone) {
    Call* c = FindCall(cid);
    // EXOSIP_CALL_RELEASED is pushed before the call is erased. After that its cid is unknown to
    // FindCall.
    auto* ev = NewEvent(EXOSIP_CALL_RELEASED, "call released");
    ev->cid = cid;
    ev->did = c->did;
    Push(ev);
    calls.erase(cid);
  }
}

int ZRSipStack::Impl::SendInitialInvite(osip_message_t* invite) {
  auto call = std::make_unique<Call>();
  call->cid = next_cid++;
  call->uac = true;
  // force_update makes the stored copy match what is sent. The call is registered before sending,
  // so answers to the transaction find it by cid. On failure it is removed again.
  osip_message_force_update(invite);
  call->invite = Clone(invite);
  int cid = call->cid;
  calls[cid] = std::move(call);
  int tid = SendRequest(invite, TrKind::InviteOut, cid, 0);
  if (tid < 0) {
    calls.erase(cid);
    return tid;
  }
  calls[cid]->inv_tid = tid;
  return cid;
}

// BYE on a confirmed dialog, CANCEL on our pending INVITE (sent once a
// provisional answer arrived), 603 on an incoming INVITE not yet answered.
int ZRSipStack::Impl::Terminate(Call* c) {
  // A second terminate of the same call returns WRONG_STATE.
  if (c->ended) return OSIP_WRONG_STATE;
  if (c->uac) {
    if (c->last2xx && c->dialog) {
      // An answered outgoing call is hung up with BYE. It is acknowledged first when the
      // application has not sent an ACK.
      if (!c->ack) SendAck(c, nullptr);
      return SendBye(c);
    }
    TrInfo* ti = FindTr(c->inv_tid);
    if (!ti) return OSIP_WRONG_STATE;
    // CANCEL waits for a provisional answer. Until then it is only marked pending, and OnIctAnswer
    // sends it on the first 1xx, or acknowledges and sends BYE on a 2xx.
    if (c->provisional) {
      SendCancel(c);
    } else {
      c->cancel_pending = true;
    }
    EndCall(c);
    return OSIP_SUCCESS;
  }
  TrInfo* ti = FindTr(c->inv_tid);
  // For an incoming call, an INVITE still being answered gets 603. An answered call with a dialog
  // gets BYE.
  if (ServerTrOpen(ti)) return SendAnswer(c->inv_tid, 603, nullptr);
  if (c->dialog && c->last2xx) return SendBye(c);
  return OSIP_WRONG_STATE;
}
