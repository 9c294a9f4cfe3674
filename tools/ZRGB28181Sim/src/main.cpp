// ZRGB28181Sim: GB/T 28181 devices for trying a platform (ours or another).
// One line per event on stdout; SIGINT/SIGTERM unregister every device and
// end the program with 0.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ZRSimulator.h"

int main(int argc, char** argv) {
  ZRSimOptions options;
  bool help = false;
  std::string error;
  if (!ZRSimParseArgs(argc, argv, &options, &help, &error)) {
    std::fprintf(stderr, "ZRGB28181Sim: %s\n%s", error.c_str(), ZRSimUsage());
    return 2;
  }
  if (help) {
    std::printf("%s", ZRSimUsage());
    return 0;
  }
  // What a script needs to open a channel (the demo plays the first one).
  if (options.listChannels) {
    for (const ZRSimDevicePlan& d : ZRSimPlanDevices(options))
      for (const auto& c : d.channels) std::printf("%s\n", c.id.c_str());
    return 0;
  }
  // One socket per device: raise the descriptor limit as far as allowed.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Signals are taken from a descriptor; every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  ZRSimulator sim(options, stdout);
  if (!sim.Start(&error)) {
    std::fprintf(stderr, "ZRGB28181Sim: %s\n", error.c_str());
    return 1;
  }
  bool readStdin = true;
  std::string line;
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {readStdin ? 0 : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (read(signalFd, &info, sizeof info) != sizeof info) continue;
      if (info.ssi_signo == SIGUSR1) {
        sim.RaiseAlarm("");
        continue;
      }
      if (info.ssi_signo == SIGINT || info.ssi_signo == SIGTERM) break;
      continue;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buffer[512];
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) {
        readStdin = false;  // no terminal (or closed): signals only
        continue;
      }
      line.append(buffer, static_cast<size_t>(n));
      bool quit = false;
      for (size_t nl; (nl = line.find('\n')) != std::string::npos;) {
        std::string command = line.substr(0, nl);
        line.erase(0, nl + 1);
        while (!command.empty() && (command.back() == '\r' || command.back() == ' '))
          command.pop_back();
        if (command == "quit" || command == "exit") {
          quit = true;
        } else if (command == "alarm") {
          sim.RaiseAlarm("");
        } else if (command.rfind("alarm ", 0) == 0) {
          sim.RaiseAlarm(command.substr(6));
        } else if (command == "stats") {
          std::printf("stats\t-\t%s\n", sim.FiguresText().c_str());
          std::fflush(stdout);
        } else if (!command.empty()) {
          std::printf("commands: alarm [ID] | stats | quit\n");
          std::fflush(stdout);
        }
      }
      if (quit) break;
      if (line.size() > 4096) line.clear();
    }
  }
  // Every device unregisters through the challenge; many take a while.
  sim.Stop(3000 + static_cast<int>(sim.Devices().size()) * 2);
  if (!options.statsPath.empty()) {
    if (FILE* f = std::fopen(options.statsPath.c_str(), "w")) {
      std::fprintf(f, "%s\n", sim.FiguresText().c_str());
      std::fclose(f);
    }
  }
  return 0;
}
