// What the core reports, from its event thread with the server lock held.
// Every operation ends with the user value given to ZRGB28181Base::Create.
// Strings belong to the caller for the call only; agent pointers stay valid
// until the agent is removed.
#pragma once

#include <string>

#include "ZRGB28181Base.h"

class ZRGB28181Callback {
 public:
  // A REGISTER of this server to the upper platform succeeded or failed;
  // registration is null for an unregistration whose record is gone.
  virtual void OnServerRegister(ZRGB28181Base::RegistrationInfo* registration, int unregister,
                                int success, void* user) = 0;
  // A device registered for the first time (unregister 0) or unregistered (1).
  virtual void OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent* agent2, int unregister,
                          void* user) = 0;
  // A registered device went offline (online 0: its registration expired or
  // three keepalive periods passed without one) or came back (1).
  // Receivers that do not care need not override it.
  virtual void OnOnline(ZRGB28181UserAgent* agent, int online, void* user) {
    (void)agent;
    (void)online;
    (void)user;
  }
  virtual void OnKeepalive(ZRGB28181UserAgent* agent, const std::string& deviceId,
                           const std::string& body, const std::string& status, void* user) = 0;
  virtual void OnAlarm(ZRGB28181UserAgent* agent, const std::string& deviceId,
                       const std::string& body, const std::string& alarmDeviceId, void* user) = 0;
  virtual void OnCatalog(ZRGB28181UserAgent* agent, const std::string& deviceId,
                         const std::string& body, int complete, void* user) = 0;
  virtual void OnDeviceInfo(ZRGB28181UserAgent* agent, const std::string& deviceId,
                            const std::string& body, int complete, void* user) = 0;
  virtual void OnDeviceStatus(ZRGB28181UserAgent* agent, const std::string& deviceId,
                              const std::string& body, int complete, void* user) = 0;
  virtual void OnRecordInfo(ZRGB28181UserAgent* agent, const std::string& deviceId,
                            const std::string& body, int complete, void* user) = 0;
  virtual void OnDeviceControl(ZRGB28181UserAgent* agent, const std::string& deviceId,
                               const std::string& body, ZRGB28181Base::CMD* command,
                               void* user) = 0;
  virtual void OnMediaNotify(ZRGB28181Base::SessionInfo* session, void* user) = 0;
  // An INVITE of ours was refused (status 400-699) or got no answer at all
  // (status 0); the session is removed after this call returns. Relayed
  // sessions are not reported here: the refusal goes back to the upper
  // platform. Receivers that do not care need not override it.
  virtual void OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void* user) {
    (void)session;
    (void)status;
    (void)user;
  }
  // A request was refused: `status` 403 for a query, control or INVITE that
  // did not come from the upper platform, 503 for a relayed one past the
  // limit of relayed records. `from` is "user@host:port" of the request's
  // From user and source, `what` its kind ("Query Catalog", "Control",
  // "INVITE"). Receivers that do not care need not override it.
  virtual void OnRequestRefused(const std::string& from, const std::string& what, int status,
                                void* user) {
    (void)from;
    (void)what;
    (void)status;
    (void)user;
  }
  // The SIP stack gave up one call of a session without a BYE from its peer
  // (the upper platform never acknowledged the answer to its INVITE, ...):
  // the server has hung up the other leg and removes the session after this
  // call returns. Receivers that do not care need not override it.
  virtual void OnSessionReleased(ZRGB28181Base::SessionInfo* session, void* user) {
    (void)session;
    (void)user;
  }

 protected:
  ~ZRGB28181Callback() = default;
};
