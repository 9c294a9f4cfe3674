// Device control and alarms: the control requests of the console (PTZ,
// recording, guard, alarm notification, alarm reset, reboot) and the alarm
// Notify of a device, answered, reported and forwarded to the upper platform.
#include "ZRGB28181Control.h"

#include <tinyxml.h>

#include <new>
#include <string>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Internal.h"
#include "ZRGB28181Manscdp.h"
#include "ZRGB28181RegisterRequest.h"
#include "ZRGB28181RegisterRules.h"

namespace {

// "sip:user@host:port" from the From user and the first Via of a request;
// empty when it has no Via. A Via without a port means 5060.
std::string ReplyAddress(osip_message_t* request) {
  osip_via_t* via = nullptr;
  if (!request || osip_message_get_via(request, 0, &via) < 0 || !via || !via->host) return {};
  int port = via->port ? ZRPortValue(via->port) : 5060;
  if (port == 0) port = 5060;
  return ZRGB28181Base::Uri(ZRRequestFromUser(request), via->host, port);
}

}  // namespace

int ZRGB28181Base::SendControlCommand(const CommandRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (request.kind < 5 || request.kind > 10) return 0;
  ZRGB28181UserAgent* agent = FindUserAgent(request.deviceId);
  if (!agent) return 0;
  SipLine* line = FirstSendLine();
  if (!line) return 0;
  const int sn = NextSn();
  std::string document;
  switch (request.kind) {
    case 5:
      document = ZRManscdpPtzControl(sn, request.deviceId,
                                     ZRPtzCommand(request.option, request.code, request.speed));
      break;
    case 8:
      document = ZRManscdpAlarmNotify(sn, request.deviceId, request.code, request.alarmTime,
                                      request.alarmMethod);
      break;
    default:
      document = ZRManscdpControl(sn, request.deviceId,
                                  ZRControlFragment(request.kind, request.option, request.code));
      break;
  }
  // PTZ commands are not answered; every other control waits for its
  // DeviceControl response (or, for an alarm, its Alarm response).
  if (request.kind != 5) {
    auto* command = new (std::nothrow) CMD;
    if (!command) return 0;
    command->kind = request.kind;
    command->option = request.option;
    command->deviceId = request.deviceId;
    command->sn = sn;
    command->cmdType = request.kind == 8 ? "Alarm" : "DeviceControl";
    command->agentId = agent->id;
    command->createdAt = clock_->Now();
    commands_.Add(command);
  }
  return SendMessage(*line, Uri(agent->id, agent->address, agent->port), std::string(), document);
}

void ZRGB28181Base::OnAlarmNotify(SipLine& line, ZRSipEvent* event, ZRGB28181UserAgent* agent,
                                  const std::string& deviceId, const std::string& body,
                                  const TiXmlElement* root) {
  const std::string alarmDeviceId = ZRXmlChildText(root, "DeviceID");
  if (callback_) callback_->OnAlarm(agent, deviceId, body, alarmDeviceId, user_);

  // The reply carries our own SN, not the Notify's.
  const int replySn = NextSn();
  const std::string replyTo = ReplyAddress(event ? event->request : nullptr);
  if (!replyTo.empty()) {
    SendMessage(line, replyTo, LineUri(line), ZRManscdpAlarmReply(replySn, deviceId));
  }

  // Every registration upstream gets the alarm, registered or not; each
  // forward takes two numbers of the counter and carries the second.
  for (const RegistrationInfo* registration : registrations_) {
    NextSn();
    const int sn = NextSn();
    const std::string forward = ZRRewriteSn(body, sn, nullptr, false);
    if (forward.empty()) continue;  // nothing to number: not sent
    auto* command = new (std::nothrow) CMD;
    if (!command) continue;
    command->kind = 8;
    command->option = 0;
    command->deviceId = line.config.id;
    command->sn = sn;
    command->cmdType = "Alarm";  // from the upper platform: any device ID
    command->createdAt = clock_->Now();
    commands_.Add(command);
    SendMessage(
        line, Uri(registration->config.id, registration->config.address, registration->config.port),
        LineUri(line), forward);
  }
}
