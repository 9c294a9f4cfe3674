// ZRSipStack — the server's SIP user-agent stack over libosip2.
//
// It offers the operations and events of the eXosip 4.x interface with the same
// names and meaning (eXosip_init → ZRSipStack::init, eXosip_event_wait →
// ZRSipStack::event_wait, and so on), so that the signalling core is written
// against them directly:
//
//   ZRSipStack sip;
//   sip.init();
//   sip.listen_addr(IPPROTO_UDP, "127.0.0.1", 5060);
//   for (;;) {
//     ZRSipEvent* ev = sip.event_wait(0, 16);
//     sip.lock();
//     if (ev && ev->response) sip.default_action(ev);  // 401/407 retry
//     sip.automatic_action();                          // refreshes, timers
//     sip.unlock();
//     if (!ev) continue;
//     if (ev->type == EXOSIP_MESSAGE_NEW && MSG_IS_MESSAGE(ev->request)) {
//       osip_message_t* answer = nullptr;
//       sip.lock();
//       if (sip.message_build_answer(ev->tid, 200, &answer) == 0)
//         sip.message_send_answer(ev->tid, 200, answer);
//       sip.unlock();
//     }
//     ZRSipStack::event_free(ev);
//   }
//
// Messages are libosip2's osip_message_t: headers and bodies are read and set
// with the osip_message_* functions (osip_message_set_body,
// osip_message_set_content_type, osip_message_set_header, ...).
//
// Conventions (as in eXosip):
// - Results: 0 (OSIP_SUCCESS) or a negative OSIP_* error code; the operations
//   that create something return its positive id instead (rid, cid, tid).
// - build_* hand the caller a new message that the caller may change; send_*
//   take ownership of the message they are given, also when they fail.
// - Every operation takes the stack lock itself (the lock is recursive), so
//   calling them without lock() is safe; lock()/unlock() group a build-and-send
//   sequence so that it is atomic with respect to the stack's own thread.
// - Thread model: init() starts the stack's receive thread, which reads
//   datagrams, runs libosip2's transaction state machines and timers, and
//   queues events. event_wait() may be called from any one thread.
//
// Differences from eXosip worth knowing:
// - Only UDP over IPv4 is offered.
// - The User-Agent header names this server ("ZRGB28181Server/<version>"),
//   changeable with set_user_agent().
// - A BYE received in a confirmed dialog is answered 200 by the stack (as
//   eXosip does); an incoming CANCEL is answered 200 and the pending INVITE 487.
//   Answers to these transactions by the application then fail harmlessly.
// - An Authorization / Proxy-Authorization header of a received request whose
//   digest values are not quoted (which libosip2 alone drops) is read with
//   its values quoted, so it verifies like a quoted one.
// - A new registration of the same AOR at the same registrar replaces the old
//   one (as in eXosip): the old rid is forgotten and no longer refreshed.
#pragma once

#include <netinet/in.h>
#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_port.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Event types in the eXosip 4.x numbering.
enum ZRSipEventType {
  EXOSIP_REGISTRATION_SUCCESS = 0,  // a REGISTER of ours got 2xx
  EXOSIP_REGISTRATION_FAILURE = 1,  // a REGISTER of ours got >= 300, or timed out

  EXOSIP_CALL_INVITE = 2,          // new incoming INVITE (tid, cid, did set)
  EXOSIP_CALL_REINVITE = 3,        // INVITE inside an existing dialog
  EXOSIP_CALL_NOANSWER = 4,        // our INVITE timed out without final answer
  EXOSIP_CALL_PROCEEDING = 5,      // 1xx (100, or 1xx other than 180/183)
  EXOSIP_CALL_RINGING = 6,         // 180 or 183
  EXOSIP_CALL_ANSWERED = 7,        // 2xx to our INVITE (send the ACK)
  EXOSIP_CALL_REDIRECTED = 8,      // 3xx to our INVITE
  EXOSIP_CALL_REQUESTFAILURE = 9,  // 4xx to our INVITE
  EXOSIP_CALL_SERVERFAILURE = 10,  // 5xx to our INVITE
  EXOSIP_CALL_GLOBALFAILURE = 11,  // 6xx to our INVITE
  EXOSIP_CALL_ACK = 12,            // ACK for our 2xx (ack set; request = INVITE, response = 2xx)
  EXOSIP_CALL_CANCELLED = 13,      // the peer cancelled its pending INVITE

  EXOSIP_CALL_MESSAGE_NEW = 14,             // request inside a dialog (INFO, MESSAGE, ...)
  EXOSIP_CALL_MESSAGE_PROCEEDING = 15,      // 1xx to our in-dialog request
  EXOSIP_CALL_MESSAGE_ANSWERED = 16,        // 2xx to our in-dialog request
  EXOSIP_CALL_MESSAGE_REDIRECTED = 17,      // 3xx
  EXOSIP_CALL_MESSAGE_REQUESTFAILURE = 18,  // 4xx, or time-out (no response)
  EXOSIP_CALL_MESSAGE_SERVERFAILURE = 19,   // 5xx
  EXOSIP_CALL_MESSAGE_GLOBALFAILURE = 20,   // 6xx

  EXOSIP_CALL_CLOSED = 21,    // BYE received (already answered 200 by the stack)
  EXOSIP_CALL_RELEASED = 22,  // the call context is gone (cid no longer valid)

  EXOSIP_MESSAGE_NEW = 23,             // request outside a dialog (MESSAGE, REGISTER, ...)
  EXOSIP_MESSAGE_PROCEEDING = 24,      // 1xx to our out-of-dialog request
  EXOSIP_MESSAGE_ANSWERED = 25,        // 2xx
  EXOSIP_MESSAGE_REDIRECTED = 26,      // 3xx
  EXOSIP_MESSAGE_REQUESTFAILURE = 27,  // 4xx, or time-out (no response)
  EXOSIP_MESSAGE_SERVERFAILURE = 28,   // 5xx
  EXOSIP_MESSAGE_GLOBALFAILURE = 29,   // 6xx

  EXOSIP_EVENT_COUNT = 46
};

// One stack event (eXosip_event_t). Messages are copies owned by the event;
// free the event with ZRSipStack::event_free (or delete).
struct ZRSipEvent {
  int type = -1;                       // ZRSipEventType
  char textinfo[256] = {0};            // short description
  osip_message_t* request = nullptr;   // the request concerned (incoming or ours)
  osip_message_t* response = nullptr;  // the response concerned, when any
  osip_message_t* ack = nullptr;       // the ACK received (EXOSIP_CALL_ACK)
  int tid = 0;                         // transaction id (answer with it)
  int did = 0;                         // dialog id, 0 when none
  int rid = 0;                         // registration id, 0 when none
  int cid = 0;                         // call id, 0 when none

  ZRSipEvent() = default;
  ~ZRSipEvent();
  ZRSipEvent(const ZRSipEvent&) = delete;
  ZRSipEvent& operator=(const ZRSipEvent&) = delete;
};

class ZRSipStack {
 public:
  ZRSipStack();
  ~ZRSipStack();  // quit()s when still running
  ZRSipStack(const ZRSipStack&) = delete;
  ZRSipStack& operator=(const ZRSipStack&) = delete;

  // --- context -------------------------------------------------------------

  // eXosip_init: prepares libosip2 and the stack. 0 on success.
  int init();
  // eXosip_quit: stops the receive thread, closes the socket and frees every
  // transaction, dialog, registration and queued event. init() may follow.
  void quit();
  // eXosip_listen_addr: binds the UDP socket (transport IPPROTO_UDP, family
  // AF_INET) to addr ("" or nullptr or "0.0.0.0" = all interfaces) and port
  // (0 = any free port, see listen_port()) and starts the receive thread.
  // 0 on success; a negative code when the address cannot be bound.
  int listen_addr(int transport, const char* addr, int port, int family = AF_INET, int secure = 0);
  // The bound UDP port (useful after listen_addr with port 0); 0 when not listening.
  int listen_port() const;
  // eXosip_lock / eXosip_unlock: the stack's recursive lock.
  void lock();
  void unlock();
  // The User-Agent header value of every outgoing message.
  void set_user_agent(const std::string& value);

  // --- events --------------------------------------------------------------

  // eXosip_event_wait: the next queued event, at once when one is queued,
  // otherwise waits at most tv_s seconds + tv_ms milliseconds; null on time-out.
  ZRSipEvent* event_wait(int tv_s, int tv_ms);
  // eXosip_event_free: frees the event and its messages (null accepted).
  static void event_free(ZRSipEvent* event);
  // At most `events` (20,000 by default) events wait for event_wait: while
  // that many wait, a new request outside a dialog or a new INVITE is
  // answered 503 by the stack and never reported. Answers, time-outs and
  // requests inside dialogs are always queued.
  void set_event_queue_limit(size_t events);
  // New requests answered 503 because the event queue was full.
  uint64_t refused_busy() const;

  // eXosip_automatic_action: refreshes registrations before they expire and
  // runs the transaction timers (retransmissions, time-outs) and the 2xx/ACK
  // retransmissions of INVITE dialogs. Call it regularly (each event loop turn).
  void automatic_action();
  // eXosip_default_action: for an event carrying a 401/407 answer to a request
  // of ours (registration, out-of-dialog request, INVITE or in-dialog request),
  // resends the request with credentials from add_authentication_info.
  // For a 3xx answer to our INVITE or out-of-dialog request, sends the request
  // again to the first Contact of the answer.
  // 0 when a new request was sent; negative when nothing was done (no
  // matching credentials, retries exhausted, other status).
  int default_action(ZRSipEvent* event);

  // --- authentication ------------------------------------------------------

  // eXosip_add_authentication_info: stores a credential used to answer
  // challenges (digest MD5, RFC 2617, with or without qop=auth). realm may be
  // null or "" to match any realm; ha1 (precomputed MD5(user:realm:pass)) may
  // replace passwd.
  int add_authentication_info(const char* username, const char* userid, const char* passwd,
                              const char* ha1, const char* realm);
  // eXosip_clear_authentication_info: forgets every stored credential.
  int clear_authentication_info();

  // --- registration client -------------------------------------------------

  // eXosip_register_build_initial_register: a new registration from `from`
  // (AOR) through `proxy` (request URI), with `contact` (null: derived from
  // the listening address) and `expires` seconds (a non-zero value below 30 is
  // raised to 30). Returns the registration id (> 0) and the REGISTER in *reg.
  int register_build_initial_register(const char* from, const char* proxy, const char* contact,
                                      int expires, osip_message_t** reg);
  // eXosip_register_build_register: the next REGISTER of registration rid
  // (new CSeq and branch, the given expiry; credentials added when the last
  // answer was a challenge). OSIP_WRONG_STATE while a REGISTER is pending, and
  // once three challenged REGISTERs in a row were refused (wrong credentials
  // are not retried forever; a success resets the count).
  int register_build_register(int rid, int expires, osip_message_t** reg);
  // eXosip_register_send_register: sends a REGISTER built for rid (null: build
  // a refresh with the current expiry). 0 on success.
  int register_send_register(int rid, osip_message_t* reg);
  // eXosip_register_remove: forgets registration rid (sends nothing).
  int register_remove(int rid);

  // --- requests and answers outside a dialog -------------------------------

  // eXosip_message_build_request: a request (MESSAGE, OPTIONS, ...) to `to`
  // (also the request URI) from `from`, optionally through `route`.
  int message_build_request(osip_message_t** message, const char* method, const char* to,
                            const char* from, const char* route);
  // eXosip_message_send_request: sends it in a new client transaction.
  // Returns the transaction id (> 0) or a negative code.
  int message_send_request(osip_message_t* message);
  // eXosip_message_build_answer: an answer with `status` to the request of
  // server transaction tid (Via, From, To with tag, Call-ID, CSeq copied).
  int message_build_answer(int tid, int status, osip_message_t** answer);
  // eXosip_message_send_answer: sends `answer` (null: a default answer with
  // `status`) on server transaction tid.
  int message_send_answer(int tid, int status, osip_message_t* answer);

  // --- INVITE dialogs ------------------------------------------------------

  // eXosip_call_build_initial_invite: an INVITE to `to` from `from`, optional
  // route and Subject. Read its Call-ID number with call_id_number() (or
  // osip_call_id_get_number) before sending.
  int call_build_initial_invite(osip_message_t** invite, const char* to, const char* from,
                                const char* route, const char* subject);
  // eXosip_call_send_initial_invite: sends it; returns the call id (> 0).
  int call_send_initial_invite(osip_message_t* invite);
  // eXosip_call_build_answer: an answer to the incoming INVITE (or in-dialog
  // request) of server transaction tid; 1xx/2xx to an INVITE carry the
  // dialog's tag and our Contact.
  int call_build_answer(int tid, int status, osip_message_t** answer);
  // eXosip_call_send_answer: sends it (null: a default answer with status).
  // A 2xx to an INVITE is retransmitted until the ACK arrives.
  int call_send_answer(int tid, int status, osip_message_t* answer);
  // eXosip_call_build_ack: the ACK for the 2xx received in dialog did.
  int call_build_ack(int did, osip_message_t** ack);
  // eXosip_call_send_ack: sends it (null: a default ACK); it is re-sent when
  // the 2xx is retransmitted.
  int call_send_ack(int did, osip_message_t* ack);
  // eXosip_call_build_request: a request `method` (INFO, MESSAGE, BYE, ...)
  // inside dialog did; its request URI may be changed before sending.
  int call_build_request(int did, const char* method, osip_message_t** request);
  // eXosip_call_send_request: sends it in a new client transaction; returns tid.
  int call_send_request(int did, osip_message_t* request);
  // 64·T1, 32 s by default: how long a request of ours outside an INVITE
  // waits for its final answer (timer F, then the failure event), and how
  // long a 2xx we sent to an INVITE is repeated while its ACK does not come
  // (RFC 3261 13.3.1.4; then the stack sends BYE and later releases the
  // call, EXOSIP_CALL_RELEASED). Tests shorten it; 0 or less restores 32 s.
  void set_give_up_ms(int ms);
  // eXosip_call_terminate: ends call cid (dialog did, 0 = the call's dialog):
  // BYE on a confirmed dialog, CANCEL on our pending INVITE (sent once a
  // provisional answer arrived), 603 on an incoming INVITE not yet answered.
  int call_terminate(int cid, int did);

  // --- helpers -------------------------------------------------------------

  // The number part of a message's Call-ID ("" when none).
  static std::string call_id_number(const osip_message_t* message);
  // The inside of the stack (src/ZRSipStackImpl.h); transaction tests and the
  // fuzzer drive it directly, through its wire and clock.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
