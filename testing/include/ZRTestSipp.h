// The command line of a sipp run on loopback: the scenario, where it sends,
// its own ports (signalling, media, control; from FreeLoopbackPortBlock
// unless given) and further options, for zrtest::Process.
#pragma once

#include <string>
#include <vector>

#include "ZRTestPorts.h"

namespace zrtest {

class SippArgs {
 public:
  explicit SippArgs(const std::string& scenario_path) : scenario_(scenario_path) {}

  // Where its calls go (client scenarios); without it sipp waits for calls.
  SippArgs& Remote(int port) {
    remote_ = "127.0.0.1:" + std::to_string(port);
    return *this;
  }
  // Its signalling port.
  SippArgs& Port(int port) {
    port_ = port;
    return *this;
  }
  SippArgs& Add(std::vector<std::string> more) {
    for (auto& a : more) extra_.push_back(std::move(a));
    return *this;
  }
  int port() {
    if (!port_) port_ = FreeLoopbackPortBlock();
    return port_;
  }

  std::vector<std::string> Build() {
    std::vector<std::string> a = {"/usr/bin/sipp", "-sf", scenario_};
    if (!remote_.empty()) a.push_back(remote_);
    const std::vector<std::string> local = {"-i",
                                            "127.0.0.1",
                                            "-mi",
                                            "127.0.0.1",
                                            "-p",
                                            std::to_string(port()),
                                            "-mp",
                                            std::to_string(FreeLoopbackPortBlock()),
                                            "-cp",
                                            std::to_string(FreeLoopbackPortBlock()),
                                            "-nostdin"};
    a.insert(a.end(), local.begin(), local.end());
    a.insert(a.end(), extra_.begin(), extra_.end());
    return a;
  }

 private:
  std::string scenario_;
  std::string remote_;
  int port_ = 0;
  std::vector<std::string> extra_;
};

}  // namespace zrtest
