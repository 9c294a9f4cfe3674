// The simulator against our server over loopback: registration and the
// catalog the server stores, keepalives, TeleBoot, an alarm forwarded to the
// upper platform, a live stream stored byte for byte and stopped by BYE, and
// playback and download sessions that follow PAUSE/PLAY and end with
// MediaStatus.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Manscdp.h"
#include "ZRMediaReceiver.h"
#include "ZRSimProtocol.h"
#include "ZRSimulator.h"
#include "ZRTestPorts.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
  std::string what, id;
};

class Recorder : public ZRGB28181Callback {
 public:
  void OnServerRegister(ZRGB28181Base::RegistrationInfo*, int unregister, int success,
                        void*) override {
    // The id field holds the two flags as digits, so unregister 0 with success 1 gives "01".
    Add("server-register", std::to_string(unregister) + std::to_string(success));
  }
  void OnRegister(ZRGB28181UserAgent* a, ZRGB28181UserAgent*, int unregister, void*) override {
    // Uses the first agent's id, and the unregister flag picks the event name, so a TeleBoot shows
    // up as one unregister followed by a further register for the same id.
    Add(unregister ? "unregister" : "register", a->id);
  }
  void OnKeepalive(ZRGB28181UserAgent*, const std::string& id, const std::string&,
                   const std::string&, void*) override {
    Add("keepalive", id);
  }
  void OnAlarm(ZRGB28181UserAgent*, const std::string& id, const std::string&, const std::string&,
               void*) override {
    Add("alarm", id);
  }
  void OnCatalog(ZRGB28181UserAgent*, const std::string& id, const std::string&, int complete,
                 void*) override {
    // Only complete catalogs are recorded, so a partial delivery never satisfies a wait for
    // "catalog".
    if (complete) Add("catalog", id);
  }
  void OnDeviceInfo(ZRGB28181UserAgent*, const std::string& id, const std::string&, int,
                    void*) override {
    Add("deviceinfo", id);
  }
  void OnDeviceStatus(ZRGB28181UserAgent*, const std::string& id, const std::string&, int,
                      void*) override {
    Add("devicestatus", id);
  }
  void OnRecordInfo(ZRGB28181UserAgent*, const std::string& id, const std::string&, int complete,
                    void*) override {
    // As with catalogs, a partial record list is not recorded, so a wait for "recordinfo" means
    // the whole answer has arrived.
    if (complete) Add("recordinfo", id);
  }
  void OnDeviceControl(ZRGB28181UserAgent*, const std::string& id, const std::string&,
                       ZRGB28181Base::CMD*, void*) override {
    Add("devicecontrol", id);
  }
  // Carries no id, so waits for it must pass an empty id, which matches any event of that name.
  void OnMediaNotify(ZRGB28181Base::SessionInfo*, void*) override { Add("medianotify", ""); }

  // Counts events with this name; an empty id matches every id, otherwise the ids must be equal.
  size_t Count(const std::string& what, const std::string& id = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const Event& e : events_) n += e.what == what && (id.empty() || e.id == id);
    return n;
  }
  // Waits until Count(what, id) reaches n.
  bool WaitFor(const std::string& what, size_t n, const std::string& id = "",
               int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is rechecked after every notify and on spurious wakeups, and its value is
    // returned at the timeout, so false means the count was still short. Counts are cumulative:
    // waiting for 2 registers includes the first one.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      size_t c = 0;
      for (const Event& e : events_) c += e.what == what && (id.empty() || e.id == id);
      return c >= n;
    });
  }

 private:
  // Notifies after the lock is released so a woken waiter can take the mutex at once. notify_all
  // is used because several waits with different predicates may be pending.
  void Add(const std::string& what, const std::string& id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back({what, id});
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Notes when each datagram arrived.
class ArrivalSink : public ZRPayloadSink {
 public:
  // Runs on the receiver's side while test threads read, hence the atomics. The time is kept as
  // the steady clock's tick count so it fits an atomic, and Last rebuilds the time_point from it.
  void OnPayload(const ZRRtpPacket&) override {
    last_ = Clock::now().time_since_epoch().count();
    ++count_;
  }
  // Before any datagram arrives this is the clock's epoch, since last_ starts at 0.
  Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }
  uint64_t Count() const { return count_; }

 private:
  std::atomic<Clock::rep> last_{0};
  std::atomic<uint64_t> count_{0};
};

// Polls every 10 ms until ok holds or the time is up, then checks once more, so a condition that
// turns true right at the deadline still counts.
bool Eventually(const std::function<bool()>& ok, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

// Reads the whole file as raw bytes; a missing file gives an empty vector because the stream fails
// and the iterator range is empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Lists full paths of entries not starting with a dot, sorted so the order is stable. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const char kServerId[] = "34020000002000000001";
const char kUpperId[] = "34010000002000000001";

class SimAgainstServer : public ::testing::Test {
 protected:
  // Three separate free port blocks keep the server, the receiver and the simulated devices apart.
  // A failed ASSERT here is fatal, so the test body is skipped.
  void SetUp() override {
    serverPort_ = zrtest::FreeLoopbackPortBlock();
    receiverPort_ = zrtest::FreeLoopbackPortBlock();
    devicePort_ = zrtest::FreeLoopbackPortBlock();
    ASSERT_GT(serverPort_, 0);
    ASSERT_GT(receiverPort_, 0);
    ASSERT_GT(devicePort_, 0);
    local_ = {"34020000", kServerId, "127.0.0.1", serverPort_, "12345678", 0, 0};
    // The config list ends with nullptr; only the local server is given here.
    const ServerConfig* settings[2] = {&local_, nullptr};
    core_ = ZRGB28181Base::Create(settings, &server_, nullptr);
    ASSERT_NE(core_, nullptr);
    // mkdtemp rewrites the XXXXXX in place, so dir must be a writable array, not a string literal.
    char dir[] = "/tmp/zr_sim_server_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    options_.serverPort = serverPort_;
    options_.password = "12345678";
    options_.portBase = devicePort_;
    // One camera and one NVR, each with 2 channels. The tests rely on this order: Devices()[0] is
    // the camera and Devices()[1] is the NVR.
    options_.cameras = 1;
    options_.channels = 2;
    options_.nvrs = 1;
    options_.nvrChannels = 2;
    // One-second keepalives let the 5 s wait in the first test see two of them.
    options_.keepaliveSeconds = 1;
    // Files of 4 seconds: the playback test's 30-second query expects 8 records, that is 30 / 4
    // rounded up.
    options_.recordSeconds = 4;
    options_.clip.width = 176;
    options_.clip.height = 144;
    options_.clip.loopSeconds = 2;
    // The simulator writes a copy of what it sends into the same directory where the receiver
    // stores received.ps, and the live test compares the two.
    options_.sentDir = dir_;
  }
  // The simulator is stopped before the receiver and the servers, and files are unlinked only
  // after the receiver has stopped.
  void TearDown() override {
    if (sim_) sim_->Stop(2000);
    sim_.reset();
    receiver_.StopReceiving();
    if (core_) {
      core_->Stop();
      delete core_;
    }
    if (upper_) {
      upper_->Stop();
      delete upper_;
    }
    // rmdir only removes an empty directory, so every file must be unlinked first.
    for (const std::string& f : FilesIn(dir_)) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Blocks until the register count, taken over all ids, reaches the number of planned devices.
  void StartSim() {
    sim_ = std::make_unique<ZRSimulator>(options_, stdout);
    std::string error;
    ASSERT_TRUE(sim_->Start(&error)) << error;
    ASSERT_TRUE(server_.WaitFor("register", sim_->Devices().size()));
  }
  // The server knows channels from the catalogs.
  void LoadCatalogs() {
    // The tests treat a return of 1 from SendCommand as success. The second loop then waits for a
    // complete catalog from each device.
    for (const auto& d : sim_->Devices()) ASSERT_EQ(Send(1, d.id), 1);
    for (const auto& d : sim_->Devices()) ASSERT_TRUE(server_.WaitFor("catalog", 1, d.id));
  }
  int Send(int kind, const std::string& id, int option = 0) {
    CommandRequest r;
    r.kind = kind;
    r.deviceId = id;
    r.option = option;
    return core_->SendCommand(r);
  }
  // Incoming media is written to received.ps in the temp directory, which the live test compares
  // with the simulator's copy.
  void StartReceiver(ArrivalSink* sink) {
    ZRMediaReceiverConfig c;
    c.port = static_cast<uint16_t>(receiverPort_);
    c.bindAddress = "127.0.0.1";
    c.streamFilePath = dir_ + "/received.ps";
    c.realtimeDataThread = false;
    ASSERT_EQ(receiver_.StartReceiving(c, sink), 1);
  }
  // Callers hold core_->Lock() around this. Media goes to the loopback receiver port with the SSRC
  // fixed at 12345. timePoint is left empty for live and names a record's start time for playback
  // and download.
  ZRGB28181Base::SessionInfo* Open(int type, const std::string& channel,
                                   const std::string& timePoint = "") {
    SessionRequest r;
    r.type = type;
    r.channelId = channel;
    r.timePoint = timePoint;
    r.receiverAddress = "127.0.0.1";
    r.receiverPort = receiverPort_;
    r.ssrc = 12345;
    return core_->OpenSession(r);
  }
  // Waits until no datagram came for quietMs; the time of the last one.
  Clock::time_point WaitQuiet(const ArrivalSink& sink, int quietMs) {
    uint64_t seen = sink.Count();
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
      if (sink.Count() == seen) return sink.Last();
      seen = sink.Count();
    }
  }

  int serverPort_ = 0, receiverPort_ = 0, devicePort_ = 0;
  ServerConfig local_;
  Recorder server_;
  // Owned through a raw pointer; TearDown stops and deletes it.
  ZRGB28181Base* core_ = nullptr;
  Recorder upperEvents_;
  // Created only by the first test, which forwards an alarm upward; it is null otherwise.
  ZRGB28181Base* upper_ = nullptr;
  ZRSimOptions options_;
  std::unique_ptr<ZRSimulator> sim_;
  // sink_ is declared before receiver_, so receiver_, which calls into it, is destroyed first.
  ArrivalSink sink_;
  ZRMediaReceiver receiver_;
  std::string dir_;
};

}  // namespace

TEST_F(SimAgainstServer, RegistersAnswersQueriesAndControlsAndForwardsAlarms) {
  StartSim();
  const auto& devices = sim_->Devices();
  const ZRSimDevicePlan& camera = devices[0];
  const ZRSimDevicePlan& nvr = devices[1];
  for (const auto& d : devices) {
    ASSERT_EQ(Send(1, d.id), 1);
    ASSERT_EQ(Send(2, d.id), 1);
    ASSERT_EQ(Send(3, d.id), 1);
  }
  for (const auto& d : devices) {
    EXPECT_TRUE(server_.WaitFor("catalog", 1, d.id)) << d.id;
    EXPECT_TRUE(server_.WaitFor("deviceinfo", 1, d.id)) << d.id;
    EXPECT_TRUE(server_.WaitFor("devicestatus", 1, d.id)) << d.id;
  }
  {
    // The agent and its fields are read under the core's recursive lock. Looking up a channel id
    // resolves to the NVR agent that owns it.
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(nvr.channels[1].id);
    ASSERT_NE(agent, nullptr) << "a channel finds its device";
    EXPECT_EQ(agent->id, nvr.id);
    ASSERT_EQ(agent->catalog.size(), 2u);
    EXPECT_EQ(agent->catalog[1]->DeviceID, nvr.channels[1].id);
    // Names travel in GB2312; the server keeps them as received and shows them converted.
    EXPECT_EQ(agent->catalog[1]->Name, ZRSimToGb2312("模拟录像机1通道2"));
    EXPECT_EQ(ZRToDisplayText(agent->catalog[1]->Name, "GB2312"), "模拟录像机1通道2");
    EXPECT_EQ(agent->catalog[1]->ParentID, nvr.id);
    EXPECT_EQ(agent->info.Manufacturer, "ZRSim");
    EXPECT_EQ(agent->status.Online, "ONLINE");
    EXPECT_EQ(agent->status.items.size(), 2u);
  }
  EXPECT_TRUE(server_.WaitFor("keepalive", 2, camera.id, 5000)) << "every second";

  // A record start/stop is answered; PTZ is only logged.
  ASSERT_EQ(Send(6, camera.channels[0].id), 1);
  EXPECT_TRUE(server_.WaitFor("devicecontrol", 1, camera.channels[0].id));
  ASSERT_EQ(Send(5, camera.channels[0].id, 0), 1);

  // TeleBoot: the device goes away and registers again.
  ASSERT_EQ(Send(10, camera.id), 1);
  EXPECT_TRUE(server_.WaitFor("unregister", 1, camera.id));
  // Waits for a total of 2 registers for the camera: the first one plus the re-registration after
  // TeleBoot.
  EXPECT_TRUE(server_.WaitFor("register", 2, camera.id, 8000));

  // An alarm reaches the server and is forwarded to its upper platform. The
  // upper platform learns the camera from the server's catalog first.
  const int upperPort = serverPort_ + 1;
  ServerConfig upperLocal{"34010000", kUpperId, "127.0.0.1", upperPort, "87654321", 0, 0};
  const ServerConfig* upperSettings[2] = {&upperLocal, nullptr};
  upper_ = ZRGB28181Base::Create(upperSettings, &upperEvents_, nullptr);
  ASSERT_NE(upper_, nullptr);
  // Same identity and address as upperLocal but with nonzero last two fields; core_ uses it to
  // register upward.
  ServerConfig upperRef{"34010000", kUpperId, "127.0.0.1", upperPort, "87654321", 3600, 60};
  ASSERT_NE(core_->RegisterToServer(upperRef), nullptr);
  // The upper platform sees our server register under kServerId.
  ASSERT_TRUE(upperEvents_.WaitFor("register", 1, kServerId));
  ASSERT_EQ(Send(1, camera.id), 1);  // the new registration's catalog
  ASSERT_TRUE(server_.WaitFor("catalog", 2, camera.id));
  CommandRequest ask;
  ask.kind = 1;
  ask.deviceId = kServerId;
  // The upper platform asks our server for its catalog, and the alarm is raised only after that
  // catalog is complete there.
  ASSERT_EQ(upper_->SendCommand(ask), 1);
  ASSERT_TRUE(upperEvents_.WaitFor("catalog", 1, kServerId));
  sim_->RaiseAlarm(camera.id);
  EXPECT_TRUE(server_.WaitFor("alarm", 1, camera.id));
  // The upper platform's alarm event carries the camera's id, not the server's.
  EXPECT_TRUE(upperEvents_.WaitFor("alarm", 1, camera.id)) << "forwarded";
}

TEST_F(SimAgainstServer, LiveStreamIsStoredByteForByteAndStopsWithinTwoTenthsOfASecondOfBye) {
  StartSim();
  LoadCatalogs();
  // Media must be ready, with up to 20 s allowed, before any session opens.
  ASSERT_TRUE(Eventually([&] { return sim_->MediaReady(); }, 20000));
  ArrivalSink& sink = sink_;
  StartReceiver(&sink);
  const std::string channel = sim_->Devices()[0].channels[1].id;
  ZRGB28181Base::SessionInfo* session = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    // Opened under the core lock on the camera's second channel, with an empty time point.
    session = Open(0, channel);
  }
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(Eventually([&] { return sink.Count() > 0; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // bye is taken before CloseSession, so the measured gap includes the time spent sending the BYE.
  const auto bye = Clock::now();
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    core_->CloseSession(session);
  }
  // If nothing arrived after bye, last precedes it and the gap is negative, which passes.
  const auto last = WaitQuiet(sink, 500);
  const auto afterBye = std::chrono::duration_cast<std::chrono::milliseconds>(last - bye).count();
  EXPECT_LE(afterBye, 200) << "datagrams kept coming after the BYE";
  receiver_.StopReceiving();

  const auto sent = FilesIn(dir_);
  ASSERT_EQ(sent.size(), 2u) << "the received file and one copy of what was sent";
  // The two files are received.ps and the simulator's copy, which is whichever name does not
  // contain "received".
  const std::string copy = sent[0].find("received") == std::string::npos ? sent[0] : sent[1];
  // Polls for up to 2 s until the copy is non-empty before comparing.
  ASSERT_TRUE(Eventually([&] { return ReadFile(copy).size() > 0; }, 2000));
  const auto received = ReadFile(dir_ + "/received.ps");
  EXPECT_GT(received.size(), 10000u);
  EXPECT_TRUE(received == ReadFile(copy))
      << "received " << received.size() << " bytes, sent " << ReadFile(copy).size();
}

TEST_F(SimAgainstServer, PlaybackFollowsPauseAndPlayAndDownloadEndsWithMediaStatus) {
  StartSim();
  LoadCatalogs();
  ASSERT_TRUE(Eventually([&] { return sim_->MediaReady(); }, 20000));
  // The NVR's first channel.
  const std::string channel = sim_->Devices()[1].channels[0].id;
  CommandRequest q;
  q.kind = 4;
  q.deviceId = channel;
  q.startTime = "2024-05-01T10:00:00";
  q.endTime = "2024-05-01T10:00:30";
  ASSERT_EQ(core_->SendCommand(q), 1);
  ASSERT_TRUE(server_.WaitFor("recordinfo", 1, channel));
  std::string first, second;
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(channel);
    ASSERT_NE(agent, nullptr);
    ASSERT_EQ(agent->records.size(), 8u) << "30 s in files of 4 s";
    EXPECT_EQ(agent->records[0]->StartTime, "2024-05-01T10:00:00");
    EXPECT_EQ(agent->records[0]->end - agent->records[0]->start, 3);
    // The start times of the first two records are copied out under the lock, for the playback and
    // download sessions below.
    first = agent->records[0]->StartTime;
    second = agent->records[1]->StartTime;
  }

  ArrivalSink& sink = sink_;
  StartReceiver(&sink);
  ZRGB28181Base::SessionInfo* playback = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    playback = Open(1, channel, first);
  }
  ASSERT_NE(playback, nullptr);
  ASSERT_TRUE(Eventually([&] { return sink.Count() > 0; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    ASSERT_EQ(core_->ControlSession(playback, {1, 0}), 1);  // PAUSE
  }
  const auto pausedAt = Clock::now();
  const auto last = WaitQuiet(sink, 400);
  // The last datagram must come within 200 ms of the PAUSE, and after that 300 ms must pass with
  // no arrivals.
  EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(last - pausedAt).count(), 200);
  const uint64_t paused = sink.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink.Count(), paused) << "nothing while paused";
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    ASSERT_EQ(core_->ControlSession(playback, {3, 0}), 1);  // PLAY at double speed from 0
  }
  EXPECT_TRUE(Eventually([&] { return sink.Count() > paused; }, 2000)) << "PLAY resumes";
  // Waits for the first media notify with any id.
  EXPECT_TRUE(server_.WaitFor("medianotify", 1, "", 8000)) << "MediaStatus at the file's end";
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    core_->CloseSession(playback);
  }

  ZRGB28181Base::SessionInfo* download = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(core_->Lock());
    download = Open(2, channel, second);
  }
  ASSERT_NE(download, nullptr);
  // The count of 2 includes the playback's notify, so this needs one more from the download.
  EXPECT_TRUE(server_.WaitFor("medianotify", 2, "", 8000)) << "MediaStatus after the download";
  // This guard is released at the end of the test body, before TearDown stops the core.
  std::lock_guard<std::recursive_mutex> lock(core_->Lock());
  core_->CloseSession(download);
}
