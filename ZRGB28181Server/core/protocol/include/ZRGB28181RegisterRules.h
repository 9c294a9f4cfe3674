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

// The keepalive check for one registration with the upper platform: none
// while the last successful REGISTER is more than 90 % of registerTime old,
// none until more than heartbeat seconds have passed since the last one.
bool ZRKeepaliveDue(int64_t now, int64_t lastRegistered, int64_t lastKeepalive, int registerTime,
                    int heartbeat);
