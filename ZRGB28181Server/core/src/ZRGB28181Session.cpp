// Media sessions: INVITE dialogs with devices and the upper platform.
//
// An own session has one leg (server - camera); a decoder session and a
// relayed session have two (server - camera as the device leg, server -
// decoder or upper platform as the peer leg), and the server hands each
// side's SDP to the other. Answers to our INVITEs are matched by Call-ID,
// requests inside a dialog by the call id of either leg.
#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Internal.h"
#include "ZRGB28181Manscdp.h"

namespace {

// The first body of a message as text; empty when it has none.
std::string BodyText(const osip_message_t* message) {
  if (!message) return std::string();
  osip_body_t* body = nullptr;
  if (osip_message_get_body(message, 0, &body) < 0 || !body || !body->body) return std::string();
  return std::string(body->body, body->length);
}

// "type/subtype" of a message's content type; empty when it has none.
std::string ContentTypeText(const osip_message_t* message) {
  osip_content_type_t* type = osip_message_get_content_type(message);
  if (!type || !type->type) return std::string();
  std::string text = type->type;
  if (type->subtype) text.append(1, '/').append(type->subtype);
  return text;
}

void ClearLeg(ZRSessionLeg& leg) {
  leg.deviceCid = leg.deviceDid = leg.deviceTid = -1;
  leg.peerCid = leg.peerDid = leg.peerTid = -1;
}

}  // namespace

// --- console operations ------------------------------------------------------

ZRGB28181Base::SessionInfo* ZRGB28181Base::OpenSession(const SessionRequest& request) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  SipLine* line = FirstSendLine();
  if (!line) return nullptr;
  auto* session = new (std::nothrow) SessionInfo;
  if (!session) return nullptr;
  session->request = request;
  if (request.type == 1 || request.type == 2) {
    ZRGB28181UserAgent* agent = FindUserAgent(request.channelId);
    const std::string& point = request.timePoint.empty() ? request.altTimePoint : request.timePoint;
    const ZRGB28181RecordInfo* found = nullptr;
    if (agent && !point.empty()) {
      for (const ZRGB28181RecordInfo* r : agent->records) {
        if (r->StartTime <= point && point <= r->EndTime) {
          found = r;
          break;
        }
      }
    }
    if (!found) {
      delete session;
      return nullptr;
    }
    session->record = *found;
  } else {
    session->record.start = 0;
    session->record.end = 0;
  }
  if (!StartInvite(*line, session)) {
    delete session;
    return nullptr;
  }
  sessions_.push_back(session);
  return session;
}

int ZRGB28181Base::ControlSession(SessionInfo* session, const SessionControl& control) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!HasSession(session)) return 0;
  const int cseq = NextSn();
  const std::string body = ZRMansrtspBody(control.action, cseq, control.position);
  if (body.empty()) return 0;
  SipLine* line = FirstSendLine();
  if (!line) return 0;
  const ZRSessionLeg& leg = session->legs[line->index];
  if (leg.deviceDid < 0) return 0;  // not established yet: no dialog to send in
  const std::string date = DateText();
  StackLock stackLock(line->stack);
  osip_message_t* info = nullptr;
  if (line->stack->call_build_request(leg.deviceDid, "INFO", &info) != 0 || !info) return 0;
  if (info->req_uri && !info->req_uri->username && !session->request.channelId.empty()) {
    osip_uri_set_username(info->req_uri, osip_strdup(session->request.channelId.c_str()));
  }
  osip_message_set_body(info, body.data(), body.size());
  osip_message_set_content_type(info, "application/RTSP");
  osip_message_set_header(info, "Date", date.c_str());
  return line->stack->call_send_request(leg.deviceDid, info) > 0 ? 1 : 0;
}

void ZRGB28181Base::CloseSession(SessionInfo* session) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!HasSession(session)) return;
  SipLine* line = FirstSendLine();
  if (line) {
    const ZRSessionLeg& leg = session->legs[line->index];
    StackLock stackLock(line->stack);
    if (leg.deviceCid > 0 || leg.deviceDid > 0) {
      line->stack->call_terminate(leg.deviceCid, leg.deviceDid);
    }
    // An INVITE still waiting for its answer is cancelled, so the device
    // does not start a stream nobody receives.
    if (session->pendingCid > 0 && session->pendingCid != leg.deviceCid) {
      line->stack->call_terminate(session->pendingCid, 0);
    }
    if (leg.peerDid != -1) line->stack->call_terminate(leg.peerCid, leg.peerDid);
  }
  RemoveSession(session);
}

bool ZRGB28181Base::HasSession(const SessionInfo* session) const {
  return session && std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end();
}

// --- INVITEs of ours ---------------------------------------------------------

int ZRGB28181Base::StartInvite(SipLine& line, SessionInfo* session) {
  const SessionRequest& request = session->request;
  if (request.channelId.empty()) return 0;
  ZRGB28181UserAgent* agent = FindUserAgent(request.channelId);
  if (!agent) return 0;
  if (!request.decoderId.empty()) {
    // The decoder is asked first, without an offer; its answer becomes the
    // offer to the camera.
    ZRGB28181UserAgent* decoder = FindUserAgent(request.decoderId);
    if (!decoder) return 0;
    return SendInvite(line, session, decoder, request.decoderId, std::string());
  }
  if (request.receiverAddress.empty() || request.receiverPort == 0) return 0;
  std::string sdp;
  if (request.type == 0) {
    sdp = ZRSdpOfferPlay(line.config.id, line.config.address, request.receiverAddress,
                         request.receiverPort, request.ssrc);
  } else {
    session->request.ssrc = kPlaybackSsrc;
    sdp = ZRSdpOfferPlayback(line.config.id, line.config.address, request.type, request.channelId,
                             request.receiverAddress, session->record.start, session->record.end,
                             request.receiverPort);
  }
  return SendInvite(line, session, agent, request.channelId, sdp);
}

int ZRGB28181Base::SendInvite(SipLine& line, SessionInfo* session, const ZRGB28181UserAgent* target,
                              const std::string& targetId, const std::string& sdp) {
  if (!line.running) return 0;
  const std::string to = Uri(targetId, target->address, target->port);
  const std::string from = LineUri(line);
  const std::string date = DateText();
  const std::string serial =
      ZRSubjectSenderSerial(session->request.type, target->id, std::rand() % 32768);
  const std::string subject =
      ZRSessionSubject(target->id, serial, line.config.id, session->request.ssrc);
  StackLock stackLock(line.stack);
  osip_message_t* invite = nullptr;
  if (line.stack->call_build_initial_invite(&invite, to.c_str(), from.c_str(), nullptr, nullptr) !=
          0 ||
      !invite) {
    return 0;
  }
  if (!sdp.empty()) osip_message_set_body(invite, sdp.data(), sdp.size());
  osip_message_set_content_type(invite, "application/sdp");
  osip_message_set_header(invite, "Date", date.c_str());
  osip_message_set_header(invite, "Subject", subject.c_str());
  const std::string callId = ZRSipStack::call_id_number(invite);
  const int cid = line.stack->call_send_initial_invite(invite);
  if (cid <= 0) return 0;
  session->legs[line.index].callId = callId;
  session->pendingCid = cid;
  session->invitedAt = clock_->MonotonicSeconds();
  return 1;
}

void ZRGB28181Base::OnCallAnswered(SipLine& line, ZRSipEvent* event) {
  SessionInfo* session = FindSessionByCallId(ZRSipStack::call_id_number(event->request));
  if (!session) return;
  const std::string body = BodyText(event->response);
  if (body.empty()) return;
  ZRSessionLeg& leg = session->legs[line.index];
  if (session->pendingCid == event->cid) session->pendingCid = -1;
  if (!session->request.decoderId.empty()) {
    if (leg.peerDid == -1) {
      // The decoder's answer: offer its SDP to the camera.
      leg.peerCid = event->cid;
      leg.peerDid = event->did;
      leg.peerTid = event->tid;
      ZRGB28181UserAgent* agent = FindUserAgent(session->request.channelId);
      if (!agent) return;
      SendInvite(line, session, agent, session->request.channelId, body);
    } else {
      // The camera's answer completes both legs: the decoder gets the
      // camera's SDP in its ACK.
      leg.deviceCid = event->cid;
      leg.deviceDid = event->did;
      leg.deviceTid = event->tid;
      SendAck(line, leg.peerDid, body);
      SendAck(line, event->did);
    }
    return;
  }
  if (session->relayed) {
    leg.deviceCid = event->cid;
    leg.deviceDid = event->did;
    leg.deviceTid = event->tid;
    SendCallAnswer(line, leg.peerTid, 200, body);
    SendAck(line, event->did);
    return;
  }
  if (leg.deviceDid != -1) return;  // a repeated answer
  leg.deviceCid = event->cid;
  leg.deviceDid = event->did;
  leg.deviceTid = event->tid;
  SendAck(line, event->did);
}

void ZRGB28181Base::OnCallFailure(SipLine& line, ZRSipEvent* event) {
  const int status = event->response ? event->response->status_code : 0;
  // A challenge the stack answered with credentials, or a redirection it
  // followed, keeps the INVITE going (same Call-ID). One it could not
  // follow (no credentials, no Contact, too many tries) ends it.
  if (stackRetried_) return;
  SessionInfo* session = FindSessionByCallId(ZRSipStack::call_id_number(event->request));
  if (!session) return;
  if (session->pendingCid == event->cid) session->pendingCid = -1;
  FailSession(line, session, status);
}

void ZRGB28181Base::FailSession(SipLine& line, SessionInfo* session, int status) {
  ZRSessionLeg& leg = session->legs[line.index];
  if (session->relayed) {
    // The upper platform learns the device's refusal; a device that did not
    // answer at all is a time-out to it.
    if (leg.peerTid != -1) SendCallAnswer(line, leg.peerTid, status ? status : 408);
  } else {
    // A decoder already answered when the camera refused: hang it up.
    if (leg.peerDid != -1) {
      StackLock stackLock(line.stack);
      line.stack->call_terminate(leg.peerCid, leg.peerDid);
    }
    if (callback_) callback_->OnSessionFailed(session, status, user_);
  }
  RemoveSession(session);
}

void ZRGB28181Base::SetInviteTimeout(int seconds) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  inviteTimeout_ = seconds;
  nextInviteCheck_ = 0;
}

void ZRGB28181Base::ExpireInvites(SipLine& line) {
  const int64_t now = clock_->MonotonicSeconds();
  if (now < nextInviteCheck_) return;
  nextInviteCheck_ = now + 1;
  // The INVITE transaction gives up on a device that answers nothing, but
  // waits for ever once a provisional answer came.
  std::vector<SessionInfo*> late;
  for (SessionInfo* s : sessions_) {
    if (s->pendingCid > 0 && now - s->invitedAt >= inviteTimeout_) late.push_back(s);
  }
  for (SessionInfo* s : late) {
    if (!HasSession(s)) continue;  // a report before closed it
    {
      StackLock stackLock(line.stack);
      line.stack->call_terminate(s->pendingCid, 0);
    }
    s->pendingCid = -1;
    FailSession(line, s, 0);
  }
}

// --- requests of the upper platform and inside dialogs -------------------------

void ZRGB28181Base::OnCallInvite(SipLine& line, ZRSipEvent* event) {
  osip_message_t* request = event->request;
  const char* user = request && request->req_uri && request->req_uri->username
                         ? request->req_uri->username
                         : nullptr;
  if (!user || !*user) {
    SendCallAnswer(line, event->tid, 400);
    return;
  }
  const std::string id = user;
  if (!FromUpperPlatform(request, "INVITE")) {
    SendCallAnswer(line, event->tid, 403);
    return;
  }
  ZRGB28181UserAgent* agent = FindUserAgent(id);
  if (!agent) {
    SendCallAnswer(line, event->tid, 404);
    return;
  }
  const std::string body = BodyText(request);
  if (body.empty()) {
    SendCallAnswer(line, event->tid, 400);
    return;
  }
  auto* session = new (std::nothrow) SessionInfo;
  if (!session) {
    SendCallAnswer(line, event->tid, 500);
    return;
  }
  session->relayed = 1;
  ZRSessionLeg& leg = session->legs[line.index];
  leg.peerCid = event->cid;
  leg.peerDid = event->did;
  leg.peerTid = event->tid;
  sessions_.push_back(session);
  if (!SendInvite(line, session, agent, id, body)) {
    // The device cannot be asked: do not leave the upper platform waiting.
    SendCallAnswer(line, event->tid, 500);
    RemoveSession(session);
  }
}

void ZRGB28181Base::OnCallCancelled(SipLine& line, ZRSipEvent* event) {
  SessionInfo* session = FindSessionByCid(event->cid);
  if (!session || !session->relayed) return;
  // The stack answered the CANCEL and the INVITE; the forwarded INVITE is
  // withdrawn too (or hung up when the device already answered).
  const ZRSessionLeg& leg = session->legs[line.index];
  {
    StackLock stackLock(line.stack);
    if (leg.deviceCid > 0) {
      line.stack->call_terminate(leg.deviceCid, leg.deviceDid);
    } else if (session->pendingCid > 0) {
      line.stack->call_terminate(session->pendingCid, 0);
    }
  }
  RemoveSession(session);
}

void ZRGB28181Base::OnCallReleased(SipLine& line, ZRSipEvent* event) {
  // Calls of sessions closed the usual way are released long after the
  // session went: only a session still holding the call is concerned.
  SessionInfo* session = FindSessionByCid(event->cid);
  if (!session) return;
  const ZRSessionLeg& leg = session->legs[line.index];
  const bool peerGone = event->cid == leg.peerCid;
  {
    StackLock stackLock(line.stack);
    if (peerGone && leg.deviceCid > 0) {
      line.stack->call_terminate(leg.deviceCid, leg.deviceDid);  // the camera stops streaming
    } else if (peerGone && session->pendingCid > 0) {
      line.stack->call_terminate(session->pendingCid, 0);
    } else if (!peerGone && leg.peerCid > 0) {
      line.stack->call_terminate(leg.peerCid, leg.peerDid);
    }
  }
  if (callback_) callback_->OnSessionReleased(session, user_);
  RemoveSession(session);
}

void ZRGB28181Base::SetSipGiveUpTime(int ms) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (SipLine& line : lines_) {
    if (line.stack) line.stack->set_give_up_ms(ms);
  }
}

void ZRGB28181Base::OnCallAck(SipLine& line, ZRSipEvent* event) {
  (void)line;
  SessionInfo* session = FindSessionByCid(event->cid);
  if (!session) return;
  const std::string body = BodyText(event->response);
  if (body.empty()) return;
  ZRSdpEndpoint endpoint;
  if (ZRParseSdpEndpoint(body, &endpoint)) {
    session->answerAddress = endpoint.address;
    session->answerPort = endpoint.port;
  }
}

void ZRGB28181Base::OnCallMessageNew(SipLine& line, ZRSipEvent* event) {
  SessionInfo* session = FindSessionByCid(event->cid);
  if (!session) return;
  SendCallAnswer(line, event->tid, 200);
  osip_message_t* request = event->request;
  if (!request || !request->sip_method) return;
  const std::string method = request->sip_method;
  const std::string body = BodyText(request);
  const ZRSessionLeg& leg = session->legs[line.index];
  if (event->cid == leg.peerCid) {
    // From the upper platform or the decoder: on to the camera.
    if (leg.deviceDid < 0) return;
    const std::string date = DateText();
    const std::string type = ContentTypeText(request);
    StackLock stackLock(line.stack);
    osip_message_t* forward = nullptr;
    if (line.stack->call_build_request(leg.deviceDid, method.c_str(), &forward) != 0 || !forward) {
      return;
    }
    if (!body.empty()) osip_message_set_body(forward, body.data(), body.size());
    if (!type.empty()) osip_message_set_content_type(forward, type.c_str());
    osip_message_set_header(forward, "Date", date.c_str());
    line.stack->call_send_request(leg.deviceDid, forward);
    return;
  }
  if (method != "MESSAGE" || body.empty()) return;
  if (session->relayed) {
    if (leg.peerDid < 0) return;
    const std::string date = DateText();
    StackLock stackLock(line.stack);
    osip_message_t* forward = nullptr;
    if (line.stack->call_build_request(leg.peerDid, method.c_str(), &forward) != 0 || !forward) {
      return;
    }
    osip_message_set_body(forward, body.data(), body.size());
    osip_message_set_content_type(forward, "application/MANSCDP+xml");
    osip_message_set_header(forward, "Date", date.c_str());
    line.stack->call_send_request(leg.peerDid, forward);
    return;
  }
  if (ZRManscdpRootName(body) == "Notify" && callback_) callback_->OnMediaNotify(session, user_);
}

void ZRGB28181Base::OnCallClosed(SipLine& line, ZRSipEvent* event) {
  SessionInfo* session = FindSessionByCid(event->cid);
  if (!session) return;
  // The stack has answered the BYE already; this answer then fails harmlessly.
  SendCallAnswer(line, event->tid, 200);
  ZRSessionLeg& leg = session->legs[line.index];
  const bool fromPeer = event->cid == leg.peerCid;
  const int otherCid = fromPeer ? leg.deviceCid : leg.peerCid;
  const int otherDid = fromPeer ? leg.deviceDid : leg.peerDid;
  ClearLeg(leg);
  {
    StackLock stackLock(line.stack);
    if (otherCid != -1 && otherDid != -1) {
      line.stack->call_terminate(otherCid, otherDid);
    } else if (fromPeer && session->pendingCid > 0) {
      // The peer left before the camera answered: withdraw that INVITE.
      line.stack->call_terminate(session->pendingCid, 0);
    }
  }
  RemoveSession(session);
}

// --- the session list ----------------------------------------------------------

ZRGB28181Base::SessionInfo* ZRGB28181Base::FindSessionByCallId(const std::string& callId) {
  if (callId.empty()) return nullptr;
  for (SessionInfo* s : sessions_) {
    for (const ZRSessionLeg& leg : s->legs) {
      if (leg.callId == callId) return s;
    }
  }
  return nullptr;
}

ZRGB28181Base::SessionInfo* ZRGB28181Base::FindSessionByCid(int cid) {
  if (cid <= 0) return nullptr;
  for (SessionInfo* s : sessions_) {
    for (const ZRSessionLeg& leg : s->legs) {
      if (leg.deviceCid == cid || leg.peerCid == cid) return s;
    }
  }
  return nullptr;
}

void ZRGB28181Base::RemoveSession(SessionInfo* session) {
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  delete session;
}
