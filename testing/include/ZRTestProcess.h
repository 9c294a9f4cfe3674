// A program a test starts (sipp, the server, a sender): its output goes to a
// file the test can search (WaitForText), and it is killed and reaped when
// the object goes, unless it ended before.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zrtest {

class Process {
 public:
  // argv[0] is the program's path. Standard output goes to output_path
  // ("": /dev/null), standard error to error_path ("": with the output);
  // standard input is /dev/null; it runs in working_dir ("": ours).
  // Everything the child needs is made before the fork: the test's threads
  // may be running, so the child must not allocate.
  explicit Process(std::vector<std::string> argv, std::string output_path = "",
                   std::string error_path = "", std::string working_dir = "")
      : output_path_(std::move(output_path)), error_path_(std::move(error_path)) {
    if (argv.empty()) return;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string out = output_path_.empty() ? "/dev/null" : output_path_;
    pid_ = fork();
    if (pid_ != 0) return;
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = error_path_.empty() ? fd
                                  : open(error_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, 0);
    if (fd >= 0) dup2(fd, 1);
    if (err >= 0) dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  ~Process() {
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool Started() const { return pid_ > 0; }

  bool Running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    ended_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  // The exit code (a signal s as 128 + s), or -1 when it has not ended
  // within timeoutMs (it is left running).
  int Wait(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Running() || pid_ <= 0 ? -1 : exit_code_;
  }
  // Wait, and kill it when it has not ended in time (then -1).
  int WaitOrKill(int timeoutMs) {
    int code = Wait(timeoutMs);
    if (code == -1 && Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      ended_ = true;
    }
    return code;
  }
  void Signal(int sig) {
    if (Running()) kill(pid_, sig);
  }

  // What it wrote so far to its output, and to its standard error when
  // that has a file of its own.
  std::string Output() const { return Read(output_path_); }
  std::string Errors() const { return Read(error_path_); }
  // True once its output or errors hold `text`; false when it ended or
  // timeoutMs passed first.
  bool WaitForText(const std::string& text, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (Output().find(text) != std::string::npos || Errors().find(text) != std::string::npos)
        return true;
      if (!Running() || std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static std::string Read(const std::string& path) {
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string output_path_;
  std::string error_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace zrtest
