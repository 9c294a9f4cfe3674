// Pure rules of registration: where a new agent is reached, and when a
// keepalive to the upper platform is due.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of a SIP URI (Contact, From) or Via that the rules read; a part
// that is missing is empty.
struct ZRUriParts {
  std::string user;
  std::string host;
  std::string port;
};

struct ZRAgentAddress {
  std::string id;
  std::string address;
  int port = 0;
};

// A port text that names a port: decimal digits only, 1 to 65535. 0 otherwise.
int ZRPortValue(std::string_view text);

// Address of a new agent, first rule that applies:
//  1. the Contact has a user, a host and a port: that user, host and port;
//  2. the Via has a host and a port: the From user, the Via host and port;
//  3. the From has a user and a host: that user and host, its port or 5060.
// nullopt when none applies. Only ports that name a port count as present;
// a From port that is present but names no port makes rule 3 fail.
std::optional<ZRAgentAddress> ZRFindAgentAddress(const ZRUriParts* contact, const ZRUriParts* via,
                                                 const ZRUriParts* from);

// Where the datagram of a request came from, by the Via parameters the
// stack adds on receipt: "received" when the source host differs from the
// Via's sent-by host (RFC 3261 18.2.1), and the value of an "rport" the
// sender asked for (RFC 3581 4). The source is the received host (else the
// Via host) and the rport port (else the Via port, 5060 when it has none).
// nullopt when the parameters show no translation on the way (the source is
// what the Via says), or when the source has no host or no valid port.
std::optional<ZRAgentAddress> ZRTranslatedSource(const ZRUriParts& via, const std::string& received,
                                                 const std::string& rport);

// The expiry a REGISTER asks for (RFC 3261 10.2.1.1): the Expires header
// when present, otherwise the "expires" parameter of the Contact, otherwise
// 0. Texts that are not decimal digits count as 0.
int ZRRegisterExpiry(const char* expiresHeader, const char* contactExpires);

// The keepalive check for one registration with the upper platform: none
// while the last successful REGISTER is more than 90 % of registerTime old,
// none until more than heartbeat seconds have passed since the last one.
bool ZRKeepaliveDue(int64_t now, int64_t lastRegistered, int64_t lastKeepalive, int registerTime,
                    int heartbeat);
