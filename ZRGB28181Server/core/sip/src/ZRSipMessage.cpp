// Free helpers on SIP messages (transaction keys, well-formedness, tags and
// branches, the headers an answer repeats), building the requests of ours,
// and the events handed to the application.
#include <strings.h>

#include <cstring>

#include "ZRSipStackImpl.h"

namespace zrsip {

// Convenience form that returns the key as a new string.
std::string ServerKey(const osip_message_t* m) {
  std::string key;
  ServerKey(m, &key);
  return key;
}

// Builds the key that matches an incoming request or ACK to its server transaction. A branch with
// the z9hG4bK cookie gives "branch|host:port|method"; any other branch gives
// "~branch|callid@host|fromtag|cseq|host:port|method". For example, branch z9hG4bKabc with Via
// gw:5060 on an INVITE gives "z9hG4bKabc|gw:5060|INVITE".
void ServerKey(const osip_message_t* m, std::string* out) {
  std::string& key = *out;
  key.clear();
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  // The key is cleared first, so a missing Via or CSeq leaves it empty, and NewTransaction does
  // not index empty keys.
  if (!via || !m->cseq || !m->cseq->method) return;
  // An ACK is keyed as INVITE so that it finds the INVITE server transaction it acknowledges.
  const char* method = MSG_IS_ACK(m) ? "INVITE" : m->cseq->method;
  osip_generic_param_t* branch = nullptr;
  osip_via_param_get_byname(const_cast<osip_via_t*>(via), const_cast<char*>("branch"), &branch);
  const char* b = branch && branch->gvalue ? branch->gvalue : "";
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
}

// A response carries our Via branch back, so "branch|CSeq method" finds the client transaction. A
// message without a branch gets an empty key and cannot match.
std::string ClientKey(const osip_message_t* m) {
  const osip_via_t* via = static_cast<const osip_via_t*>(osip_list_get(&m->vias, 0));
  if (!via || !m->cseq || !m->cseq->method) return {};
  osip_generic_param_t* branch = nullptr;
  osip_via_param_get_byname(const_cast<osip_via_t*>(via), const_cast<char*>("branch"), &branch);
  if (!branch || !branch->gvalue) return {};
  return std::string(branch->gvalue) + "|" + m->cseq->method;
}

// A null on either side compares unequal, including when both are null.
bool StrEq(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
bool StrCaseEq(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A message is usable by the stack when it has the headers every transaction
// and dialog rule relies on.
bool IsWellFormed(const osip_message_t* m) {
  // A request's method must equal its CSeq method, and a response's status must lie in 100..699.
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

// Returns a pointer into m's own parameter, which is valid only while m lives; null when there is
// no tag.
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
// Unlike FromTag, m itself must not be null.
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
  // The Vias are appended in order, so the answer keeps the request's Via order; copying stops at
  // the first failed clone.
  for (int i = 0; ok && !osip_list_eol(&req->vias, i); ++i) {
    osip_via_t* v = nullptr;
    ok = osip_via_clone(static_cast<osip_via_t*>(osip_list_get(&req->vias, i)), &v) == 0;
    if (ok) osip_list_add(&m->vias, v, -1);
  }
  // On failure m may hold some of the headers; the caller frees it, as AnswerBase does.
  return ok && osip_from_clone(req->from, &m->from) == 0 && osip_to_clone(req->to, &m->to) == 0 &&
         osip_call_id_clone(req->call_id, &m->call_id) == 0 &&
         osip_cseq_clone(req->cseq, &m->cseq) == 0;
}

// What answering a request needs of it (method, URI, Via, From, To, Call-ID,
// CSeq): kept by a server transaction whose full request goes to the
// application in an event.
osip_message_t* AnswerBase(const osip_message_t* req) {
  // A request without a Request-URI is still accepted, and the version falls back to SIP/2.0.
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

// A null input gives null, and so does a failed clone; the caller owns the result.
osip_message_t* Clone(const osip_message_t* m) {
  osip_message_t* c = nullptr;
  if (m && osip_message_clone(m, &c) != 0) return nullptr;
  return c;
}

// Each removal shifts the later headers down, so the search restarts at the removed index until no
// header of that name is left.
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

// Only the first header of that name counts; atoi gives 0 for non-numeric text rather than the
// fallback.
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

// Maps a status to 0..5 for 1xx..6xx; anything below 200 gives 0 and anything from 600 up gives 5.
// For example, 486 gives 3.
int ClassIndex(int status) {
  if (status < 200) return 0;
  if (status < 300) return 1;
  if (status < 400) return 2;
  if (status < 500) return 3;
  if (status < 600) return 4;
  return 5;
}

ParsedAddresses::~ParsedAddresses() {
  for (Entry& e : entries_) osip_from_free(e.value);
}

// Gives the caller its own parsed copy of a name-addr. Parsed forms are cached by exact text in
// kEntries slots: a hit clones the cached form, while a miss parses, clones and stores the result.
// Failed parses are never cached.
int ParsedAddresses::Get(const char* text, osip_from_t** out) {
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
  // Slots are reused round-robin, so a miss replaces the oldest stored entry.
  Entry& e = entries_[next_++ % kEntries];
  osip_from_free(e.value);
  e.value = parsed;
  e.text = text;
  return i;
}

}  // namespace zrsip

using namespace zrsip;

// Returns a decimal string of `digits` characters, with the first forced to be nonzero so that its
// value keeps its length. digits must be at least 1 for s[0] to exist.
std::string ZRSipStack::Impl::RandomToken(int digits) {
  static const char kDigits[] = "0123456789";
  std::string s;
  for (int i = 0; i < digits; ++i) s += kDigits[rng() % 10];
  if (s[0] == '0') s[0] = '1';
  return s;
}

std::string ZRSipStack::Impl::RandomHex(int n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) s += kHex[rng() % 16];
  return s;
}

// Notifying after the lock is released lets the woken consumer take the mutex at once.
void ZRSipStack::Impl::Push(ZRSipEvent* ev) {
  {
    std::lock_guard<std::mutex> g(qmu);
    queue.push_back(ev);
  }
  qcv.notify_one();
}

bool ZRSipStack::Impl::QueueFull() {
  std::lock_guard<std::mutex> g(qmu);
  return queue.size() >= max_queued_events.load(std::memory_order_relaxed);
}

// The refusal goes through a server transaction, so retransmissions of the same request receive
// the same 503.
void ZRSipStack::Impl::RefuseBusy(osip_event_t* evt, const char* host, int port) {
  refused_busy.fetch_add(1, std::memory_order_relaxed);
  int tid = NewServerTr(evt, TrKind::AutoIn, 0, host, port);
  if (tid) SendAnswer(tid, 503, nullptr);
}

// info must not be null; at most sizeof(textinfo)-1 characters are copied.
ZRSipEvent* ZRSipStack::Impl::NewEvent(int type, const char* info) {
  auto* ev = new ZRSipEvent;
  ev->type = type;
  std::strncpy(ev->textinfo, info, sizeof(ev->textinfo) - 1);
  return ev;
}

// Our Via, "SIP/2.0/UDP <sent-by>;rport;branch=z9hG4bK<10 digits>": the
// parsed form for the last sent-by is kept and copied with a new branch.
int ZRSipStack::Impl::AddVia(osip_message_t* m) {
  std::string host;
  int port = 0;
  RequestDestination(m, &host, &port);
  std::string sent_by = LocalHostFor(host.c_str(), port) + ":" + std::to_string(bound_port);
  // The template is re-parsed only when the sent-by changes, for example when a destination
  // selects a different local address.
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
  // The template's placeholder branch is replaced by z9hG4bK plus 10 random digits, which gives
  // every request a new transaction branch.
  branch->gvalue = osip_strdup(("z9hG4bK" + RandomToken(10)).c_str());
  osip_list_add(&m->vias, via, -1);
  m->message_property = 2;
  return OSIP_SUCCESS;
}

// Gives "<sip:user@host:port>" using the local address chosen for m's destination; the user part
// is left out when user is null or empty.
std::string ZRSipStack::Impl::ContactFor(const osip_message_t* m, const char* user) {
  std::string host;
  int port = 0;
  RequestDestination(m, &host, &port);
  std::string c = "<sip:";
  if (user && *user) c += std::string(user) + "@";
  c += LocalHostFor(host.c_str(), port) + ":" + std::to_string(bound_port) + ">";
  return c;
}

// A new request outside any dialog.
int ZRSipStack::Impl::BuildRequest(const char* method, const char* requri, const char* to,
                                   const char* from, const char* route, int cseq,
                                   osip_message_t** out) {
  *out = nullptr;
  // method, To and From are required. Without a requri the To URI is copied, and the route is
  // optional.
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
    // A tag already present in the From text is kept. The Call-ID is 18 random digits with no host
    // part.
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

// A copy of request m for a new transaction: new branch, CSeq + 1, no credentials.
osip_message_t* ZRSipStack::Impl::NextRequest(const osip_message_t* m, int cseq) {
  // Only the CSeq number changes; the method and the other headers stay as in m.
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
  // Forces libosip2 to re-serialize instead of reusing the cached text of the cloned message.
  osip_message_force_update(n);
  return n;
}

// The messages of an event about client transaction ti. With `take`, the
// transaction has ended and resp is ours: they go into the event as they
// are instead of as copies.
osip_message_t* ZRSipStack::Impl::EventRequest(TrInfo& ti, bool take) {
  // The request is moved out only when the transaction is gone (ti.tr null); otherwise the event
  // gets a clone.
  return take && !ti.tr ? std::exchange(ti.request, nullptr) : Clone(ti.Request());
}

// With take, the caller's pointer is left null and the event owns the response.
osip_message_t* ZRSipStack::Impl::EventResponse(osip_message_t*& resp, bool take) {
  return take ? std::exchange(resp, nullptr) : Clone(resp);
}
// Deletes undelivered events under the queue lock.
void ZRSipStack::Impl::ClearEvents() {
  std::lock_guard<std::mutex> q(qmu);
  for (ZRSipEvent* ev : queue) delete ev;
  queue.clear();
}

// A Call owns its INVITE, last 2xx, ACK and dialog, and frees them with itself.
zrsip::Call::~Call() {
  osip_message_free(invite);
  osip_message_free(last2xx);
  osip_message_free(ack);
  if (dialog) osip_dialog_free(dialog);
}

zrsip::Reg::~Reg() {
  osip_message_free(last_request);
  osip_message_free(last_response);
}

ZRSipEvent::~ZRSipEvent() {
  osip_message_free(request);
  osip_message_free(response);
  osip_message_free(ack);
}
