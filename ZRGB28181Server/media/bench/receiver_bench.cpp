// Receiver throughput on loopback: a sender process pushes 1400-byte RTP
// datagrams at rising rates; for each rate the receiver must get every
// datagram and store every payload byte in the stream file. Prints the
// highest lossless rate and the receiver's CPU time.
//
//   media_receiver_bench [--seconds S] [--rates R1,R2,...] [--repeat N] [--rcvbuf BYTES]
//                        [--dir DIR] [--realtime 0|1] [--sender-realtime 0|1]
// --realtime 0 keeps the receiver's data thread at normal priority;
// --sender-realtime 1 runs the sender under SCHED_FIFO so that it offers the
// rate under test on a busy machine.
// Each rate is tried N times (default 1); a rate counts as lossless when
// every try was. On a machine shared with other work, losses come from the
// receiver thread not being scheduled in time, so the CPU time per datagram
// is printed as well: it bounds what one core can take.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ZRMediaReceiver.h"

namespace {

constexpr size_t kDatagram = 1400;
constexpr size_t kPayload = kDatagram - 12;
constexpr int kSendBatch = 32;

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct Cpu {
  double user = 0, system = 0;
};

Cpu CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return {static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec * 1e-6,
          static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec * 1e-6};
}

// Child process: sends `count` datagrams to 127.0.0.1:port at `rate` per
// second, in batches as they fall due. Writes the achieved seconds to `out`.
[[noreturn]] void Sender(uint16_t port, uint64_t count, double rate, bool realtime, int out) {
  if (realtime) {
    // A load generator that loses the CPU to other work falls behind its
    // schedule and never offers the rate under test.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    sched_setscheduler(0, SCHED_FIFO, &param);
  }
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int sndbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static uint8_t bufs[kSendBatch][kDatagram];
  iovec iov[kSendBatch];
  mmsghdr msgs[kSendBatch];
  for (int i = 0; i < kSendBatch; ++i) {
    std::memset(bufs[i], 0x5A, kDatagram);
    bufs[i][0] = 0x80;
    bufs[i][1] = 96;
    bufs[i][8] = 0x12;
    iov[i] = {bufs[i], kDatagram};
  }
  const double start = Now();
  double t0 = start;
  uint64_t sent = 0;
  while (sent < count) {
    uint64_t due = static_cast<uint64_t>((Now() - t0) * rate) + 1;
    if (due > sent + 4 * kSendBatch) {
      // Fell behind (the machine is busy): move the schedule instead of
      // catching up in a burst far above the rate under test.
      t0 = Now() - static_cast<double>(sent) / rate;
      due = sent + kSendBatch;
    }
    if (due <= sent) {
      // Sleep until the next batch falls due, so that the sender leaves the
      // CPU to the receiver instead of spinning.
      const double at = t0 + static_cast<double>(sent + kSendBatch) / rate;
      timespec ts;
      ts.tv_sec = static_cast<time_t>(at);
      ts.tv_nsec = static_cast<long>((at - static_cast<double>(ts.tv_sec)) * 1e9);
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
      continue;
    }
    uint64_t n = due - sent;
    if (n > kSendBatch) n = kSendBatch;
    if (n > count - sent) n = count - sent;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t k = sent + i;
      bufs[i][2] = static_cast<uint8_t>(k >> 8);
      bufs[i][3] = static_cast<uint8_t>(k);
      const uint32_t ts = static_cast<uint32_t>(k * 90);  // 1 ms of stream per datagram
      bufs[i][4] = static_cast<uint8_t>(ts >> 24);
      bufs[i][5] = static_cast<uint8_t>(ts >> 16);
      bufs[i][6] = static_cast<uint8_t>(ts >> 8);
      bufs[i][7] = static_cast<uint8_t>(ts);
      msgs[i] = mmsghdr{};
      msgs[i].msg_hdr.msg_name = &to;
      msgs[i].msg_hdr.msg_namelen = sizeof to;
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int r = sendmmsg(fd, msgs, static_cast<unsigned>(n), 0);
    if (r > 0) sent += static_cast<uint64_t>(r);
  }
  const double took = Now() - start;
  (void)!write(out, &took, sizeof took);
  _exit(0);
}

// Datagrams the kernel dropped at the receive socket bound to `port` on
// 127.0.0.1 (the last column of /proc/net/udp), or -1 when not found.
long long KernelDrops(uint16_t port) {
  FILE* f = std::fopen("/proc/net/udp", "r");
  if (!f) return -1;
  char line[512];
  char want[32];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  long long drops = -1;
  while (std::fgets(line, sizeof line, f)) {
    // sl local rem st queues timer retransmits uid timeout inode ref pointer drops
    char local[64];
    long long d = 0;
    if (std::sscanf(line, "%*s %63s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lld", local, &d) ==
            2 &&
        std::strcmp(local, want) == 0) {
      drops = d;
    }
  }
  std::fclose(f);
  return drops;
}

struct Step {
  double rate;
  double sendRate;
  uint64_t sent, received, stored, storedCounted, unstored, calls;
  long long kernelDrops;
  double user, system;
  double dataCpu, writerCpu;
  bool realtime;
  bool lossless;
};

bool RunStep(double rate, double seconds, const ZRMediaReceiverConfig& base, bool senderRealtime,
             Step* step) {
  const uint64_t count = static_cast<uint64_t>(rate * seconds);
  // The sender is forked before the receiver exists: a fork with the
  // receiver's buffers mapped would make every later write to them a
  // copy-on-write fault in the receiver, which is not what it costs.
  int go[2];
  int fds[2];
  if (pipe(go) != 0 || pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(go[1]);
    close(fds[0]);
    uint16_t port = 0;
    if (read(go[0], &port, sizeof port) != sizeof port || port == 0) _exit(1);
    Sender(port, count, rate, senderRealtime, fds[1]);
  }
  close(go[0]);
  close(fds[1]);
  ZRMediaReceiver receiver;
  ZRMediaReceiverConfig config = base;
  bool started = false;
  for (uint16_t port = 31000; port < 33000 && !started; port += 2) {
    config.port = port;
    started = receiver.StartReceiving(config) == 1;
  }
  const uint16_t port = started ? config.port : 0;
  const Cpu cpu0 = CpuSeconds();
  if (write(go[1], &port, sizeof port) != sizeof port || !started) {
    std::fprintf(stderr, "no free port pair\n");
    close(go[1]);
    waitpid(child, nullptr, 0);
    return false;
  }
  close(go[1]);
  double took = 0;
  if (read(fds[0], &took, sizeof took) != sizeof took) took = 0;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  // Drained when the count stops moving for 200 ms.
  uint64_t last = ~0ull;
  for (;;) {
    const uint64_t now = receiver.GetStats().datagrams;
    if (now == last || now >= count) break;
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  step->kernelDrops = KernelDrops(config.port);
  // Stopping lets the writer store what is still handed off; its CPU time
  // belongs to the receiver as well.
  receiver.StopReceiving();
  const ZRMediaReceiverStats s = receiver.GetStats();
  const Cpu cpu1 = CpuSeconds();
  struct stat st {};
  stat(config.streamFilePath.c_str(), &st);
  unlink(config.streamFilePath.c_str());
  step->rate = rate;
  step->sendRate = took > 0 ? static_cast<double>(count) / took : 0;
  step->sent = count;
  step->received = s.datagrams;
  step->stored = static_cast<uint64_t>(st.st_size);
  step->storedCounted = s.storedBytes;
  step->unstored = s.unstoredBytes;
  step->calls = s.receiveCalls;
  step->user = cpu1.user - cpu0.user;
  step->system = cpu1.system - cpu0.system;
  step->dataCpu = static_cast<double>(s.dataThreadCpuNs) * 1e-9;
  step->writerCpu = static_cast<double>(s.writerThreadCpuNs) * 1e-9;
  step->realtime = s.realtimeDataThread;
  step->lossless = s.datagrams == count && step->stored == count * kPayload &&
                   s.storedBytes == step->stored && s.unstoredBytes == 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  int repeat = 1;
  std::vector<double> rates = {50000, 100000, 150000, 200000, 250000, 300000, 400000, 500000};
  ZRMediaReceiverConfig config;
  config.bindAddress = "127.0.0.1";
  std::string dir = "/tmp";
  bool senderRealtime = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--seconds") {
      seconds = std::atof(argv[i + 1]);
    } else if (a == "--repeat") {
      repeat = std::max(1, std::atoi(argv[i + 1]));
    } else if (a == "--rcvbuf") {
      config.receiveBufferBytes = std::atoi(argv[i + 1]);
    } else if (a == "--sender-realtime") {
      senderRealtime = std::atoi(argv[i + 1]) != 0;
    } else if (a == "--realtime") {
      config.realtimeDataThread = std::atoi(argv[i + 1]) != 0;
    } else if (a == "--dir") {
      dir = argv[i + 1];
    } else if (a == "--rates") {
      rates.clear();
      for (const char* p = argv[i + 1]; *p;) {
        char* end = nullptr;
        rates.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  config.streamFilePath = dir + "/media_receiver_bench.ps";
  std::printf("datagram %zu bytes (payload %zu), %.1f s per rate, SO_RCVBUF %d\n", kDatagram,
              kPayload, seconds, config.receiveBufferBytes);
  // CPU: the receiver process alone (the sender is a child process); the
  // data (receive) and writer threads' own CPU time beside it. "drops" is
  // the kernel's count for the socket, "per call" the datagrams a receive
  // call returned on average.
  std::printf("%9s %9s %8s %8s %6s %6s %6s %8s %8s %8s %8s %8s %7s\n", "target/s", "sent/s", "sent",
              "received", "lost", "drops", "stored", "per call", "rx usr s", "rx sys s", "data s",
              "writer s", "us/pkt");
  double best = 0;
  double bestCpu = 0;
  double cpuTotal = 0;
  uint64_t received = 0;
  int steps = 0;
  int realtimeSteps = 0;
  for (double rate : rates) {
    bool allLossless = true;
    double worstSendRate = 0;
    double cpuAtRate = 0;
    for (int t = 0; t < repeat; ++t) {
      Step s{};
      if (!RunStep(rate, seconds, config, senderRealtime, &s)) return 1;
      const double cpu = s.user + s.system;
      const bool storedAll = s.stored == s.sent * kPayload && s.storedCounted == s.stored;
      std::printf("%9.0f %9.0f %8llu %8llu %6llu %6lld %6s %8.1f %8.3f %8.3f %8.3f %8.3f %7.2f\n",
                  s.rate, s.sendRate, static_cast<unsigned long long>(s.sent),
                  static_cast<unsigned long long>(s.received),
                  static_cast<unsigned long long>(s.sent - s.received), s.kernelDrops,
                  storedAll ? "yes" : "no",
                  s.calls ? static_cast<double>(s.received) / static_cast<double>(s.calls) : 0.0,
                  s.user, s.system, s.dataCpu, s.writerCpu,
                  s.received ? cpu * 1e6 / static_cast<double>(s.received) : 0.0);
      if (s.unstored > 0) {
        std::printf("          %llu payload bytes not stored: the writer fell behind\n",
                    static_cast<unsigned long long>(s.unstored));
      }
      std::fflush(stdout);
      allLossless = allLossless && s.lossless;
      realtimeSteps += s.realtime ? 1 : 0;
      steps += 1;
      // The sender may fall short of the target on a busy machine; count the
      // rate it reached.
      worstSendRate = t == 0 ? s.sendRate : std::min(worstSendRate, s.sendRate);
      cpuAtRate = std::max(cpuAtRate, cpu);
      cpuTotal += cpu;
      received += s.received;
    }
    if (allLossless && worstSendRate > best) {
      best = worstSendRate;
      bestCpu = cpuAtRate;
    }
  }
  std::printf("data thread under real-time priority in %d of %d runs\n", realtimeSteps, steps);
  std::printf(
      "highest lossless rate: %.0f datagrams/s (%.1f MB/s of payload), receiver CPU %.3f s "
      "per %.1f s\n",
      best, best * kPayload / 1e6, bestCpu, seconds);
  if (received > 0) {
    const double perDatagram = cpuTotal / static_cast<double>(received);
    std::printf("receiver CPU per datagram: %.2f us (one core: about %.0f datagrams/s)\n",
                perDatagram * 1e6, 1.0 / perDatagram);
  }
  return 0;
}
