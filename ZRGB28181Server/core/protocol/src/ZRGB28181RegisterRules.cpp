/*
 * Holds the registration rules that work on plain strings: reading a port, choosing where a user
 * agent can be reached, spotting a source address that differs from the Via, choosing an expiry,
 * and deciding whether a keepalive is due. ZRPortValue is the shared check. Any port text it
 * rejects reads as 0, and the other functions treat 0 as no usable port. None of the functions
 * keeps state.
 */
#include "ZRGB28181RegisterRules.h"

#include "ZRText.h"

// Accepts one to five decimal digits with a value of at most 65535. "8080" gives 8080, while "",
// "80a", "65536" and "123456" give 0.
int ZRPortValue(std::string_view text) {
  if (text.empty() || text.size() > 5) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v <= 65535 ? v : 0;
}

std::optional<ZRAgentAddress> ZRFindAgentAddress(const ZRUriParts* contact, const ZRUriParts* via,
                                                 const ZRUriParts* from) {
  // Contact wins when it has a user, a host and a valid port. A Contact with no port falls through
  // rather than defaulting to 5060.
  if (contact && !contact->user.empty() && !contact->host.empty()) {
    if (int port = ZRPortValue(contact->port))
      return ZRAgentAddress{contact->user, contact->host, port};
  }
  std::string fromUser = from ? from->user : std::string();
  // Next comes the Via sent-by address, named with the From user, which may be empty.
  if (via && !via->host.empty()) {
    if (int port = ZRPortValue(via->port)) return ZRAgentAddress{fromUser, via->host, port};
  }
  if (from && !from->user.empty() && !from->host.empty()) {
    // Only the From URI falls back to 5060 when it has no port; a bad port there ends in nullopt.
    if (from->port.empty()) return ZRAgentAddress{from->user, from->host, 5060};
    if (int port = ZRPortValue(from->port)) return ZRAgentAddress{from->user, from->host, port};
  }
  return std::nullopt;
}

std::optional<ZRAgentAddress> ZRTranslatedSource(const ZRUriParts& via, const std::string& received,
                                                 const std::string& rport) {
  // A Via with no port means 5060, so rport=5060 against it is not a change. A bad Via port gives
  // 0.
  const int viaPort = via.port.empty() ? 5060 : ZRPortValue(via.port);
  const int sourcePort = ZRPortValue(rport);
  const bool otherHost = !received.empty() && received != via.host;
  const bool otherPort = sourcePort != 0 && sourcePort != viaPort;
  if (!otherHost && !otherPort) return std::nullopt;
  ZRAgentAddress source;
  source.address = received.empty() ? via.host : received;
  source.port = sourcePort != 0 ? sourcePort : viaPort;
  // Reached when rport differs but the Via host is empty, or when only the host differs and the
  // Via port is invalid.
  if (source.address.empty() || source.port == 0) return std::nullopt;
  return source;
}

int ZRRegisterExpiry(const char* expiresHeader, const char* contactExpires) {
  // The Expires header wins over the Contact parameter even when it reads 0. With neither present,
  // the expiry is 0.
  if (expiresHeader) return ZRDecimalValue(expiresHeader);
  return contactExpires ? ZRDecimalValue(contactExpires) : 0;
}

bool ZRKeepaliveDue(int64_t now, int64_t lastRegistered, int64_t lastKeepalive, int registerTime,
                    int heartbeat) {
  // Keepalives stop once 90% of the registration period has passed. With registerTime 3600 the
  // limit is 3240.
  int64_t limit = static_cast<int64_t>(registerTime) * 9 / 10;
  if (now - lastRegistered > limit) return false;
  // Otherwise a keepalive is due only when strictly more than heartbeat has passed since the last
  // one. With heartbeat 60, a gap of 60 is not yet due, but 61 is.
  if (now - lastKeepalive <= heartbeat) return false;
  return true;
}
