// MANSCDP commands of the server: sending queries to devices, matching
// their responses and storing them in the device model, relaying the upper
// platform's queries and controls to devices and their responses back, and
// the server's own answers to the upper platform.
#include <tinyxml.h>

#include <algorithm>
#include <chrono>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181DeviceModel.h"
#include "ZRGB28181Internal.h"
#include "ZRGB28181Manscdp.h"
#include "ZRGB28181RegisterRequest.h"
#include "ZRText.h"

namespace {

// CmdType of the queries of kinds 1 to 4.
const char* const kQueryTypes[] = {"Catalog", "DeviceInfo", "DeviceStatus", "RecordInfo"};

bool IsQueryType(const std::string& cmdType) {
  return cmdType == "Catalog" || cmdType == "DeviceInfo" || cmdType == "DeviceStatus" ||
         cmdType == "RecordInfo";
}

// "sip:user@host:port" with the user of the From URI and the host and port
// of the first Via (5060 when the Via has no port); empty without a Via.
std::string ReplyAddress(osip_message_t* request) {
  osip_via_t* via = nullptr;
  if (!request || osip_message_get_via(request, 0, &via) < 0 || !via || !via_get_host(via)) {
    return {};
  }
  const char* portText = via_get_port(via);
  int port = portText && *portText ? ZRDecimalValue(portText) : 5060;
  return ZRGB28181Base::Uri(ZRRequestFromUser(request), via_get_host(via), port);
}

}  // namespace

// --- sending commands ---------------------------------------------------------

int ZRGB28181Base::SendCommand(const CommandRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ZRGB28181UserAgent* agent = FindUserAgent(request.deviceId);
  if (!agent) return 0;
  SipLine* line = FirstSendLine();
  if (!line) return 0;
  std::string document;
  bool tracked = true;
  int sn = 0;
  switch (request.kind) {
    case 1:
    case 2:
    case 3: {
      sn = NextSn();
      document = ZRManscdpQuery(kQueryTypes[request.kind - 1], sn, request.deviceId);
      break;
    }
    case 4:
      if (request.startTime > request.endTime) return 0;
      sn = NextSn();
      document = ZRManscdpRecordInfoQuery(sn, request.deviceId, request.startTime, request.endTime,
                                          request.filePath, request.address, request.code,
                                          request.recorderId);
      break;
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      // PTZ, record, guard, alarm notification, alarm reset, reboot.
      return SendControlCommand(request);
    default:
      return 0;
  }
  if (tracked) {
    ExpireCommands();
    auto* cmd = new CMD;
    cmd->kind = request.kind;
    cmd->option = request.option;
    cmd->deviceId = request.deviceId;
    cmd->sn = sn;
    cmd->cmdType = kQueryTypes[request.kind - 1];
    cmd->agentId = agent->id;
    cmd->relayed = 0;
    cmd->createdAt = clock_->Now();
    commands_.Add(cmd);
  }
  if (request.kind == 1) agent->pendingCatalogSn = sn;
  if (request.kind == 4) agent->pendingRecordSn = sn;
  return SendMessage(*line, Uri(agent->id, agent->address, agent->port), "", document);
}

void ZRGB28181Base::SetCommandTimeout(int seconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  commandTimeout_ = std::max(1, seconds);
  nextExpiry_ = 0;
}

void ZRGB28181Base::SetListItemLimit(int items) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  listItemLimit_ = std::max(1, items);
}

void ZRGB28181Base::ExpireCommands() {
  int64_t now = clock_->Now();
  if (now < nextExpiry_) return;
  nextExpiry_ = now + 1;
  commands_.Expire(now, commandTimeout_);
}

ZRGB28181Base::CMD* ZRGB28181Base::FindCommand(int sn, const std::string& cmdType,
                                               const ZRGB28181UserAgent* agent) {
  ExpireCommands();
  CMD* cmd = commands_.Match(sn, cmdType, agent ? agent->id : std::string());
  // The pass runs at most once a second; a record due within that second is
  // dropped here, so a late part is refused on time.
  if (cmd && clock_->Now() - cmd->createdAt > commandTimeout_) {
    commands_.Remove(cmd);
    return nullptr;
  }
  return cmd;
}

ZRGB28181Base::Unasked ZRGB28181Base::TakeUnasked(ZRGB28181UserAgent* agent,
                                                  const std::string& deviceId,
                                                  const std::string& cmdType, int sn, CMD** cmd) {
  // Many devices send their information, catalog and status on their own
  // right after registering, numbered by their own counter. Only what a
  // registered device says about itself is taken.
  static const char* const kTypes[] = {"Catalog", "DeviceInfo", "DeviceStatus"};
  int kind = 0;
  for (int i = 0; i < 3; ++i) {
    if (cmdType == kTypes[i]) kind = i + 1;
  }
  if (kind == 0 || !agent || !agent->registered || deviceId != agent->id) {
    return Unasked::kRefused;
  }
  const int64_t now = clock_->Now();
  if (kind == 1) {
    // Our own catalog query is still being answered: that answer is the one
    // stored, and two lists must not interleave.
    if (agent->pendingCatalogSn >= 0 &&
        commands_.Match(agent->pendingCatalogSn, cmdType, agent->id)) {
      return Unasked::kIgnored;
    }
    // A part re-sent after its answer was complete would start the list over
    // with that part alone.
    if (sn == agent->finishedCatalogSn && now - agent->finishedCatalogAt <= commandTimeout_) {
      return Unasked::kIgnored;
    }
  }
  auto* taken = new CMD;
  taken->kind = kind;
  taken->deviceId = deviceId;
  taken->sn = sn;
  taken->cmdType = cmdType;
  taken->agentId = agent->id;
  taken->unasked = 1;
  taken->createdAt = now;
  commands_.Add(taken);
  if (kind == 1) agent->pendingCatalogSn = sn;
  *cmd = taken;
  return Unasked::kTaken;
}

void ZRGB28181Base::IndexAppendedItems(ZRGB28181UserAgent* agent, size_t first) {
  auto found = agentEntries_.find(agent);
  if (found == agentEntries_.end()) return;
  AgentEntry& entry = found->second;
  for (size_t i = first; i < agent->catalog.size(); ++i) {
    const std::string& key = agent->catalog[i]->DeviceID;
    auto at = std::lower_bound(entry.keys.begin(), entry.keys.end(), key);
    if (at != entry.keys.end() && *at == key) continue;  // already indexed
    entry.keys.insert(at, key);
    std::vector<ZRGB28181UserAgent*>& list = agentIndex_[key];
    // Keep each list in the order of the agent list.
    auto place = std::upper_bound(list.begin(), list.end(), entry.order,
                                  [this](uint64_t order, const ZRGB28181UserAgent* a) {
                                    return order < agentEntries_.at(a).order;
                                  });
    list.insert(place, agent);
  }
}

int ZRGB28181Base::CollectDecoders(std::vector<std::string>* list) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!list) return 0;
  ZRCollectDecoders(userAgents_, list);
  return 1;
}

int ZRGB28181Base::Answer(SipLine& line, ZRSipEvent* event, int status) {
  if (event) SendAnswer(line, event->tid, status);
  return status;
}

// --- responses ----------------------------------------------------------------

void ZRGB28181Base::OnResponse(SipLine& line, const std::string& body, const TiXmlElement* root,
                               ZRGB28181UserAgent* agent, const std::string& deviceId,
                               const std::string& cmdType, CMD* cmd) {
  if (cmd->relayed) {
    if (IsQueryType(cmdType)) {
      // Further parts may follow; the record stays until it times out.
      RelayResponse(line, body, cmd);
    } else if (cmdType == "DeviceControl") {
      RelayResponse(line, body, cmd);
      commands_.Remove(cmd);
    }
    return;
  }
  if (!agent) return;  // a response naming the server's own ID
  const int sn = cmd->sn;
  if (cmdType == "Catalog") {
    if (sn == agent->pendingCatalogSn) {
      ZRStoreReport report;
      const bool firstPart = cmd->sumNum == 0;  // the first part replaces the list
      const size_t before = agent->catalog.size();
      int done =
          ZRStoreCatalogPart(root, agent, deviceId, line.config.id, cmd, &report, listItemLimit_);
      if (report.report) {
        if (firstPart) {
          ReindexUserAgent(agent);
        } else {
          IndexAppendedItems(agent, before);
        }
        if (callback_) callback_->OnCatalog(agent, deviceId, body, report.complete, user_);
      }
      if (!done) return;
      agent->finishedCatalogSn = sn;
      agent->finishedCatalogAt = clock_->Now();
    }
    commands_.Remove(cmd);
  } else if (cmdType == "RecordInfo") {
    if (sn == agent->pendingRecordSn) {
      ZRStoreReport report;
      int done = ZRStoreRecordPart(root, agent, cmd, &report, listItemLimit_);
      if (report.report && callback_) {
        callback_->OnRecordInfo(agent, deviceId, body, report.complete, user_);
      }
      if (!done) return;
    }
    commands_.Remove(cmd);
  } else if (cmdType == "DeviceInfo") {
    ZRStoreDeviceInfo(root, agent);
    if (callback_) callback_->OnDeviceInfo(agent, deviceId, body, 1, user_);
    commands_.Remove(cmd);
  } else if (cmdType == "DeviceStatus") {
    ZRStoreDeviceStatus(root, agent);
    ReindexUserAgent(agent);
    if (callback_) callback_->OnDeviceStatus(agent, deviceId, body, 1, user_);
    commands_.Remove(cmd);
  } else if (cmdType == "DeviceControl") {
    if (callback_) callback_->OnDeviceControl(agent, deviceId, body, cmd, user_);
    commands_.Remove(cmd);
  }
}

// --- relay --------------------------------------------------------------------

void ZRGB28181Base::RelayRequest(SipLine& line, ZRSipEvent* event, const std::string& body,
                                 const TiXmlElement* root, ZRGB28181UserAgent* agent,
                                 bool control) {
  osip_message_t* request = event ? event->request : nullptr;
  osip_via_t* via = nullptr;
  if (!request || osip_message_get_via(request, 0, &via) < 0 || !via) return;
  const std::string to = Uri(agent->id, agent->address, agent->port);
  if (control &&
      (!ZRXmlChildText(root, "PTZCmd").empty() || !ZRXmlChildText(root, "TeleBoot").empty())) {
    // Nothing answers these: sent with a fresh SN and not remembered.
    std::string document = ZRRewriteSn(body, NextSn(), nullptr, false);
    if (!document.empty()) SendMessage(line, to, "", document);
    return;
  }
  auto* cmd = new CMD;
  std::string document = ZRRewriteSn(body, NextSn(), cmd, false);
  if (document.empty()) {
    delete cmd;
    return;
  }
  cmd->replyTo = ReplyAddress(request);
  cmd->cmdType = ZRXmlChildText(root, "CmdType");
  cmd->agentId = agent->id;
  cmd->relayed = 1;
  cmd->createdAt = clock_->Now();
  ExpireCommands();
  commands_.Add(cmd);
  SendMessage(line, to, "", document);
}

void ZRGB28181Base::RelayResponse(SipLine& line, const std::string& body, CMD* cmd) {
  std::string document = ZRRewriteSn(body, NextSn(), cmd, true);
  if (!document.empty()) SendMessage(line, cmd->replyTo, "", document);
}

void ZRGB28181Base::SendPacedParts() {
  if (pacedParts_.empty()) return;
  SipLine* line = FirstSendLine();
  if (!line) {
    pacedParts_.clear();
    return;
  }
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  if (nowMs - paceWindowStartMs_ >= kPaceWindowMs) {
    paceWindowStartMs_ = nowMs;
    pacedInWindow_ = 0;
  }
  while (!pacedParts_.empty() && pacedInWindow_ < kPacedParts) {
    const PacedPart& part = pacedParts_.front();
    SendMessage(*line, part.to, "", part.document);
    pacedParts_.pop_front();
    ++pacedInWindow_;
  }
}

// --- who may ask ----------------------------------------------------------------

void ZRGB28181Base::SetUpperPlatform(const ServerConfig& upper) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  upper_ = upper;
}

void ZRGB28181Base::SetMaxRelayedCommands(size_t count) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  maxRelayedCommands_ = count;
}

uint64_t ZRGB28181Base::RefusedStrangerRequests() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return refusedStrangers_;
}

uint64_t ZRGB28181Base::RefusedBusyRelays() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return refusedBusyRelays_;
}

bool ZRGB28181Base::FromUpperPlatform(const osip_message_t* request, const std::string& what) {
  const std::string user = ZRRequestFromUser(const_cast<osip_message_t*>(request));
  // Where the request came from: the stack marks the topmost Via with the
  // datagram's source when it differs from the Via's own host.
  std::string host;
  std::string port;
  osip_via_t* via = nullptr;
  if (request && osip_message_get_via(request, 0, &via) >= 0 && via) {
    osip_generic_param_t* received = nullptr;
    if (osip_via_param_get_byname(via, const_cast<char*>("received"), &received) == 0 &&
        received && received->gvalue) {
      host = received->gvalue;
    } else if (via_get_host(via)) {
      host = via_get_host(via);
    }
    if (via_get_port(via)) port = via_get_port(via);
  }
  bool allowed = !upper_.id.empty() && user == upper_.id;
  if (allowed) {
    // Once registered with it, its address is known: the ID alone is not enough.
    for (const RegistrationInfo* r : registrations_) {
      if (r->registered && r->config.id == upper_.id && r->config.address != host) allowed = false;
    }
  }
  if (allowed) return true;
  ++refusedStrangers_;
  if (callback_) callback_->OnRequestRefused(user + "@" + host + ":" + port, what, 403, user_);
  return false;
}

// --- the server's own answers -------------------------------------------------

void ZRGB28181Base::AnswerOwnQuery(SipLine& line, ZRSipEvent* event, const std::string& cmdType,
                                   const std::string& sn) {
  std::string to = ReplyAddress(event ? event->request : nullptr);
  if (to.empty()) return;
  const std::string& id = line.config.id;
  if (cmdType == "Catalog") {
    std::vector<std::string> parts = ZRSelfCatalogAnswer(userAgents_, sn, id);
    if (pacedParts_.size() + parts.size() > kMaxPacedParts) return;
    for (std::string& document : parts) pacedParts_.push_back({to, std::move(document)});
    SendPacedParts();
  } else if (cmdType == "DeviceInfo") {
    SendMessage(line, to, "", ZRSelfDeviceInfoAnswer(sn, id));
  } else if (cmdType == "DeviceStatus") {
    SendMessage(line, to, "", ZRSelfDeviceStatusAnswer(sn, id, DateText()));
  } else if (cmdType == "RecordInfo") {
    SendMessage(line, to, "", ZRSelfRecordInfoAnswer(sn, id));
  }
}
