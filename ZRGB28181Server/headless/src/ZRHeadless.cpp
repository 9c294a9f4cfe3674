/*
 * A server without a console: it loads the settings, starts the core on one local address, reports
 * each callback as one tab-separated line on stdout, and can register with the upper platform or
 * play one channel. Callbacks from the core's event thread only queue lines in the reporter, and a
 * writer thread of its own drains them to the output. ZRRunHeadless blocks the stop signals before
 * any thread starts, then ticks the player every 200 ms until SIGINT or SIGTERM. Shutdown runs in
 * a fixed order: stop the player, unregister and wait, stop and delete the core, save the
 * settings.
 */
#include "ZRHeadless.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "ZRGB28181Manscdp.h"
#include "ZRHeadlessPlay.h"
#include "ZRSettings.h"

// Worked example: "<a>\n  <b>" becomes "<a><b>", "x\n y" becomes "x y", and a run holding a line
// break at the very start or end of the body is dropped, because a space is only written when i >
// 0 and j < size.
std::string ZRFoldXml(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    bool lineBreak = false;
    while (j < body.size() &&
           (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n')) {
      lineBreak |= body[j] == '\r' || body[j] == '\n';
      ++j;
    }
    // A run with no line break is copied unchanged, so "a  b" keeps both spaces; only runs with a
    // break are folded.
    if (!lineBreak) {
      out.append(body.substr(i, j - i));
    } else if (!(i > 0 && body[i - 1] == '>' && j < body.size() && body[j] == '<') && i > 0 &&
               j < body.size()) {
      out += ' ';
    }
    i = j;
  }
  return out;
}

// The info is folded so that one report never spans lines; snprintf bounds the stamp to its 64
// bytes.
std::string ZRFormatLogLine(const ZRTimeFields& t, std::string_view type, std::string_view deviceId,
                            std::string_view info) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  std::string line = stamp;
  line.append(1, '\t').append(type).append(1, '\t').append(deviceId).append(1, '\t');
  line += ZRFoldXml(info);
  return line;
}

std::string ZRFirstHostIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  // The loop condition stops at the first match, and entries without an address are skipped before
  // their family is read; the list is freed whether or not an address was found.
  for (const ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found;
}

ZRHeadlessReporter::ZRHeadlessReporter(FILE* out, ZRClock* clock, std::string upperId)
    : out_(out), clock_(clock), upperId_(std::move(upperId)) {
  // The thread is started in the body, after every member is initialised, because WriterLoop uses
  // the queue members at once.
  writer_ = std::thread(&ZRHeadlessReporter::WriterLoop, this);
}

ZRHeadlessReporter::~ZRHeadlessReporter() {
  {
    // Setting the flag under the queue mutex keeps the writer's wait from missing it; the writer
    // writes what is still queued before it ends, so join returns only after that.
    std::lock_guard<std::mutex> guard(queueMutex_);
    stopWriter_ = true;
  }
  queueChanged_.notify_all();
  writer_.join();
}

void ZRHeadlessReporter::Log(std::string_view type, std::string_view deviceId,
                             std::string_view info) {
  // Bodies are shown in UTF-8 whatever character set the device wrote.
  std::string line =
      ZRFormatLogLine(clock_->LocalNow(), type, deviceId, ZRManscdpDisplayText(info));
  line += '\n';
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    // A full queue drops the new line and counts it, so the event thread never waits on a stalled
    // stdout; notify is sent after the lock is released.
    if (lines_.size() >= kMaxQueuedLines) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(line));
  }
  queueChanged_.notify_all();
}

void ZRHeadlessReporter::WriterLoop() {
  std::unique_lock<std::mutex> guard(queueMutex_);
  for (;;) {
    queueChanged_.wait(guard, [this] { return stopWriter_ || !lines_.empty(); });
    // Reached only when stopping with an empty queue; while lines remain, stopping still writes
    // them.
    if (lines_.empty()) break;  // stopping, and everything is written
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    // The note goes in front of the first line written after the drops. Example: dropped_ 5 and
    // droppedReported_ 0 give "(5 log lines dropped: output blocked)", then droppedReported_
    // becomes 5.
    if (dropped_ > droppedReported_) {
      // Said once there is room again, in the place of the lost lines.
      char note[96];
      std::snprintf(note, sizeof note, "(%llu log lines dropped: output blocked)\n",
                    static_cast<unsigned long long>(dropped_ - droppedReported_));
      line.insert(0, note);
      droppedReported_ = dropped_;
    }
    // writing_ keeps Flush from returning while a popped line is still being written; the mutex is
    // released around fwrite so Log can keep queueing while the output blocks.
    writing_ = true;
    guard.unlock();
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
    guard.lock();
    writing_ = false;
    queueChanged_.notify_all();
  }
}

uint64_t ZRHeadlessReporter::DroppedLines() {
  std::lock_guard<std::mutex> guard(queueMutex_);
  return dropped_;
}

// Returns false when the timeout passes before the queue is empty and no write is in flight.
bool ZRHeadlessReporter::Flush(int timeoutMs) {
  std::unique_lock<std::mutex> guard(queueMutex_);
  return queueChanged_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [this] { return lines_.empty() && !writing_; });
}

void ZRHeadlessReporter::OnServerRegister(ZRGB28181Base::RegistrationInfo*, int unregister,
                                          int success, void*) {
  // The console logs only successes; without it a failure is worth a line too.
  if (success) {
    Log(unregister ? "注销服务器" : "注册服务器", upperId_, "");
  } else {
    Log(unregister ? "注销服务器失败" : "注册服务器失败", upperId_, "");
  }
  // The flag is set on failure too, so WaitServerUnregistered returns on either outcome; it is
  // never cleared.
  if (unregister) {
    std::lock_guard<std::mutex> guard(mutex_);
    unregisterDone_ = true;
    unregistered_.notify_all();
  }
}

void ZRHeadlessReporter::OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent*, int unregister,
                                    void*) {
  Log(unregister ? "注销" : "注册", agent ? agent->id : std::string(), "");
  // The player hears of the agent before the queries go out; core_ is atomic because the main
  // thread clears it at shutdown while callbacks may still run.
  if (player_ && !unregister) player_->OnAgent(agent);
  ZRGB28181Base* core = core_.load();
  // Agents reported before SetCore, or with no agent, get no queries.
  if (unregister || !agent || !core) return;
  for (int kind = 1; kind <= 3; ++kind) {  // Catalog, DeviceInfo, DeviceStatus
    CommandRequest request;
    request.kind = kind;
    request.deviceId = agent->id;
    core->SendCommand(request);
  }
}

void ZRHeadlessReporter::OnOnline(ZRGB28181UserAgent* agent, int online, void*) {
  Log(online ? "上线" : "离线", agent ? agent->id : std::string(), "");
}

void ZRHeadlessReporter::OnKeepalive(ZRGB28181UserAgent*, const std::string& deviceId,
                                     const std::string& body, const std::string&, void*) {
  Log("心跳包", deviceId, body);
}

void ZRHeadlessReporter::OnAlarm(ZRGB28181UserAgent*, const std::string& deviceId,
                                 const std::string& body, const std::string&, void*) {
  Log("报警", deviceId, body);
}

void ZRHeadlessReporter::OnCatalog(ZRGB28181UserAgent* agent, const std::string& deviceId,
                                   const std::string& body, int, void*) {
  Log("设备目录", deviceId, body);
  // A catalog can list the channel the player waits for, so it looks at the agent again.
  if (player_) player_->OnAgent(agent);
}

void ZRHeadlessReporter::OnDeviceInfo(ZRGB28181UserAgent*, const std::string& deviceId,
                                      const std::string& body, int, void*) {
  Log("设备信息", deviceId, body);
}

void ZRHeadlessReporter::OnDeviceStatus(ZRGB28181UserAgent*, const std::string& deviceId,
                                        const std::string& body, int, void*) {
  Log("设备状态", deviceId, body);
}

void ZRHeadlessReporter::OnRecordInfo(ZRGB28181UserAgent*, const std::string& deviceId,
                                      const std::string& body, int, void*) {
  Log("历史文件查询", deviceId, body);
}

void ZRHeadlessReporter::OnDeviceControl(ZRGB28181UserAgent*, const std::string& deviceId,
                                         const std::string& body, ZRGB28181Base::CMD*, void*) {
  Log("设备控制", deviceId, body);
}

void ZRHeadlessReporter::OnMediaNotify(ZRGB28181Base::SessionInfo*, void*) {
  Log("媒体通知", "", "");
}

void ZRHeadlessReporter::OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void*) {
  // The console has no such report; an operator still wants to know.
  Log("点播失败", session ? session->request.channelId : std::string(),
      status ? "refused with " + std::to_string(status) : "no answer");
  if (player_) player_->OnSessionFailed(session);
}

void ZRHeadlessReporter::OnSessionReleased(ZRGB28181Base::SessionInfo* session, void*) {
  Log("会话释放", session ? session->request.channelId : std::string(),
      "a call ended without BYE");
  // A session released without BYE is passed on like a failed one, so the player drops it as well.
  if (player_) player_->OnSessionFailed(session);
}

void ZRHeadlessReporter::OnRequestRefused(const std::string& from, const std::string& what,
                                          int status, void*) {
  // A 403 gets the refusal type text; every other status gets the other type text.
  Log(status == 403 ? "拒绝请求" : "转发已满", from, what + " (" + std::to_string(status) + ")");
}

bool ZRHeadlessReporter::WaitServerUnregistered(int timeoutMs) {
  std::unique_lock<std::mutex> guard(mutex_);
  return unregistered_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                [this] { return unregisterDone_; });
}

int ZRRunHeadless(const ZRHeadlessOptions& options) {
  // The signals are taken by sigwait below; every thread started from here
  // on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Line buffering makes each line written to stdout reach a pipe reader when the line is done.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string path = options.configPath.empty() ? DefaultSettingsPath() : options.configPath;
  ZRSettings settings;
  bool missing = false;
  std::string error;
  // Both an unreadable and a missing file fall back to defaults; neither ends the run.
  if (!LoadSettings(path, &settings, &missing, &error)) {
    std::fprintf(stderr, "ZRGB28181Server: cannot read settings %s; using defaults\n",
                 error.c_str());
  } else if (missing) {
    std::fprintf(stderr, "ZRGB28181Server: %s does not exist; using defaults\n", path.c_str());
  }
  // An empty address is guessed for this run only: the settings keep it
  // empty, so the guess is made again on a host whose addresses changed.
  ServerConfig local = settings.local;
  if (local.address.empty()) local.address = ZRFirstHostIPv4();
  if (local.address.empty()) local.address = "0.0.0.0";  // every interface

  ZRClock* clock = ZRGetSystemClock();
  ZRHeadlessReporter reporter(stdout, clock, settings.upper.id);
  // One configuration followed by nullptr.
  const ServerConfig* lines[2] = {&local, nullptr};
  ZRGB28181Base* core = ZRGB28181Base::Create(lines, &reporter, nullptr, clock);
  if (!core) {
    std::fprintf(stderr, "ZRGB28181Server: the server core could not be started\n");
    return 1;
  }
  // Registrations reported before this call got no queries, because core_ was still null.
  reporter.SetCore(core);
  // Its queries, controls and INVITEs are relayed whether or not we register with it.
  core->SetUpperPlatform(settings.upper);
  core->SetListItemLimit(settings.listItemLimit);
  if (core->ListeningPort() == 0) {
    // A server that cannot listen serves nobody: fail, so that a service
    // manager reports it and tries again.
    std::fprintf(stderr, "ZRGB28181Server: cannot listen on %s:%d\n", local.address.c_str(),
                 local.port);
    // Stopped before it is deleted, the same order as the normal exit.
    core->Stop();
    delete core;
    return 1;
  } else {
    std::fprintf(stderr, "ZRGB28181Server: %s listening on %s:%d (UDP)\n", local.id.c_str(),
                 core->ListeningAddress().c_str(), core->ListeningPort());
  }

  ZRGB28181Base::RegistrationInfo* registration = nullptr;
  if (options.registerUpper) {
    // Null when the register time is 0; no REGISTER is sent then.
    registration = core->RegisterToServer(settings.upper);
    if (!registration) {
      std::fprintf(stderr,
                   "ZRGB28181Server: registration with the upper platform is off "
                   "(register time 0)\n");
    }
  }

  std::unique_ptr<ZRHeadlessPlayer> player;
  if (!options.playChannel.empty()) {
    ZRHeadlessPlayer::Options play;
    play.channel = options.playChannel;
    play.receiverAddress = settings.mediaReceiver.address;
    play.receiverPort = settings.mediaReceiver.port;
    play.streamFilePath = StreamFilePath(settings, path);
    // The SSRC is random, from 0 to 999999999.
    play.ssrc = static_cast<int>(std::random_device()() % 1000000000u);
    if (play.receiverAddress.empty()) {
      std::fprintf(stderr, "ZRGB28181Server: --play needs the media receiver address setting\n");
    }
    if (play.streamFilePath.empty()) {
      std::fprintf(stderr,
                   "ZRGB28181Server: the stream file setting is empty; the stream is not stored\n");
    }
    player = std::make_unique<ZRHeadlessPlayer>(core, stdout, clock, play);
    {
      // Agents registered before the player existed are looked at once.
      std::lock_guard<std::recursive_mutex> guard(core->Lock());
      // With the server lock held, no callback runs between setting the player and walking the
      // agents, so each agent registered before this point is passed on here and each later one
      // reaches the player through the callbacks.
      reporter.SetPlayer(player.get());
      for (const ZRGB28181UserAgent* agent : core->UserAgents()) player->OnAgent(agent);
    }
  }

  // Until SIGINT or SIGTERM; the player advances five times a second.
  const timespec step{0, 200 * 1000 * 1000};
  // sigtimedwait returns -1 on each 200 ms timeout or interruption, so the loop ticks; it returns
  // the signal number once SIGINT or SIGTERM arrives.
  while (sigtimedwait(&stopSignals, nullptr, &step) < 0) {
    if (player) player->Tick();
  }

  if (player) {
    // Stopped while the core still runs so its BYE can go out; the player is unset under the lock
    // so no callback reaches it afterwards.
    player->Stop();
    std::lock_guard<std::recursive_mutex> guard(core->Lock());
    reporter.SetPlayer(nullptr);
  }

  if (registration) {
    // The record of the last attempt: after a failure the core registers
    // again with a new one.
    std::vector<ZRGB28181Base::RegistrationInfo*> current;
    {
      std::lock_guard<std::recursive_mutex> guard(core->Lock());
      // The records are copied under the lock and unregistered outside it; the pointer returned at
      // start is not used, since a failed attempt is replaced by a new record.
      current = core->Registrations();
    }
    for (ZRGB28181Base::RegistrationInfo* r : current) core->UnregisterFromServer(r);
    // Let the unregistration reach the upper platform before the stack quits.
    if (!current.empty()) reporter.WaitServerUnregistered(2000);
  }
  core->Stop();
  // Cleared after Stop and before delete, so a late callback sends no queries to a deleted core.
  reporter.SetCore(nullptr);
  delete core;
  // The settings are saved unchanged: a guessed local address was only written to the copy, so the
  // file keeps it empty.
  if (!SaveSettings(path, settings, &error)) {
    std::fprintf(stderr, "ZRGB28181Server: settings not saved: %s\n", error.c_str());
  }
  return 0;
}
