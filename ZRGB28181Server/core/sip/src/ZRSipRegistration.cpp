// Client registrations: REGISTER, the answers, refreshes before expiry.
#include <cstring>

#include "ZRSipStackImpl.h"

using namespace zrsip;

// Returns null for a rid not in `regs`; the record stays owned by `regs`, so the pointer is only
// good until the registration is removed or replaced.
Reg* ZRSipStack::Impl::FindReg(int rid) {
  auto it = regs.find(rid);
  return it == regs.end() ? nullptr : it->second.get();
}

// True when the last final answer kept was 401 or 407; BuildRegister then adds credentials and
// SendRegister counts the attempt in `retries`.
bool ZRSipStack::Impl::Challenged(const Reg* r) {
  return r->last_response &&
         (r->last_response->status_code == 401 || r->last_response->status_code == 407);
}

// A REGISTER is in flight while its transaction still exists and has no final answer; once the
// transaction is removed, FindTr gives null and the registration counts as idle.
bool ZRSipStack::Impl::RegPending(const Reg* r) {
  const TrInfo* ti = r->tid ? FindTr(r->tid) : nullptr;
  return ti && ti->state != kNiCompleted;
}

// The next REGISTER is derived from `last_request` with CSeq + 1. Expires is clamped: 10 becomes
// 30, -5 becomes 0, and 0 stays 0, which unregisters.
int ZRSipStack::Impl::BuildRegister(Reg* r, int expires, osip_message_t** out) {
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

// Takes m: it is freed when a REGISTER is still pending, otherwise handed to SendRequest. The
// clone kept as `last_request` is what the next BuildRegister numbers its CSeq from.
int ZRSipStack::Impl::SendRegister(Reg* r, osip_message_t* m) {
  if (RegPending(r)) {
    osip_message_free(m);
    return OSIP_WRONG_STATE;
  }
  osip_message_force_update(m);
  if (Challenged(r)) ++r->retries;
  osip_message_free(r->last_request);
  r->last_request = Clone(m);
  r->expires = HeaderInt(m, "expires", r->expires);
  // The rid travels in the transaction so its answer reaches OnRegisterAnswer. On failure `r->tid`
  // is left as it was, but `last_request` is already updated.
  int tid = SendRequest(m, TrKind::RegOut, 0, r->rid);
  if (tid < 0) return tid;
  r->tid = tid;
  return OSIP_SUCCESS;
}

// The expiry the registrar granted: the Contact matching ours, else Expires,
// else what we asked for.
int ZRSipStack::Impl::GrantedExpires(const Reg* r, const osip_message_t* req,
                                     const osip_message_t* resp) {
  // Only our first Contact is matched. A response Contact matches when its host is equal ignoring
  // case and its usernames are equal, or both are absent. The first match carrying an expires
  // parameter wins.
  const osip_contact_t* mine = static_cast<const osip_contact_t*>(osip_list_get(&req->contacts, 0));
  for (int i = 0; mine && mine->url && !osip_list_eol(&resp->contacts, i); ++i) {
    auto* c = static_cast<osip_contact_t*>(osip_list_get(&resp->contacts, i));
    if (!c || !c->url || !StrCaseEq(c->url->host, mine->url->host)) continue;
    if (!StrEq(c->url->username, mine->url->username) && (c->url->username || mine->url->username))
      continue;
    osip_generic_param_t* p = nullptr;
    osip_contact_param_get_byname(c, const_cast<char*>("expires"), &p);
    if (p && p->gvalue) return std::atoi(p->gvalue);
  }
  return HeaderInt(resp, "expires", r->expires);
}

void ZRSipStack::Impl::OnRegisterAnswer(TrInfo& ti, osip_message_t*& resp, bool take) {
  const osip_message_t* req = ti.Request();
  Reg* r = FindReg(ti.rid);
  int status = resp ? resp->status_code : 0;
  // A status of 0 means the request timed out, so only 1xx answers are skipped here.
  if (resp && status < 200) return;
  if (!r) return;
  ZRSipEvent* ev;
  if (status >= 200 && status < 300) {
    int granted = GrantedExpires(r, req, resp);
    int asked = HeaderInt(req, "expires", r->expires);
    // Registering with expires 0 (unregistering) leaves the registration inactive, so Refresh
    // never renews it.
    r->active = asked > 0 && granted > 0;
    // Refresh is due at 80% of the granted time, measured from when the REGISTER was sent. For
    // example, granted 3600 s gives 3600 × 800 = 2,880,000 ms, which is 48 minutes.
    r->refresh_at_ms = ti.created_ms + static_cast<int64_t>(granted) * 800;
    r->retries = 0;
    ev = NewEvent(EXOSIP_REGISTRATION_SUCCESS, "registration succeeded");
  } else {
    r->active = false;
    ev = NewEvent(EXOSIP_REGISTRATION_FAILURE,
                  resp ? "registration failed" : "registration timed out");
  }
  // A time-out keeps the previous answer, so Challenged still reflects the last real response.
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

void ZRSipStack::Impl::Refresh() {
  int64_t now = NowMs();
  for (auto& [rid, r] : regs) {
    if (!r->active || now < r->refresh_at_ms || RegPending(r.get())) continue;
    osip_message_t* m = nullptr;
    if (BuildRegister(r.get(), r->expires, &m) != 0) continue;
    // A failed send leaves the registration inactive rather than retrying in a loop.
    r->active = false;
    SendRegister(r.get(), m);
  }
}

// A new registration of `from` at `proxy` and its first REGISTER in *reg.
// As in eXosip, it replaces an older one of the same AOR at the same
// registrar (which is then no longer refreshed).
int ZRSipStack::Impl::NewRegistration(const char* from, const char* proxy, const char* contact,
                                      int expires, osip_message_t** reg) {
  if (expires > 0 && expires < 30) expires = 30;
  if (expires < 0) expires = 0;
  osip_message_t* m = nullptr;
  // CSeq starts at 1, with `proxy` as the Request-URI and `from` used as both To and From.
  int i = BuildRequest("REGISTER", proxy, from, from, nullptr, 1, &m);
  if (i != 0) return i;
  if (contact && *contact) {
    i = osip_message_set_contact(m, contact);
  } else {
    i = osip_message_set_contact(m, ContactFor(m, m->from->url->username).c_str());
  }
  if (i != 0) {
    osip_message_free(m);
    return OSIP_SYNTAXERROR;
  }
  osip_message_set_expires(m, std::to_string(expires).c_str());
  for (auto it = regs.begin(); it != regs.end();) {
    // Transactions of the replaced registration get rid 0, so their answers find no Reg and are
    // dropped in OnRegisterAnswer.
    if (it->second->aor == from && it->second->registrar == proxy) {
      for (auto& [tid, ti] : trs)
        if (ti.rid == it->first) ti.rid = 0;
      it = regs.erase(it);
    } else {
      ++it;
    }
  }
  auto r = std::make_unique<Reg>();
  r->rid = next_rid++;
  r->aor = from;
  r->registrar = proxy;
  r->expires = expires;
  // The caller gets m to send; the registration keeps its own copy as the base for later
  // REGISTERs.
  r->last_request = Clone(m);
  int rid = r->rid;
  regs[rid] = std::move(r);
  *reg = m;
  return rid;
}

void ZRSipStack::Impl::RemoveRegistration(int rid) {
  regs.erase(rid);
  // Live transactions are unlinked rather than removed, so their answers are ignored.
  for (auto& [tid, ti] : trs)
    if (ti.rid == rid) ti.rid = 0;
}
