// Requests outside a dialog and the MANSCDP documents they carry.
#include <tinyxml.h>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Internal.h"
#include "ZRGB28181Manscdp.h"
#include "ZRText.h"

void ZRGB28181Base::OnMessageNew(SipLine& line, ZRSipEvent* event) {
  osip_message_t* request = event->request;
  if (!request || request->status_code != 0 || !request->sip_method) return;
  std::string method = request->sip_method;
  if (method == "MESSAGE") {
    osip_content_type_t* type = osip_message_get_content_type(request);
    if (!type || !type->subtype || std::string(type->subtype) != "MANSCDP+xml") return;
    osip_body_t* body = nullptr;
    if (osip_message_get_body(request, 0, &body) < 0 || !body || !body->body || body->length == 0) {
      return;
    }
    OnManscdp(line, event, std::string(body->body, body->length));
  } else if (method == "REGISTER") {
    OnRegisterRequest(line, event);
  }
}

int ZRGB28181Base::OnManscdp(SipLine& line, ZRSipEvent* event, const std::string& body) {
  // Documents come from any peer: size and nesting are checked before the
  // parser sees them; a document that is too big or too deep gets 400 like
  // one that is not XML.
  ZRManscdpDocument document;
  if (document.Parse(body) != ZRManscdpDocument::Status::kOk) return Answer(line, event, 400);
  const TiXmlElement* root = document.Root();
  std::string deviceId = ZRXmlChildText(root, "DeviceID");
  if (deviceId.empty()) return Answer(line, event, 400);
  ZRGB28181UserAgent* agent = nullptr;
  if (deviceId != line.config.id) {
    agent = FindUserAgent(deviceId);
    if (!agent) return Answer(line, event, 403);
  }
  const std::string rootName = root->Value() ? root->Value() : "";
  const std::string cmdType = ZRXmlChildText(root, "CmdType");
  const std::string snText = ZRXmlChildText(root, "SN");
  if (rootName == "Control" || rootName == "Query") {
    const bool control = rootName == "Control";
    if (control && !agent) return Answer(line, event, 400);
    if (!FromUpperPlatform(event ? event->request : nullptr, rootName + " " + cmdType)) {
      return Answer(line, event, 403);
    }
    // Each relayed query or control (but PTZ and reboot, which nothing
    // answers) holds a record until answered or timed out: bounded, so that
    // not even the upper platform can grow memory without limit.
    const bool untracked = control && (!ZRXmlChildText(root, "PTZCmd").empty() ||
                                       !ZRXmlChildText(root, "TeleBoot").empty());
    if (agent && !untracked) ExpireCommands();
    if (agent && !untracked && commands_.RelayedSize() >= maxRelayedCommands_) {
      ++refusedBusyRelays_;
      if (callback_) {
        callback_->OnRequestRefused(upper_.id, rootName + " " + cmdType, 503, user_);
      }
      return Answer(line, event, 503);
    }
  }
  if (rootName == "Control") {
    Answer(line, event, 200);
    RelayRequest(line, event, body, root, agent, true);
    return 200;
  }
  if (rootName == "Query") {
    Answer(line, event, 200);
    if (!agent) {
      AnswerOwnQuery(line, event, cmdType, snText);
    } else {
      RelayRequest(line, event, body, root, agent, false);
    }
    return 200;
  }
  if (rootName == "Notify") {
    if (!agent) return Answer(line, event, 400);
    Answer(line, event, 200);
    if (cmdType == "Keepalive") OnKeepaliveNotify(event, agent, deviceId, body, root);
    if (cmdType == "Alarm") OnAlarmNotify(line, event, agent, deviceId, body, root);
    return 200;
  }
  if (rootName == "Response") {
    const int sn = ZRDecimalValue(snText);
    CMD* cmd = FindCommand(sn, cmdType, agent);
    if (!cmd) {
      switch (TakeUnasked(agent, deviceId, cmdType, sn, &cmd)) {
        case Unasked::kRefused:
          return Answer(line, event, 400);
        case Unasked::kIgnored:
          return Answer(line, event, 200);
        case Unasked::kTaken:
          break;
      }
    }
    Answer(line, event, 200);
    OnResponse(line, body, root, agent, deviceId, cmdType, cmd);
    return 200;
  }
  return 0;
}

void ZRGB28181Base::OnKeepaliveNotify(ZRSipEvent* event, ZRGB28181UserAgent* agent,
                                      const std::string& deviceId, const std::string& body,
                                      const TiXmlElement* root) {
  if (event) FollowSource(agent, event->request);
  std::string status = ZRXmlChildText(root, "Status");
  if (callback_) callback_->OnKeepalive(agent, deviceId, body, status, user_);
  if (status != "OK") return;
  const int64_t now = clock_->Now();
  agent->lastAlive = now;
  // Back from missed keepalives; an expired registration needs a REGISTER.
  if (now <= agent->expiresAt) SetOnline(agent, 1);
}
