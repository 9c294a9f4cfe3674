// Answering digest challenges (RFC 2617) with the stored credentials.
#include <cstring>

#include "ZRSipDigest.h"
#include "ZRSipStackImpl.h"

using namespace zrsip;

// An exact realm match is preferred over a wildcard credential (empty realm), whatever order they
// were added in. Within each kind the first stored one wins. With credentials for realms "" and
// "a" and realm "a", the second is returned. Null when neither kind exists.
const Credential* ZRSipStack::Impl::FindCred(const std::string& realm) {
  for (const auto& c : creds)
    if (!c.realm.empty() && c.realm == realm) return &c;
  for (const auto& c : creds)
    if (c.realm.empty()) return &c;
  return nullptr;
}

// Adds Authorization / Proxy-Authorization answering the challenges of
// `challenge` to request m. Returns the number of headers added.
int ZRSipStack::Impl::AddAuth(osip_message_t* m, const osip_message_t* challenge) {
  if (!challenge || !m->req_uri || !m->sip_method) return 0;
  // A 407 comes with Proxy-Authenticate challenges and is answered with Proxy-Authorization. Every
  // other status reads WWW-Authenticate and writes Authorization.
  bool proxy = challenge->status_code == 407;
  const osip_list_t* list = proxy ? &challenge->proxy_authenticates : &challenge->www_authenticates;
  char* uri = nullptr;
  // The digest covers the request URI as text. osip_uri_to_str allocates that text, and it is
  // released with osip_free before returning.
  if (osip_uri_to_str(m->req_uri, &uri) != 0 || !uri) return 0;
  int added = 0;
  for (int i = 0; !osip_list_eol(list, i); ++i) {
    auto* wa = static_cast<osip_www_authenticate_t*>(osip_list_get(list, i));
    // Schemes other than Digest are skipped, so a challenge list holding only those adds nothing.
    if (!wa || !StrCaseEq(wa->auth_type, "Digest")) continue;
    ZRSipDigestChallenge ch;
    ch.realm = ZRSipUnquote(wa->realm);
    ch.nonce = ZRSipUnquote(wa->nonce);
    ch.opaque = ZRSipUnquote(wa->opaque);
    ch.qop = ZRSipUnquote(wa->qop_options);
    ch.algorithm = ZRSipUnquote(wa->algorithm);
    const Credential* cred = FindCred(ch.realm);
    if (!cred) continue;
    // A non-empty userid replaces username as the name that is hashed and sent.
    std::string user = cred->userid.empty() ? cred->username : cred->userid;
    // Each challenge gets a new cnonce from RandomHex.
    std::string value = ZRSipDigestAuthorization(ch, user, cred->passwd, cred->ha1, m->sip_method,
                                                 uri, RandomHex(16));
    // An empty value means this challenge cannot be answered. The loop goes on, so another
    // challenge in the list may still be answered.
    if (value.empty()) continue;
    int r = proxy ? osip_message_set_proxy_authorization(m, value.c_str())
                  : osip_message_set_authorization(m, value.c_str());
    // Only headers libosip2 accepted are counted. Callers treat 0 as "no credential applied" and
    // drop the request.
    if (r == 0) ++added;
  }
  osip_free(uri);
  return added;
}

// True when request m already answered the nonce of `challenge` (a retry
// would loop) and the challenge does not say the nonce was stale.
bool ZRSipStack::Impl::AlreadyAnswered(const osip_message_t* m, const osip_message_t* challenge) {
  bool proxy = challenge->status_code == 407;
  const osip_list_t* chl = proxy ? &challenge->proxy_authenticates : &challenge->www_authenticates;
  const osip_list_t* aul = proxy ? &m->proxy_authorizations : &m->authorizations;
  for (int i = 0; !osip_list_eol(chl, i); ++i) {
    auto* wa = static_cast<osip_www_authenticate_t*>(osip_list_get(chl, i));
    if (!wa) continue;
    // stale=true means only the nonce's age was refused, so retrying with the new nonce is
    // allowed. This is checked before the nonces of that challenge are compared, and it ends the
    // search.
    if (StrCaseEq(ZRSipUnquote(wa->stale).c_str(), "true")) return false;
    std::string nonce = ZRSipUnquote(wa->nonce);
    for (int j = 0; !osip_list_eol(aul, j); ++j) {
      auto* au = static_cast<osip_authorization_t*>(osip_list_get(aul, j));
      // The request already carried this nonce, so the same credentials were refused for it.
      // Answering again would loop.
      if (au && ZRSipUnquote(au->nonce) == nonce) return true;
    }
  }
  return false;
}

// default_action: a 3xx is followed (Redirect); a 401 / 407 answer gets the
// request again with credentials.
int ZRSipStack::Impl::DefaultAction(ZRSipEvent* ev) {
  // ev->response is used at once, so callers must pass only events that carry a response.
  int status = ev->response->status_code;
  if (status >= 300 && status <= 399) return Redirect(ev);
  if (status != 401 && status != 407) return OSIP_UNDEFINED_ERROR;
  // For a registration, the retry count, a pending REGISTER, and the stored last REGISTER are
  // checked first. The new CSeq is the last one plus 1, so CSeq 5 gives 6.
  if (ev->rid > 0) {
    Reg* r = FindReg(ev->rid);
    if (!r || !r->last_request) return OSIP_NOTFOUND;
    if (r->retries >= kMaxAuthRetries) return OSIP_WRONG_STATE;
    if (RegPending(r)) return OSIP_WRONG_STATE;
    osip_message_t* m = NextRequest(r->last_request, std::atoi(r->last_request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    return SendRegister(r, m);
  }
  // The duplicate-nonce check applies to calls and plain requests only. Registrations rely on
  // their retry counter instead.
  if (!ev->request || AlreadyAnswered(ev->request, ev->response)) return OSIP_UNDEFINED_ERROR;
  if (ev->type == EXOSIP_CALL_REQUESTFAILURE && ev->cid > 0) {
    Call* c = FindCall(ev->cid);
    if (!c || !c->uac || c->auth_retries >= kMaxAuthRetries) return OSIP_NOTFOUND;
    osip_message_t* m = NextRequest(ev->request, std::atoi(ev->request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    ++c->auth_retries;
    // OnIctAnswer ended the call on the 401/407. Clearing ended keeps ReleaseEndedCalls from
    // dropping it. Storing the new INVITE makes a later CANCEL or ACK use the new CSeq and branch.
    c->ended = false;
    osip_message_free(c->invite);
    c->invite = Clone(m);
    int tid = SendRequest(m, TrKind::InviteOut, c->cid, 0);
    if (tid < 0) return tid;
    c->inv_tid = tid;
    return OSIP_SUCCESS;
  }
  if (ev->type == EXOSIP_CALL_MESSAGE_REQUESTFAILURE && ev->did > 0) {
    Call* c = FindCallByDid(ev->did);
    if (!c || !c->dialog) return OSIP_NOTFOUND;
    // An in-dialog request takes the dialog's next local CSeq rather than the failed request's
    // CSeq plus 1. This keeps the numbering of all requests in the dialog increasing.
    osip_message_t* m = NextRequest(ev->request, ++c->dialog->local_cseq);
    if (!m) return OSIP_NOMEM;
    if (AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    int tid = SendRequest(m, TrKind::CallOut, c->cid, 0);
    return tid < 0 ? tid : OSIP_SUCCESS;
  }
  if (ev->type == EXOSIP_MESSAGE_REQUESTFAILURE) {
    // Outside a dialog no state is kept: the retry uses the failed request's CSeq plus 1 in a new
    // plain transaction.
    osip_message_t* m = NextRequest(ev->request, std::atoi(ev->request->cseq->number) + 1);
    if (!m) return OSIP_NOMEM;
    if (AddAuth(m, ev->response) == 0) {
      osip_message_free(m);
      return OSIP_NOTFOUND;
    }
    int tid = SendRequest(m, TrKind::PlainOut, 0, 0);
    return tid < 0 ? tid : OSIP_SUCCESS;
  }
  return OSIP_UNDEFINED_ERROR;
}
