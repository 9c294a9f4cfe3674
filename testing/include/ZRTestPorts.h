// Loopback ports for tests that start a peer (sipp, the server program, a
// receiver) on a port chosen beforehand.
//
// Ports are taken below the kernel's ephemeral range: a port found by
// binding port 0 comes from that range, and any socket bound to port 0 in
// the meantime (sipp's own sockets, another test's) may receive it before
// the peer binds it. Below the range only other tests pick ports, and each
// test program walks its own stretch of blocks from a start derived from
// its process id.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>

namespace zrtest {

// Every block holds this many consecutive ports; sipp's media port uses
// four (audio and video, each with its RTCP port).
constexpr int kPortBlock = 4;

inline bool LoopbackUdpPortFree(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// First port of a block of kPortBlock consecutive UDP ports on 127.0.0.1
// that are all free right now; 0 when none is found.
inline int FreeLoopbackPortBlock() {
  int ephemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeralLow;
  constexpr int kFirst = 10000;
  const int blocks = (ephemeralLow - kFirst) / kPortBlock;
  if (blocks < 64) return 0;
  static std::atomic<unsigned> taken{0};
  static const unsigned start = static_cast<unsigned>(getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 256; ++attempt) {
    const unsigned block = (start + taken.fetch_add(1)) % static_cast<unsigned>(blocks);
    const int first = kFirst + static_cast<int>(block) * kPortBlock;
    bool free = true;
    for (int p = first; free && p < first + kPortBlock; ++p) free = LoopbackUdpPortFree(p);
    if (free) return first;
  }
  return 0;
}

}  // namespace zrtest
