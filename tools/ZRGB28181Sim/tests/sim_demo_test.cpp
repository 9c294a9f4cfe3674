// scripts/demo.sh (what `scripts/run.sh --demo` runs) in headless mode: the
// demo devices register within 5 s, SIGTERM ends it with 0 after they
// unregistered, and nothing it started is left running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZRSimConfig.h"
#include "ZRTestPorts.h"

// Read so the child gets a copy of this process's environment, minus the display variables and
// plus the demo port base.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Reads from fd into *out until `done` says so or the time runs out.
bool ReadUntil(int fd, std::string* out, Clock::time_point deadline,
               const std::function<bool(const std::string&)>& done) {
  char buffer[4096];
  // `done` is checked before every read, so text already in *out can end the wait at once without
  // touching the descriptor.
  while (!done(*out)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The deadline is reached only while `done` is still false, so running out of time always
    // means false.
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out again; a remaining time of 0 or less then ends the loop.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file (every write end closed) or a read error ends the wait; the answer is then
    // `done` on what was gathered, so a writer that printed everything and exited still counts.
    if (n <= 0) return done(*out);
    out->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

TEST(Demo, DevicesRegisterWithinFiveSecondsAndSigtermEndsEverything) {
  char dir[] = "/tmp/zr_sim_demo_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string config = std::string(dir) + "/config.ini";
  // Two separate blocks: the server side uses serverPort, serverPort + 1 and serverPort + 2, and
  // the devices start at devicePort through ZR_DEMO_PORT_BASE.
  const int serverPort = zrtest::FreeLoopbackPortBlock();
  const int devicePort = zrtest::FreeLoopbackPortBlock();
  ASSERT_GT(serverPort, 0);
  ASSERT_GT(devicePort, 0);
  {
    std::ofstream ini(config);
    // Three sections, each with a loopback address and one of the three server ports, plus an
    // empty 码流文件 entry.
    ini << "[本地服务器]\n地址=127.0.0.1\n端口=" << serverPort
        << "\n[互联系统]\n地址=127.0.0.1\n端口=" << serverPort + 1
        << "\n[媒体接收者]\n地址=127.0.0.1\n端口=" << serverPort + 2 << "\n码流文件=\n";
  }
  int out[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the child; the dup2 copies on 1 and 2 are
  // the only ones it inherits.
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout and stderr share one pipe, so every failure message below shows the whole output in
  // order.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // With pgroup 0 the child's group ID is its own PID, which is what kill(-pid, ...) relies on
  // further down.
  posix_spawnattr_setpgroup(&attr, 0);  // its own group: everything it starts stays in it
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    // With no display variables the script sees no display, as the headless run needs.
    if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0) env.push_back(v);
  }
  env.push_back("ZR_DEMO_PORT_BASE=" + std::to_string(devicePort));
  std::vector<char*> envp;
  // envp points into the strings owned by env, so env must stay alive until posix_spawn has
  // returned.
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string script = ZR_DEMO_SCRIPT, bin = ZR_BIN_DIR;
  char* argv[] = {const_cast<char*>("bash"), script.data(), const_cast<char*>(config.c_str()),
                  bin.data(), nullptr};
  pid_t pid = 0;
  const auto started = Clock::now();
  ASSERT_EQ(posix_spawn(&pid, "/bin/bash", &actions, &attr, argv, envp.data()), 0);
  // The parent's write end must be closed, or reads would never see end of file after the demo's
  // processes exit.
  close(out[1]);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);

  // 4 cameras and one NVR.
  ZRSimOptions demo;
  demo.cameras = 4;
  demo.nvrs = 1;
  std::vector<std::string> ids;
  // The IDs come from the same planner the simulator uses: 4 cameras and 1 NVR give 5 devices.
  for (const auto& d : ZRSimPlanDevices(demo)) ids.push_back(d.id);
  ASSERT_EQ(ids.size(), 5u);
  // all(type) builds a check that holds once every planned ID follows a tab and `type` and a tab,
  // in the tab-separated event lines the simulator prints.
  auto all = [&](const char* type) {
    return [&ids, type](const std::string& text) {
      for (const auto& id : ids)
        if (text.find(std::string("\t") + type + "\t" + id) == std::string::npos) return false;
      return true;
    };
  };
  std::string log;
  // The 5 s count from the spawn, so the script's own start-up is counted too.
  const bool registered = ReadUntil(out[0], &log, started + std::chrono::seconds(5), all("注册"));
  EXPECT_TRUE(registered) << log;

  // SIGTERM goes to the script's PID only, not to the group; whatever it started has to be ended
  // by the script itself.
  kill(pid, SIGTERM);
  int status = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  // The pipe is drained while waiting, so the child can't block on a full pipe before it exits;
  // after 15 s status stays -1.
  while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
    std::string more;
    ReadUntil(out[0], &more, Clock::now() + std::chrono::milliseconds(50),
              [](const std::string&) { return false; });
    log += more;
  }
  // One more second of output, from processes of the group that may still be writing after the
  // script has exited.
  ReadUntil(out[0], &log, Clock::now() + std::chrono::seconds(1),
            [](const std::string&) { return false; });
  close(out[0]);
  // A status of -1 (the child was never reaped) fails WIFEXITED.
  ASSERT_TRUE(WIFEXITED(status)) << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  if (registered) {
    // Checked only when registration was seen, since unregistering needs devices that registered.
    EXPECT_TRUE(all("注销")(log)) << "the devices unregistered before the server stopped\n" << log;
  }
  // Signal 0 to -pid only probes the group; -1 with ESRCH means no process in it is left.
  EXPECT_EQ(kill(-pid, 0), -1) << "a process of the demo is still running";
  EXPECT_EQ(errno, ESRCH);
  // Whatever the checks found, nothing from the group is left running after the test.
  kill(-pid, SIGKILL);
  unlink(config.c_str());
  rmdir(dir);
}
