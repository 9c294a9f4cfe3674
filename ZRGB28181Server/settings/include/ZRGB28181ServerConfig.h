// Settings of one SIP server: the local server, or the upper platform.
#pragma once

#include <string>

struct ServerConfig {
  std::string realm;     // SIP domain, also the digest realm
  std::string id;        // 20-digit SIP user ID
  std::string address;   // IPv4 address, dotted text
  int port = 0;          // SIP port
  std::string password;  // digest password
  int registerTime = 0;  // Expires of our REGISTER, seconds; 0 for the local server
  int heartbeat = 0;     // keepalive period, seconds; 0 for the local server
};
