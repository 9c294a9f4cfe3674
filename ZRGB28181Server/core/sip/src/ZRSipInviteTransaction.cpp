// INVITE transactions, run in libosip2's state machines (ICT and IST):
// their events, timers and callbacks.
#include <cstring>

#include "ZRSipStackImpl.h"

using namespace zrsip;

// Queues an event on a transaction; Execute() runs it.
void ZRSipStack::Impl::AddEvent(osip_transaction_t* tr, osip_event_t* ev) {
  ev->transactionid = tr->transactionid;
  osip_transaction_add_event(tr, ev);
  pending.push_back(tr->transactionid);
}

// Runs the queued events of every transaction that has some, in the order
// they were queued. Callbacks that queue more (answers, CANCELs) are run by
// the outermost call, never from inside a transaction's state machine.
void ZRSipStack::Impl::Execute() {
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

namespace {

// The timers of libosip2's INVITE transactions: the state in which each can
// fire (the conditions of libosip2's own timer passes) and the event it
// fires, in libosip2's order of precedence.
struct TimerRow {
  osip_fsm_type_t context;
  state_t state;
  const struct timeval& (*start)(const osip_transaction_t* tr);
  type_t event;
};

using Tr = const osip_transaction_t*;

const TimerRow kTimerRows[] = {
    {ICT, ICT_CALLING, [](Tr t) -> const timeval& { return t->ict_context->timer_b_start; },
     TIMEOUT_B},
    {ICT, ICT_CALLING, [](Tr t) -> const timeval& { return t->ict_context->timer_a_start; },
     TIMEOUT_A},
    {ICT, ICT_COMPLETED, [](Tr t) -> const timeval& { return t->ict_context->timer_d_start; },
     TIMEOUT_D},
    {IST, IST_CONFIRMED, [](Tr t) -> const timeval& { return t->ist_context->timer_i_start; },
     TIMEOUT_I},
    {IST, IST_COMPLETED, [](Tr t) -> const timeval& { return t->ist_context->timer_h_start; },
     TIMEOUT_H},
    {IST, IST_COMPLETED, [](Tr t) -> const timeval& { return t->ist_context->timer_g_start; },
     TIMEOUT_G},
};

bool RowApplies(const TimerRow& row, const osip_transaction_t* tr) {
  if (tr->ctx_type != row.context || tr->state != row.state) return false;
  return row.context == ICT ? tr->ict_context != nullptr : tr->ist_context != nullptr;
}

// A timer's start as µs on libosip2's clock; -1 when not armed.
int64_t StartUs(const struct timeval& t) {
  return t.tv_sec == -1 ? -1 : static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

}  // namespace

// The earliest timer of a transaction that can fire in its current state; -1
// when none.
int64_t ZRSipStack::Impl::NextTimerUs(const osip_transaction_t* tr) {
  int64_t best = -1;
  for (const TimerRow& row : kTimerRows) {
    if (!RowApplies(row, tr)) continue;
    int64_t us = StartUs(row.start(tr));
    if (us >= 0 && (best < 0 || us < best)) best = us;
  }
  return best;
}

// The timer event due on tr at now_us (one per pass, the first row due), or null.
osip_event_t* ZRSipStack::Impl::DueTimer(const osip_transaction_t* tr, int64_t now_us) {
  for (const TimerRow& row : kTimerRows) {
    if (!RowApplies(row, tr)) continue;
    int64_t us = StartUs(row.start(tr));
    if (us < 0 || us > now_us) continue;
    auto* ev = static_cast<osip_event_t*>(osip_malloc(sizeof(osip_event_t)));
    if (!ev) return nullptr;
    std::memset(ev, 0, sizeof(*ev));
    ev->type = row.event;
    ev->transactionid = tr->transactionid;
    return ev;
  }
  return nullptr;
}

void ZRSipStack::Impl::FreeKilled() {
  std::vector<int> ids;
  ids.swap(killed);
  for (int tid : ids) RemoveTr(tid);
}

osip_transaction_t* ZRSipStack::Impl::NewTransaction(osip_fsm_type_t type, osip_message_t* msg,
                                                     TrKind kind, int cid, int rid) {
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
  ti.server = type == IST;
  ti.kind = kind;
  ti.cid = cid;
  ti.rid = rid;
  ti.created_ms = NowMs();
  ti.key = ti.server ? ServerKey(msg) : ClientKey(msg);
  if (!ti.key.empty()) (ti.server ? server_index : client_index)[ti.key] = tr->transactionid;
  if (cid) ++trs_of_call[cid];
  trs[tr->transactionid] = std::move(ti);
  return tr;
}

void ZRSipStack::Impl::OnMessage(int type, osip_transaction_t* tr, osip_message_t* sip) {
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
    default:
      break;
  }
}

void ZRSipStack::Impl::OnTransportError(osip_transaction_t* tr) {
  TrInfo* ti = FindTr(tr->transactionid);
  if (!ti) return;
  if (tr->ctx_type == ICT) OnIctAnswer(*ti, tr, nullptr);
}

namespace {

// libosip2's global set-up (parser tables, transaction ids) is reference
// counted without protection on its first use.
std::mutex g_osip_global_mutex;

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

// libosip2 for the INVITE transactions, with the stack's callbacks.
int ZRSipStack::Impl::InitOsip() {
  if (osip) return OSIP_SUCCESS;
  osip_t* o = nullptr;
  {
    std::lock_guard<std::mutex> gg(g_osip_global_mutex);
    // libosip2's own diagnostics would go to the program's output; the stack
    // reports through results and events only.
    for (int level = 0; level < END_TRACE_LEVEL; ++level)
      osip_trace_disable_level(static_cast<osip_trace_level_t>(level));
    if (osip_init(&o) != 0 || !o) return OSIP_UNDEFINED_ERROR;
  }
  osip_set_application_context(o, this);
  osip_set_cb_send_message(o, CbSend);
  for (int t = 0; t < OSIP_MESSAGE_CALLBACK_COUNT; ++t) osip_set_message_callback(o, t, CbMessage);
  for (int t = 0; t < OSIP_KILL_CALLBACK_COUNT; ++t)
    osip_set_kill_transaction_callback(o, t, CbKill);
  for (int t = 0; t < OSIP_TRANSPORT_ERROR_CALLBACK_COUNT; ++t)
    osip_set_transport_error_callback(o, t, CbTransportError);
  osip = o;
  return OSIP_SUCCESS;
}

void ZRSipStack::Impl::ReleaseOsip() {
  if (!osip) return;
  std::lock_guard<std::mutex> gg(g_osip_global_mutex);
  osip_release(osip);
  osip = nullptr;
}
