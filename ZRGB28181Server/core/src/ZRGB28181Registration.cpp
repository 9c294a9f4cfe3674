// Registration: devices registering with this server (digest challenge and
// check, agent records), this server registering with the upper platform,
// and the keepalives that keep that registration alive.
#include <algorithm>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Internal.h"
#include "ZRGB28181RegisterRequest.h"
#include "ZRGB28181RegisterRules.h"
#include "ZRSipDigest.h"
#include "ZRText.h"

// --- devices registering with this server ----------------------------------

void ZRGB28181Base::OnRegisterRequest(SipLine& line, ZRSipEvent* event) {
  osip_message_t* request = event->request;
  std::string date = DateText();
  ZRDigestFields digest;
  if (ZRRequestDigest(request, &digest)) {
    // Only nonces this server issued within the hour; a stale or foreign one
    // gets a fresh challenge, so a device that cached a nonce recovers.
    if (nonces_.Verify(ZRSipUnquote(digest.nonce), clock_->MonotonicSeconds()) &&
        ZRDigestCheck(digest.username, digest.realm, digest.nonce, digest.uri, digest.response,
                      line.config.password)) {
      AcceptRegister(line, event, date);
      return;
    }
  }
  SendChallenge(line, event, date);
}

void ZRGB28181Base::SendChallenge(SipLine& line, ZRSipEvent* event, const std::string& date) {
  std::string nonce = nonces_.Issue(clock_->MonotonicSeconds());
  std::string challenge =
      "Digest realm=\"" + line.config.realm + "\",algorithm=MD5,nonce=\"" + nonce + "\"";
  StackLock stackLock(line.stack);
  osip_message_t* answer = nullptr;
  if (line.stack->message_build_answer(event->tid, 401, &answer) != 0 || !answer) return;
  osip_message_set_header(answer, "WWW-Authenticate", challenge.c_str());
  osip_message_set_header(answer, "Date", date.c_str());
  line.stack->message_send_answer(event->tid, 401, answer);
}

void ZRGB28181Base::AcceptRegister(SipLine& line, ZRSipEvent* event, const std::string& date) {
  osip_message_t* request = event->request;
  int expires = ZRRequestRegisterExpiry(request);
  std::string id = ZRRequestFromUser(request);
  if (id.empty()) {
    // Nobody to record or remove: an agent without ID could never be found again.
    SendAnswer(line, event->tid, 400, std::string(), date);
    return;
  }
  // By its own ID only: a camera that is also a recorder's channel must
  // neither merge into nor remove the recorder's record.
  ZRGB28181UserAgent* agent = FindOwnAgent(id);
  int64_t now = clock_->Now();
  if (expires != 0) {
    SendAnswer(line, event->tid, 200, std::string(), date);
    std::optional<ZRAgentAddress> address = ZRRequestAgentAddress(request);
    if (agent && address) {
      // Every REGISTER says where the device is now.
      agent->address = address->address;
      agent->port = address->port;
    }
    if (!agent) {
      if (!address) return;  // answered, but nowhere to reach it: not recorded
      // The Contact may name another user than the From; never hold two
      // records of one ID.
      agent = FindOwnAgent(address->id);
      if (!agent) {
        agent = new ZRGB28181UserAgent;
        agent->id = address->id;
        agent->address = address->address;
        agent->port = address->port;
        agent->registered = 1;
        AddUserAgent(agent);
        if (callback_) callback_->OnRegister(agent, agent, 0, user_);
      }
    }
    FollowSource(agent, request);
    agent->lastAlive = now;
    agent->expiresAt = now + expires;
    SetOnline(agent, 1);
    return;
  }
  if (agent) {
    if (callback_) callback_->OnRegister(agent, agent, 1, user_);
    RemoveUserAgent(agent);
    SendAnswer(line, event->tid, 200);
  } else {
    SendAnswer(line, event->tid, 400, std::string(), date);
  }
}

// --- this server registering with the upper platform -----------------------

ZRGB28181Base::RegistrationInfo* ZRGB28181Base::RegisterToServer(const ServerConfig& upper) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (upper.registerTime == 0) return nullptr;
  upper_ = upper;
  ForgetUpperRetries(upper.id);  // this registration takes the place of a planned one
  auto* registration = new RegistrationInfo;
  registration->config = upper;
  int64_t now = clock_->Now();
  registration->createdAt = registration->lastRegistered = registration->lastKeepalive = now;
  registrations_.push_back(registration);
  SendInitialRegister(registration);
  return registration;
}

void ZRGB28181Base::UnregisterFromServer(RegistrationInfo* registration) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (std::find(registrations_.begin(), registrations_.end(), registration) ==
      registrations_.end()) {
    return;
  }
  registration->config.registerTime = 0;
  ForgetUpperRetries(registration->config.id);
  // Expiry 0 on the registration itself, so that the stack stops refreshing
  // it; a second registration with expiry 0 would leave the first one to be
  // refreshed, registering this server again. A new one only when the stack
  // cannot build it (no registration yet, or a REGISTER still pending).
  SipLine* line = FirstSendLine();
  bool sent = false;
  if (line && registration->rid > 0) {
    StackLock stackLock(line->stack);
    osip_message_t* reg = nullptr;
    if (line->stack->register_build_register(registration->rid, 0, &reg) == 0 && reg) {
      sent = line->stack->register_send_register(registration->rid, reg) == 0;
    }
  }
  if (!sent) SendInitialRegister(registration);
  RemoveRegistration(registration);
}

int ZRGB28181Base::SendInitialRegister(RegistrationInfo* registration) {
  int sent = 0;
  for (int i = 0; i < 2; ++i) {
    SipLine& line = lines_[i];
    if (!(startMask_ & (1 << i)) || !line.running) continue;
    std::string from = "sip:" + line.config.id + "@" + line.config.address;
    std::string proxy =
        "sip:" + registration->config.address + ":" + std::to_string(registration->config.port);
    std::string contact = LineUri(line);
    StackLock stackLock(line.stack);
    osip_message_t* reg = nullptr;
    int rid = line.stack->register_build_initial_register(
        from.c_str(), proxy.c_str(), contact.c_str(), registration->config.registerTime, &reg);
    if (rid <= 0 || !reg) continue;
    if (line.stack->register_send_register(rid, reg) != 0) continue;
    registration->rid = rid;
    sent = 1;
  }
  return sent;
}

void ZRGB28181Base::RemoveRegistration(RegistrationInfo* registration) {
  registrations_.erase(std::remove(registrations_.begin(), registrations_.end(), registration),
                       registrations_.end());
  delete registration;
}

void ZRGB28181Base::OnRegistrationSuccess(SipLine& line, ZRSipEvent* event) {
  int expires = ZRRequestExpires(event->request);
  // An ended registration is of no more use to the stack.
  if (expires == 0) line.stack->register_remove(event->rid);
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [event](const RegistrationInfo* r) { return r->rid == event->rid; });
  if (found == registrations_.end()) {
    if (expires == 0 && callback_) callback_->OnServerRegister(nullptr, 1, 1, user_);
    return;
  }
  RegistrationInfo* registration = *found;
  int64_t now = clock_->Now();
  registration->createdAt = registration->lastRegistered = registration->lastKeepalive = now;
  registration->retryBackoff = 0;  // the next failure waits the first back-off again
  registration->registered = expires != 0;
  // Time synchronisation with the upper platform.
  if (const char* date = ZRRequestHeader(event->response, "date")) {
    ZRTimeFields t;
    if (ZRParseTimeText(date, &t)) clock_->SetLocalTime(t);  // refusal is not an error
  }
  if (callback_) callback_->OnServerRegister(registration, expires == 0, 1, user_);
  if (expires == 0) RemoveRegistration(registration);
}

void ZRGB28181Base::OnRegistrationFailure(SipLine& line, ZRSipEvent* event) {
  auto found = std::find_if(registrations_.begin(), registrations_.end(),
                            [event](const RegistrationInfo* r) { return r->rid == event->rid; });
  if (found == registrations_.end()) return;
  RegistrationInfo* registration = *found;
  const int expires = ZRRequestExpires(event->request);
  if (event->response && event->response->status_code == 401) {
    if (stackRetried_) return;  // the stack answered the challenge itself
    const ServerConfig& c = registration->config;
    StackLock stackLock(line.stack);
    line.stack->clear_authentication_info();
    line.stack->add_authentication_info(c.id.c_str(), c.id.c_str(), c.password.c_str(), nullptr,
                                        nullptr);
    osip_message_t* reg = nullptr;
    if (line.stack->register_build_register(event->rid, expires, &reg) == 0 && reg &&
        line.stack->register_send_register(event->rid, reg) == 0) {
      return;
    }
    // The stack refuses to try again: three digests in a row were refused.
  }
  FailRegistration(line, registration, expires);
}

void ZRGB28181Base::FailRegistration(SipLine& line, RegistrationInfo* registration, int expires) {
  if (registration->rid > 0) {
    StackLock stackLock(line.stack);
    line.stack->register_remove(registration->rid);  // no refreshes of a dead registration
  }
  if (expires != 0 && registration->config.registerTime > 0) {
    UpperRetry retry;
    retry.config = registration->config;
    retry.backoff = registration->retryBackoff == 0
                        ? upperRetryFirst_
                        : std::min(registration->retryBackoff * 2, upperRetryLongest_);
    retry.dueAt = clock_->MonotonicSeconds() + retry.backoff;
    upperRetries_.push_back(retry);
  }
  // Reported once the next attempt is planned: the back-off runs from the failure.
  if (callback_) callback_->OnServerRegister(registration, expires == 0, 0, user_);
  RemoveRegistration(registration);
}

void ZRGB28181Base::FollowSource(ZRGB28181UserAgent* agent, osip_message_t* request) {
  std::optional<ZRAgentAddress> source = ZRRequestTranslatedSource(request);
  if (!source) return;
  agent->address = source->address;
  agent->port = source->port;
}

void ZRGB28181Base::SetOnline(ZRGB28181UserAgent* agent, int online) {
  if (agent->registered == online) return;
  agent->registered = online;
  if (callback_) callback_->OnOnline(agent, online, user_);
}

void ZRGB28181Base::SetDeviceKeepalivePeriod(int seconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  deviceKeepalive_ = std::max(1, seconds);
  nextLivenessCheck_ = 0;
}

void ZRGB28181Base::LivenessPass() {
  const int64_t now = clock_->Now();
  if (now < nextLivenessCheck_) return;
  nextLivenessCheck_ = now + 1;
  for (ZRGB28181UserAgent* agent : userAgents_) {
    // Only what registered through REGISTER has an expiry to watch.
    if (!agent->registered || agent->expiresAt == 0) continue;
    if (now > agent->expiresAt || now - agent->lastAlive > 3 * deviceKeepalive_) {
      SetOnline(agent, 0);
    }
  }
}

void ZRGB28181Base::RetryUpperRegistrations() {
  if (upperRetries_.empty()) return;
  const int64_t now = clock_->MonotonicSeconds();
  std::vector<UpperRetry> due;
  for (auto it = upperRetries_.begin(); it != upperRetries_.end();) {
    if (now >= it->dueAt) {
      due.push_back(*it);
      it = upperRetries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const UpperRetry& retry : due) {
    auto* registration = new RegistrationInfo;
    registration->config = retry.config;
    registration->retryBackoff = retry.backoff;
    registration->createdAt = registration->lastRegistered = registration->lastKeepalive =
        clock_->Now();
    registrations_.push_back(registration);
    if (!SendInitialRegister(registration)) {
      // Not even sent (the line does not run): the next attempt waits longer.
      UpperRetry again = retry;
      again.backoff = std::min(retry.backoff * 2, upperRetryLongest_);
      again.dueAt = now + again.backoff;
      upperRetries_.push_back(again);
      RemoveRegistration(registration);
    }
  }
}

void ZRGB28181Base::ForgetUpperRetries(const std::string& upperId) {
  upperRetries_.erase(std::remove_if(upperRetries_.begin(), upperRetries_.end(),
                                     [&upperId](const UpperRetry& r) { return r.config.id == upperId; }),
                      upperRetries_.end());
}

void ZRGB28181Base::SetUpperRetryBackoff(int firstSeconds, int longestSeconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  upperRetryFirst_ = std::max(1, firstSeconds);
  upperRetryLongest_ = std::max<int64_t>(upperRetryFirst_, longestSeconds);
}

size_t ZRGB28181Base::PendingUpperRetries() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return upperRetries_.size();
}

void ZRGB28181Base::KeepalivePass(SipLine& line) {
  if (registrations_.empty()) return;
  int64_t now = clock_->Now();
  for (RegistrationInfo* r : registrations_) {
    if (!ZRKeepaliveDue(now, r->lastRegistered, r->lastKeepalive, r->config.registerTime,
                        r->config.heartbeat)) {
      continue;
    }
    std::string body =
        "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Keepalive</CmdType>\r\n<SN>" +
        std::to_string(NextSn()) + "</SN>\r\n<DeviceID>" + line.config.id +
        "</DeviceID>\r\n<Status>OK</Status>\r\n</Notify>\r\n";
    SendMessage(line, Uri(r->config.id, r->config.address, r->config.port), LineUri(line), body);
    r->lastKeepalive = now;
  }
}
