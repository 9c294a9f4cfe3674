// The GB/T 28181 signalling core: the SIP stack of each line, the event
// thread that drains it, what the server knows (registered user agents,
// media sessions, registrations with the upper platform, outstanding
// commands) and the one re-entrant lock that guards it all.
//
// Handlers of stack events are members named On<Event>; the event types
// they serve are listed in the dispatch table kDispatch (ZRGB28181Base.cpp).
// Each kind of traffic keeps its handlers in a source file of its own (in
// core/src): ZRGB28181Base.cpp (start, stop, event thread, dispatch),
// ZRGB28181Registration.cpp (registrations, keepalive pass),
// ZRGB28181ManscdpDispatch.cpp (requests outside a dialog and their
// MANSCDP documents), ZRGB28181Command.cpp (queries, responses, relay for
// the upper platform), ZRGB28181Session.cpp (media sessions) and
// ZRGB28181Control.cpp (device control and alarms).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ZRGB28181Auth.h"
#include "ZRGB28181Clock.h"
#include "ZRGB28181CommandList.h"
#include "ZRGB28181DeviceModel.h"
#include "ZRGB28181ServerConfig.h"
#include "ZRGB28181Session.h"
#include "ZRGB28181UserAgent.h"
#include "ZRSipStack.h"

class ZRGB28181Callback;
class TiXmlElement;

// One transport line of the core. Only line 0 (UDP) is ever started.
struct SipLine {
  int protocol = 0;             // 17 UDP, 6 TCP
  int index = -1;               // 0 or 1; -1 until started
  int running = 0;              // 1 once the stack listens
  std::string boundAddress;     // the address it listens on ("0.0.0.0": every interface)
  ZRSipStack* stack = nullptr;  // owned; null when stopped
  ServerConfig config;          // the local server's settings
};

class ZRGB28181Base {
 public:
  // An outstanding query or relayed command.
  using CMD = ZRGB28181Command;
  struct SessionInfo;       // a media session
  struct RegistrationInfo;  // a registration of this server with the upper platform

  // Constructs and starts a core; null when it cannot be started. settings
  // holds one pointer per line (null for a line that stays off). clock is
  // the time source and setter (the system clock when null); it must
  // outlive the core.
  static ZRGB28181Base* Create(const ServerConfig* const settings[2], ZRGB28181Callback* callback,
                               void* user, ZRClock* clock = nullptr);

  explicit ZRGB28181Base(ZRClock* clock = nullptr);
  ZRGB28181Base(const ZRGB28181Base&) = delete;
  ZRGB28181Base& operator=(const ZRGB28181Base&) = delete;
  virtual ~ZRGB28181Base();

  // Starts the lines that have settings and the event thread. Returns 1.
  int Start(const ServerConfig* const settings[2], ZRGB28181Callback* callback, void* user);
  // Ends the event thread and quits the stacks. Safe to call twice.
  void Stop();

  // The agent whose own ID is id; otherwise the first agent one of whose
  // catalog items' DeviceID, or one of whose last status items' DeviceID
  // equals id (a camera that registers itself is found as itself even when
  // it is also a recorder's channel). Null when none.
  ZRGB28181UserAgent* FindUserAgent(const std::string& id);
  // The agent whose own ID is id; null when none.
  ZRGB28181UserAgent* FindOwnAgent(const std::string& id);

  // A registered device is marked offline (registered 0, OnOnline(.., 0))
  // when its registration expired or it sent no keepalive for three periods
  // of this many seconds; a REGISTER, or a keepalive while the registration
  // lasts, brings it back (OnOnline(.., 1)). 60 by default.
  static constexpr int kDefaultDeviceKeepaliveSeconds = 60;
  void SetDeviceKeepalivePeriod(int seconds);

  // Registers this server with the upper platform; null (nothing sent) when
  // its registerTime is 0. The record stays valid until unregistered or
  // reported failed by OnServerRegister. After a failure (refused
  // credentials, a refusal, no answer, to the first REGISTER or to a
  // refresh) the core registers again on its own with a new record, after
  // a back-off of 30 s doubling up to 10 min, as long as the line runs;
  // OnServerRegister reports each outcome. Registrations() holds the
  // current record.
  RegistrationInfo* RegisterToServer(const ServerConfig& upper);
  // The first and the longest back-off of those new attempts, in seconds
  // (30 and 600 by default; tests shorten them).
  void SetUpperRetryBackoff(int firstSeconds, int longestSeconds);
  // Registrations with the upper platform waiting for their next attempt.
  size_t PendingUpperRetries();
  // The upper platform: only its queries, controls and INVITEs are relayed
  // to the devices, and only its queries about this server answered. A
  // request must name its ID as the user of From and, once this server has
  // registered with it, come from its address; anything else is refused
  // with 403 and reported (OnRequestRefused). RegisterToServer sets it too.
  // Until one is set, nothing is relayed.
  void SetUpperPlatform(const ServerConfig& upper);
  // Relayed queries and controls waiting for a device's response, held at
  // most; a further one is refused with 503 (even from the upper platform:
  // each record is held up to the command time-out).
  static constexpr size_t kDefaultMaxRelayedCommands = 10000;
  void SetMaxRelayedCommands(size_t count);
  // Requests refused with 403 because they did not come from the upper
  // platform, and relayed ones refused with 503 past the limit above.
  uint64_t RefusedStrangerRequests();
  uint64_t RefusedBusyRelays();

  // Sends an unregistration for a record and deletes it; ignores pointers
  // that are not registrations of this server.
  void UnregisterFromServer(RegistrationInfo* registration);

  // --- media sessions (ZRGB28181Session.cpp) ---
  // Sends the INVITE of a real-time, playback or download session; null
  // (nothing sent) when the channel, the decoder, the receiver or (playback,
  // download) a record covering the time point is missing. The session
  // stays valid until CloseSession, the peer's BYE or OnSessionFailed.
  SessionInfo* OpenSession(const SessionRequest& request);
  // MANSRTSP playback control in an INFO; 1 sent, 0 when the session is
  // unknown, the action is not 0-3 or the session is not established.
  int ControlSession(SessionInfo* session, const SessionControl& control);
  // Hangs up every leg of a session and deletes it; ignores unknown pointers.
  void CloseSession(SessionInfo* session);
  // Seconds an INVITE of ours may wait for its final answer before it is
  // cancelled and the session fails as unanswered (OnSessionFailed with
  // status 0). A device that answers nothing at all is given up by the
  // INVITE transaction after as long; this also covers one that only said
  // Trying or Ringing. 32 by default.
  static constexpr int kDefaultInviteTimeoutSeconds = 32;
  void SetInviteTimeout(int seconds);
  // The SIP stacks' 64·T1 in milliseconds (32 s by default): how long a
  // MESSAGE or REGISTER of ours waits for its answer, and how long the 2xx
  // to an INVITE of the upper platform is repeated while no ACK comes (then
  // that call is hung up and the session ends, OnSessionReleased). Tests
  // shorten it; 0 restores the default. Applies to the running lines.
  void SetSipGiveUpTime(int ms);
  // True while the session is in the list (hold the server lock).
  bool HasSession(const SessionInfo* session) const;
  const std::vector<SessionInfo*>& Sessions() const { return sessions_; }
  // --- end of media sessions ---

  // --- device control and alarms (ZRGB28181Control.cpp) ---
  // Sends a control request of kinds 5 to 10 (PTZ, record, guard, alarm
  // notification, alarm reset, reboot) to the agent of its deviceId. 1 sent;
  // 0 for another kind, no agent or a line that is not running.
  int SendControlCommand(const CommandRequest& request);
  // --- end of device control and alarms ---

  // The server lock: hold it while reading agents, sessions or records.
  std::recursive_mutex& Lock() { return lock_; }
  const std::vector<ZRGB28181UserAgent*>& UserAgents() const { return userAgents_; }
  const std::vector<RegistrationInfo*>& Registrations() const { return registrations_; }
  const SipLine& Line(int i) const { return lines_[i]; }
  // The local port line 0 listens on (0 when it is not running).
  int ListeningPort() const;
  // The address line 0 listens on: the configured one, or "0.0.0.0" when
  // that is not an address of this host; empty when it is not running.
  std::string ListeningAddress() const;

  // The next value of the one sequence counter (SN of documents, CSeq of
  // MANSRTSP bodies); the first is 1.
  int NextSn();

  // The current local time text of the "Date" header.
  std::string DateText();

  // Sending primitives. Each returns 1 when the message went to the stack,
  // 0 when the line is not running or the message could not be built.
  // MESSAGE out of dialog with a MANSCDP body and a "Date" header; an empty
  // from means the line's own URI.
  int SendMessage(SipLine& line, const std::string& to, const std::string& from,
                  const std::string& body);
  // Answer to a request outside a dialog; the "Date" header only when date
  // is not empty.
  int SendAnswer(SipLine& line, int tid, int status, const std::string& body = std::string(),
                 const std::string& date = std::string());
  // Answer inside a dialog, with an SDP body when one is given.
  int SendCallAnswer(SipLine& line, int tid, int status, const std::string& sdp = std::string());
  // ACK inside a dialog, with an SDP body when one is given.
  int SendAck(SipLine& line, int did, const std::string& sdp = std::string());

  // "sip:id@address:port".
  static std::string Uri(const std::string& id, const std::string& address, int port);
  // The line's own URI.
  static std::string LineUri(const SipLine& line);

  // Must be called, under the server lock, after an agent's catalog or
  // status items changed: FindUserAgent finds agents by those IDs through
  // an index. (Debug builds check the index against a pass over the list.)
  void ReindexUserAgent(ZRGB28181UserAgent* agent);

  // --- MANSCDP commands and the device model ---------------------------------
  // Sends a query or control to the agent that request.deviceId names (its own
  // ID or one of its items) on the first active line; 1 when sent, 0 when no
  // agent, no running line, an unknown kind, or a RecordInfo query whose
  // start is after its end.
  int SendCommand(const CommandRequest& request);
  // Fills list with the display channels that can take a stream; 1.
  int CollectDecoders(std::vector<std::string>* list);
  // Seconds after it was sent that an outstanding command is dropped,
  // whatever arrived for it (a later part is then answered 400, or taken
  // for an unasked answer); 300 by default.
  void SetCommandTimeout(int seconds);
  // Items one Catalog or RecordInfo answer may bring: a larger SumNum
  // counts as this many (ZRStoreCatalogPart). 100,000 by default.
  void SetListItemLimit(int items);
  // Outstanding commands (hold the server lock while reading them).
  const ZRGB28181CommandList& Commands() const { return commands_; }
  // The MANSCDP dispatcher: reads the body of a MESSAGE received outside a
  // dialog, answers it at SIP level and acts on it. Returns the status
  // answered (200, 400, 403) or 0 when no answer is due. The event thread
  // calls it for every such MESSAGE; tests and the fuzzer feed it documents
  // directly (a line that is not running sends nothing).
  int OnManscdp(SipLine& line, ZRSipEvent* event, const std::string& body);

 protected:
  // Appends an agent (owned from now on) to the list; removes and deletes one.
  void AddUserAgent(ZRGB28181UserAgent* agent);
  void RemoveUserAgent(ZRGB28181UserAgent* agent);

 private:
  using EventHandler = void (ZRGB28181Base::*)(SipLine& line, ZRSipEvent* event);
  struct DispatchEntry {
    int type;
    EventHandler handler;
  };
  static const DispatchEntry kDispatch[];

  int StartLine(SipLine& line, int protocol, int index);
  void ThreadMain();
  ZRSipEvent* WaitEvent(ZRSipStack* stack);
  void Dispatch(SipLine& line, ZRSipEvent* event);
  SipLine* FirstSendLine();

  // Registration of devices with this server, and of this server upstream
  // (ZRGB28181Registration.cpp).
  void OnRegisterRequest(SipLine& line, ZRSipEvent* event);
  void AcceptRegister(SipLine& line, ZRSipEvent* event, const std::string& date);
  void SendChallenge(SipLine& line, ZRSipEvent* event, const std::string& date);
  void OnRegistrationSuccess(SipLine& line, ZRSipEvent* event);
  void OnRegistrationFailure(SipLine& line, ZRSipEvent* event);
  int SendInitialRegister(RegistrationInfo* registration);
  // Reports a failed registration, removes its record and, unless it was
  // an unregistration, plans the next attempt.
  void FailRegistration(SipLine& line, RegistrationInfo* registration, int expires);
  // New registrations whose back-off is over (event thread, server lock).
  void RetryUpperRegistrations();
  void ForgetUpperRetries(const std::string& upperId);
  void KeepalivePass(SipLine& line);
  // Marks agents offline whose registration expired or whose keepalives
  // stopped (at most one pass a second).
  void LivenessPass();
  void SetOnline(ZRGB28181UserAgent* agent, int online);
  // A request of the agent that came through an address translation (NAT):
  // what it sends next is sent to where the request came from.
  void FollowSource(ZRGB28181UserAgent* agent, osip_message_t* request);
  void RemoveRegistration(RegistrationInfo* registration);

  // Requests outside a dialog, and the MANSCDP documents they carry
  // (ZRGB28181ManscdpDispatch.cpp).
  void OnMessageNew(SipLine& line, ZRSipEvent* event);
  void OnKeepaliveNotify(ZRSipEvent* event, ZRGB28181UserAgent* agent, const std::string& deviceId,
                         const std::string& body, const TiXmlElement* root);
  // Alarm Notify of a device, after its 200: report, reply, forward upstream.
  void OnAlarmNotify(SipLine& line, ZRSipEvent* event, ZRGB28181UserAgent* agent,
                     const std::string& deviceId, const std::string& body,
                     const TiXmlElement* root);

  // MANSCDP: matching responses, relaying for the upper platform, the
  // server's own answers (ZRGB28181Command.cpp).
  int Answer(SipLine& line, ZRSipEvent* event, int status);
  void OnResponse(SipLine& line, const std::string& body, const TiXmlElement* root,
                  ZRGB28181UserAgent* agent, const std::string& deviceId,
                  const std::string& cmdType, CMD* cmd);
  void RelayRequest(SipLine& line, ZRSipEvent* event, const std::string& body,
                    const TiXmlElement* root, ZRGB28181UserAgent* agent, bool control);
  void RelayResponse(SipLine& line, const std::string& body, CMD* cmd);
  // True when the request comes from the upper platform (see
  // SetUpperPlatform); otherwise counts and reports it as refused.
  bool FromUpperPlatform(const osip_message_t* request, const std::string& what);
  void AnswerOwnQuery(SipLine& line, ZRSipEvent* event, const std::string& cmdType,
                      const std::string& sn);
  // Sends the queued parts of our own Catalog answers that the pace allows
  // (event thread and AnswerOwnQuery, server lock).
  void SendPacedParts();
  // Indexes the IDs of the catalog items appended to an agent from position
  // first on (nothing before it changed): a further part of an answer costs
  // its own items, not the whole catalog again.
  void IndexAppendedItems(ZRGB28181UserAgent* agent, size_t first);
  // Drops commands past their time-out (at most one pass a second).
  void ExpireCommands();
  // The command a response answers: its SN and CmdType, sent to the agent
  // the response's DeviceID names (null: the server's own ID); null when
  // none or timed out (then it is dropped).
  CMD* FindCommand(int sn, const std::string& cmdType, const ZRGB28181UserAgent* agent);
  // A response that answers no command of ours: a Catalog, DeviceInfo or
  // DeviceStatus a registered device sends about itself on its own is taken
  // as if asked for (*cmd gets a record for it), or ignored while our own
  // catalog query is answered and for a part of a catalog already complete;
  // anything else is refused.
  enum class Unasked { kRefused, kIgnored, kTaken };
  Unasked TakeUnasked(ZRGB28181UserAgent* agent, const std::string& deviceId,
                      const std::string& cmdType, int sn, CMD** cmd);

  // Media sessions (requests and answers inside a dialog).
  void OnCallInvite(SipLine& line, ZRSipEvent* event);
  void OnCallAnswered(SipLine& line, ZRSipEvent* event);
  void OnCallAck(SipLine& line, ZRSipEvent* event);
  void OnCallMessageNew(SipLine& line, ZRSipEvent* event);
  void OnCallClosed(SipLine& line, ZRSipEvent* event);
  void OnCallFailure(SipLine& line, ZRSipEvent* event);
  void OnCallCancelled(SipLine& line, ZRSipEvent* event);
  void OnCallReleased(SipLine& line, ZRSipEvent* event);
  // Ends a session whose INVITE failed (status 0: unanswered): a relayed one
  // passes the failure to the upper platform, an own or decoder session is
  // reported and its answered decoder leg hung up. The session is deleted.
  void FailSession(SipLine& line, SessionInfo* session, int status);
  // Cancels and fails the INVITEs past the invite time-out (at most one
  // pass a second).
  void ExpireInvites(SipLine& line);
  int StartInvite(SipLine& line, SessionInfo* session);
  int SendInvite(SipLine& line, SessionInfo* session, const ZRGB28181UserAgent* target,
                 const std::string& targetId, const std::string& sdp);
  SessionInfo* FindSessionByCallId(const std::string& callId);
  SessionInfo* FindSessionByCid(int cid);
  void RemoveSession(SessionInfo* session);

  SipLine lines_[2];
  int sn_ = 0;
  ZRGB28181CommandList commands_;
  std::recursive_mutex lock_;
  std::vector<ZRGB28181UserAgent*> userAgents_;
  std::vector<SessionInfo*> sessions_;
  std::vector<RegistrationInfo*> registrations_;
  int sendMask_ = 1;
  int startMask_ = 1;
  ZRGB28181Callback* callback_ = nullptr;
  void* user_ = nullptr;
  std::atomic<int> stopping_{0};
  std::thread thread_;

  ZRClock* clock_;
  // Set by WaitEvent (event thread only): the stack answered the event's
  // challenge with credentials or followed its redirection, so the request
  // goes on.
  bool stackRetried_ = false;
  int64_t inviteTimeout_ = kDefaultInviteTimeoutSeconds;
  int64_t nextInviteCheck_ = 0;
  int64_t commandTimeout_ = ZRGB28181CommandList::kDefaultTimeoutSeconds;
  int64_t nextExpiry_ = 0;
  int listItemLimit_ = kDefaultListItemLimit;
  int64_t deviceKeepalive_ = kDefaultDeviceKeepaliveSeconds;
  int64_t nextLivenessCheck_ = 0;
  ZRNonceIssuer nonces_;
  // The parts of our own Catalog answers go out at most kPacedParts per
  // kPaceWindowMs, not in one burst (10,000 channels are 2,500 MESSAGEs).
  static constexpr int kPacedParts = 20;
  static constexpr int64_t kPaceWindowMs = 100;
  // Parts queued at most; an answer that does not fit is not sent.
  static constexpr size_t kMaxPacedParts = 100000;
  struct PacedPart {
    std::string to;
    std::string document;
  };
  std::deque<PacedPart> pacedParts_;
  int64_t paceWindowStartMs_ = 0;
  int pacedInWindow_ = 0;
  ServerConfig upper_;  // the upper platform whose requests are relayed
  size_t maxRelayedCommands_ = kDefaultMaxRelayedCommands;
  uint64_t refusedStrangers_ = 0;
  uint64_t refusedBusyRelays_ = 0;
  // Registrations with the upper platform to attempt again.
  struct UpperRetry {
    ServerConfig config;
    int64_t dueAt = 0;    // monotonic seconds
    int64_t backoff = 0;  // seconds waited before this attempt
  };
  std::vector<UpperRetry> upperRetries_;
  int64_t upperRetryFirst_ = 30;
  int64_t upperRetryLongest_ = 600;
  // Agents by their own ID and by the IDs of their catalog and status
  // items, each list in list order; with agentEntries_ it answers
  // FindUserAgent without a pass over every agent.
  struct AgentEntry {
    uint64_t order;                 // position in the list, as a rising number
    std::vector<std::string> keys;  // the IDs it is indexed under
  };
  std::unordered_map<std::string, std::vector<ZRGB28181UserAgent*>> agentIndex_;
  std::unordered_map<const ZRGB28181UserAgent*, AgentEntry> agentEntries_;
  uint64_t nextAgentOrder_ = 0;
  void IndexAgent(ZRGB28181UserAgent* agent);
  void UnindexAgent(const ZRGB28181UserAgent* agent);
  ZRGB28181UserAgent* FindUserAgentByScan(const std::string& id) const;
};

struct ZRGB28181Base::RegistrationInfo {
  ServerConfig config;         // the upper platform's settings
  int rid = -1;                // registration id of the stack
  int64_t createdAt = 0;       // created, or last registered successfully
  int64_t lastRegistered = 0;  // last successful REGISTER answer
  int64_t lastKeepalive = 0;   // last keepalive sent
  bool registered = false;     // a REGISTER of this record succeeded
  // The back-off (seconds) after which the core made this record to try
  // again; 0 for a record of RegisterToServer or after a success.
  int64_t retryBackoff = 0;
};

// A media session (ZRGB28181Session.h has the request and the legs).
struct ZRGB28181Base::SessionInfo {
  int relayed = 0;             // 1 when created from an INVITE of the upper platform
  SessionRequest request;      // the console's request; empty when relayed
  ZRGB28181RecordInfo record;  // the record file of a playback or download
  std::string answerAddress;   // SDP the upper platform acknowledged (relayed)
  int answerPort = 0;
  ZRSessionLeg legs[2];  // one per line
  // The call of the last INVITE we sent while it waits for its answer, so
  // that closing the session can cancel it; -1 when none is pending.
  int pendingCid = -1;
  int64_t invitedAt = 0;  // when that INVITE went out (monotonic seconds)
};
