// The console's main window against simulated devices over loopback: the
// device tree after registrations, catalogs and a record list; the buttons
// per tree level and session; alarm rows and the alarm buttons; the
// statistics of a live session; playback and download sessions; the
// decoder chosen in the settings dialog; unregistrations leaving the tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeWidget>
#include <cstdio>
#include <memory>
#include <set>

#include "CConsoleDialogs.h"
#include "CVideoWnd.h"
#include "CZRGB28181ServerDlg.h"
#include "ZRSimulator.h"
#include "ZRTestPorts.h"
#include "ZRTestTempDir.h"
#include "console_test_util.h"

using zrconsoletest::Operator;
using zrconsoletest::Pump;
using zrconsoletest::PumpUntil;
using W = CZRGB28181ServerDlg;

namespace {

// The same id is written into the local settings below, and the first test expects it as the text
// of the tree's root item.
const char kServerId[] = "34020000002000000001";

// Every button the update rules switch.
const int kSwitched[] = {W::kCatalog,     W::kDeviceInfo,    W::kDeviceStatus, W::kRecordQuery,
                         W::kShowStatus,  W::kShowInfo,      W::kSetGuard,     W::kResetGuard,
                         W::kStartRecord, W::kStopRecord,    W::kReboot,       W::kPtzStop,
                         W::kPtzUp,       W::kPtzDown,       W::kPtzLeft,      W::kPtzRight,
                         W::kPtzZoomIn,   W::kPtzZoomOut,    W::kPlay,         W::kPause,
                         W::kFast,        W::kSlow,          W::kPlayback,     W::kRealTime,
                         W::kDownload,    W::kDecoderOutput, W::kStopVideo};

// Collects the ids from kSwitched whose buttons are enabled. Buttons outside that list, such as
// the alarm buttons or the register button, never appear. Tests compare whole sets, so an extra
// enabled button fails a check just as a missing one does.
std::set<int> Enabled(const W& window) {
  std::set<int> on;
  for (int id : kSwitched)
    if (window.Button(id)->isEnabled()) on.insert(id);
  return on;
}

// The pan, tilt and zoom buttons. A live session is expected to enable all seven of them together
// with stop.
const std::set<int> kPtz = {W::kPtzStop,  W::kPtzUp,     W::kPtzDown,   W::kPtzLeft,
                            W::kPtzRight, W::kPtzZoomIn, W::kPtzZoomOut};

// a is taken by value, so the caller's set is left as it was and a merged copy comes back.
// Duplicates collapse: Union({1,2},{2,3}) gives {1,2,3}.
std::set<int> Union(std::set<int> a, const std::set<int>& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// Gives -1 when stat fails, so a file that does not exist yet compares below 0 and the "> 0" waits
// keep polling instead of failing.
off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Each test gets its own temporary directory, three loopback port blocks, a saved config and a
// started, shown window. Devices start only when a test calls StartDevices, so a test can check
// the empty window or change sim_ before any device registers.
class ConsoleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    serverPort_ = zrtest::FreeLoopbackPortBlock();
    receiverPort_ = zrtest::FreeLoopbackPortBlock();
    devicePort_ = zrtest::FreeLoopbackPortBlock();
    // A value of 0 or less means no free port block was found; the test stops here before anything
    // is built.
    ASSERT_GT(serverPort_, 0);
    ASSERT_GT(receiverPort_, 0);
    ASSERT_GT(devicePort_, 0);
    ZRSettings settings;
    // The server port sits in the fourth field, and the simulator below is given the same port and
    // password.
    settings.local = {"34020000", kServerId, "127.0.0.1", serverPort_, "12345678", 0, 0};
    settings.upper.registerTime = 0;  // no upper platform
    settings.mediaReceiver.address = "127.0.0.1";
    settings.mediaReceiver.port = receiverPort_;
    // The download test expects its file to be created in the same directory as this stream file.
    settings.mediaReceiver.streamFile = dir_.path() + "/Download.ps";
    config_ = dir_.path() + "/config.ini";
    ASSERT_TRUE(SaveSettings(config_, settings));

    ZRConsoleOptions options;
    options.configPath = config_;
    window_ = std::make_unique<W>(options);
    // Startup must succeed before the window is shown. TearDown undoes it with Shutdown.
    ASSERT_TRUE(window_->Startup());
    window_->show();

    // These options are only stored here. StartDevices builds the simulator from them, which is
    // why the playback test can shorten recordSeconds after SetUp has run.
    sim_.serverPort = serverPort_;
    sim_.password = "12345678";
    sim_.portBase = devicePort_;
    sim_.cameras = 1;
    // Two channels per camera: the buttons test moves the selection to ChannelItem(1).
    sim_.channels = 2;
    sim_.nvrs = 1;
    sim_.nvrChannels = 2;
    sim_.decoders = 1;
    // Keepalives every second let the alarm test find a heartbeat row within its 5 s wait.
    sim_.keepaliveSeconds = 1;
    sim_.recordSeconds = 3 * 3600;
    sim_.clip.width = 176;
    sim_.clip.height = 144;
    sim_.clip.loopSeconds = 2;
    sim_.quiet = true;
  }
  // The window shuts down before the simulator stops, and the simulator is released before the
  // window. Both checks allow a test that failed before creating either one.
  void TearDown() override {
    if (window_) window_->Shutdown();
    if (simulator_) simulator_->Stop(1000);
    simulator_.reset();
    window_.reset();
  }

  // An ASSERT inside this helper only returns from the helper, so every caller wraps it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void StartDevices() {
    simulator_ = std::make_unique<ZRSimulator>(sim_, nullptr);
    std::string error;
    ASSERT_TRUE(simulator_->Start(&error)) << error;
    // Registered and catalogued: every device item holds its channels.
    ASSERT_TRUE(PumpUntil([&] { return TreeMatchesPlans(); }, 15000)) << TreeText();
  }

  // True only when the root has one child per planned device and each device item has exactly its
  // planned number of channels. A device whose catalog has not arrived yet has too few children,
  // so the wait in StartDevices goes on.
  bool TreeMatchesPlans() {
    QTreeWidgetItem* root = window_->Tree()->topLevelItem(0);
    if (!root || root->childCount() != static_cast<int>(simulator_->Devices().size())) return false;
    for (const ZRSimDevicePlan& plan : simulator_->Devices()) {
      QTreeWidgetItem* device = DeviceItem(plan.id);
      if (!device || device->childCount() != static_cast<int>(plan.channels.size())) return false;
    }
    return true;
  }
  // Searches the root's direct children by the text in column 0. It returns nullptr when there is
  // no root or no match.
  QTreeWidgetItem* DeviceItem(const std::string& id) {
    QTreeWidgetItem* root = window_->Tree()->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
      if (root->child(i)->text(0).toStdString() == id) return root->child(i);
    return nullptr;
  }
  // Dumps the tree depth first for failure messages, indenting two spaces per level: a device line
  // starts with two spaces and its channels with four.
  std::string TreeText() {
    std::string out;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
      out += std::string(depth * 2, ' ') + item->text(0).toStdString() + "\n";
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    if (QTreeWidgetItem* root = window_->Tree()->topLevelItem(0)) walk(root, 0);
    return out;
  }
  const ZRSimDevicePlan& Camera() { return simulator_->Devices()[0]; }
  // Child i of the camera's device item. Record items hang one level below these.
  QTreeWidgetItem* ChannelItem(int i) { return DeviceItem(Camera().id)->child(i); }

  // The row of the newest event of a type; -1 when none.
  int NewestRow(const std::string& type) {
    // Rows are inserted newest first, so the first match found scanning from row 0 is the newest.
    // Column 1 holds the event type.
    QTableWidget* log = window_->EventLog();
    for (int r = 0; r < log->rowCount(); ++r)
      if (log->item(r, 1)->text().toStdString() == type) return r;
    return -1;
  }

  // Selects the camera's first channel, asks for its records and waits for them.
  void LoadRecords(Operator& op) {
    // The channel is selected here as well, so the query always goes to the first channel whatever
    // the caller selected.
    window_->Tree()->setCurrentItem(ChannelItem(0));
    // The record query opens a dialog. Accepting it keeps its default times, and the wait below
    // ends once record items appear under the channel.
    op.Answer([](QDialog& d) {
      d.accept();
      return d.result();
    });
    window_->OnCommand(W::kRecordQuery);
    ASSERT_TRUE(PumpUntil([&] { return ChannelItem(0)->childCount() > 0; }, 10000));
  }

  zrtest::TempDir dir_;
  int serverPort_ = 0, receiverPort_ = 0, devicePort_ = 0;
  std::string config_;
  ZRSimOptions sim_;
  std::unique_ptr<ZRSimulator> simulator_;
  std::unique_ptr<W> window_;
};

TEST_F(ConsoleWindow, TreeHoldsTheServerTheDevicesTheirChannelsAndRecords) {
  Operator op;
  QTreeWidgetItem* root = window_->Tree()->topLevelItem(0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->text(0).toStdString(), kServerId);
  // The level of each item is stored as its UserRole data. The button rules and CurrentLevel are
  // checked against these values in later tests.
  EXPECT_EQ(root->data(0, Qt::UserRole).toInt(), W::kLevelServer);
  EXPECT_FALSE(root->icon(0).isNull());
  ASSERT_NO_FATAL_FAILURE(StartDevices());

  // Every device (both registered at once) got its catalog, so its queries
  // went to it and not to whichever device registered last.
  for (const ZRSimDevicePlan& plan : simulator_->Devices()) {
    QTreeWidgetItem* device = DeviceItem(plan.id);
    ASSERT_NE(device, nullptr) << plan.id;
    EXPECT_EQ(device->data(0, Qt::UserRole).toInt(), W::kLevelDevice);
    EXPECT_FALSE(device->icon(0).isNull());
    for (size_t c = 0; c < plan.channels.size(); ++c) {
      EXPECT_EQ(device->child(c)->text(0).toStdString(), plan.channels[c].id);
      EXPECT_EQ(device->child(c)->data(0, Qt::UserRole).toInt(), W::kLevelChannel);
    }
  }
  // The log: newest on top, a registration and a catalog per device.
  QTableWidget* log = window_->EventLog();
  ASSERT_EQ(log->columnCount(), 4);
  const char* headers[] = {"时间", "类型", "设备ID", "信息"};
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(log->horizontalHeaderItem(c)->text().toStdString(), headers[c]);
  // A larger row is older, so this requires the registration row to be no newer than the catalog
  // row.
  EXPECT_GE(NewestRow("注册"), NewestRow("设备目录"));
  // Timestamps carry milliseconds. Being fixed width, they sort as text in time order, which the
  // loop below relies on.
  const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
  EXPECT_TRUE(stamp.match(log->item(0, 0)->text()).hasMatch())
      << log->item(0, 0)->text().toStdString();
  for (int r = 0; r + 1 < log->rowCount(); ++r)
    EXPECT_GE(log->item(r, 0)->text(), log->item(r + 1, 0)->text()) << r;

  // A record list below the selected channel.
  window_->Tree()->setCurrentItem(ChannelItem(0));
  ASSERT_NO_FATAL_FAILURE(LoadRecords(op));
  QTreeWidgetItem* channel = ChannelItem(0);
  QTreeWidgetItem* record = channel->child(0);
  EXPECT_EQ(record->data(0, Qt::UserRole).toInt(), W::kLevelRecord);
  EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")
                  .match(record->text(0))
                  .hasMatch())
      << record->text(0).toStdString();
  // The first 11 characters are the date and the 'T', compared with the start time the record
  // dialog sent.
  EXPECT_EQ(record->text(0).left(11).toStdString(),
            window_->RecordDialog()->StartTime().substr(0, 11));
  // A second answer replaces the first list instead of adding to it.
  const int records = channel->childCount();
  window_->Tree()->setCurrentItem(channel);
  // The wait below needs a new log row, not the one left by the first query, so the row count is
  // taken before asking again.
  const int answers = log->rowCount();
  window_->OnCommand(W::kRecordQuery);
  ASSERT_TRUE(PumpUntil([&] { return NewestRow("历史文件查询") >= 0 && log->rowCount() > answers; },
                        10000));
  // A short pump lets any late tree change land before the children are counted.
  Pump(300);
  EXPECT_EQ(channel->childCount(), records);

  // Devices that unregister leave the tree.
  simulator_->Stop(3000);
  // Stopping the simulator is expected to unregister every device. The root stays, and only its
  // children go away.
  EXPECT_TRUE(PumpUntil([&] { return window_->Tree()->topLevelItem(0)->childCount() == 0; }, 5000))
      << TreeText();
  EXPECT_GE(NewestRow("注销"), 0);
}

// The core reports a device that went offline and came back; the log shows
// both, newest on top.
TEST_F(ConsoleWindow, OfflineAndOnlineAreLogged) {
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  ZRGB28181UserAgent agent;
  agent.id = Camera().id;
  ZRGB28181Callback* callback = window_.get();
  // The core's callback is called directly. The call with 0 is expected to log the offline row,
  // and the one with 1 the online row.
  callback->OnOnline(&agent, 0, nullptr);
  callback->OnOnline(&agent, 1, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return NewestRow("上线") >= 0; }, 5000));
  const int offline = NewestRow("离线");
  ASSERT_GE(offline, 0);
  // The online row has the smaller index because it was logged after the offline one.
  EXPECT_LT(NewestRow("上线"), offline);
  EXPECT_EQ(window_->EventLog()->item(offline, 2)->text().toStdString(), Camera().id);
}

TEST_F(ConsoleWindow, ButtonsFollowTheLevelAndTheSession) {
  Operator op;
  // Nothing selected: every switched button is off; the alarm buttons too.
  EXPECT_EQ(Enabled(*window_), std::set<int>{});
  EXPECT_FALSE(window_->Button(W::kShowAlarm)->isEnabled());
  EXPECT_FALSE(window_->Button(W::kAlarmReset)->isEnabled());
  // Captions of a few buttons with blanks and of the toggled one.
  EXPECT_EQ(window_->Button(W::kSetGuard)->text().toStdString(), "布   防");
  EXPECT_EQ(window_->Button(W::kResetGuard)->text().toStdString(), "撤   防");
  EXPECT_EQ(window_->Button(W::kRegisterServer)->text().toStdString(), "注册服务器");
  // A command that needs a device says so.
  window_->OnCommand(W::kCatalog);
  // The Operator records each message and its error flag instead of showing a box, so the text can
  // be compared here.
  ASSERT_EQ(op.messages.size(), 1u);
  EXPECT_EQ(op.messages[0], "当前设备ID为空，请在设备树上选择一个设备!");
  EXPECT_TRUE(op.errors[0]);

  ASSERT_NO_FATAL_FAILURE(StartDevices());
  const std::set<int> device = {W::kCatalog,    W::kDeviceInfo, W::kDeviceStatus,
                                W::kShowStatus, W::kShowInfo,   W::kReboot};
  const std::set<int> channel = {W::kRecordQuery, W::kSetGuard, W::kResetGuard, W::kStartRecord,
                                 W::kStopRecord};
  // At the device level only the device commands are enabled. The root level, checked next,
  // enables none of the switched buttons.
  window_->Tree()->setCurrentItem(DeviceItem(Camera().id));
  EXPECT_EQ(window_->CurrentLevel(), W::kLevelDevice);
  EXPECT_EQ(Enabled(*window_), device);
  window_->Tree()->setCurrentItem(window_->Tree()->topLevelItem(0));
  EXPECT_EQ(Enabled(*window_), std::set<int>{});
  window_->Tree()->setCurrentItem(ChannelItem(0));
  // A channel adds real-time play and decoder output to the channel commands when no session is
  // open.
  EXPECT_EQ(Enabled(*window_), Union(channel, {W::kRealTime, W::kDecoderOutput}));

  // A live session: stop and PTZ instead of the session buttons.
  window_->OnCommand(W::kRealTime);
  ASSERT_TRUE(window_->SessionOpen());
  // While a live session is open, the PTZ buttons and stop take the place of real-time play and
  // decoder output.
  EXPECT_EQ(Enabled(*window_), Union(Union(channel, kPtz), {W::kStopVideo}));
  // Selecting another channel stops the video; real-time play is offered again.
  window_->Tree()->setCurrentItem(ChannelItem(1));
  // Changing the selection closes the session and stops reception, and the session buttons return.
  EXPECT_FALSE(window_->SessionOpen());
  EXPECT_FALSE(window_->VideoWnd()->IsReceiving());
  EXPECT_EQ(Enabled(*window_), Union(channel, {W::kRealTime, W::kDecoderOutput}));

  // Records: playback and download; with a playback session the playback buttons.
  ASSERT_NO_FATAL_FAILURE(LoadRecords(op));
  // A record item enables only playback and download, with no channel command.
  window_->Tree()->setCurrentItem(ChannelItem(0)->child(0));
  EXPECT_EQ(window_->CurrentLevel(), W::kLevelRecord);
  EXPECT_EQ(Enabled(*window_), (std::set<int>{W::kPlayback, W::kDownload}));
  window_->OnCommand(W::kPlayback);
  ASSERT_TRUE(window_->SessionOpen());
  // A playback session is reported as mode 1.
  EXPECT_EQ(window_->SessionMode(), 1);
  EXPECT_EQ(Enabled(*window_),
            (std::set<int>{W::kPlay, W::kPause, W::kFast, W::kSlow, W::kStopVideo}));
  window_->OnCommand(W::kStopVideo);
  EXPECT_FALSE(window_->SessionOpen());
  EXPECT_EQ(Enabled(*window_), (std::set<int>{W::kPlayback, W::kDownload}));
}

TEST_F(ConsoleWindow, AlarmRowsAreRedAndEnableTheAlarmButtons) {
  Operator op;
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  const std::string channel = Camera().channels[0].id;
  window_->Tree()->setCurrentItem(ChannelItem(0));
  simulator_->RaiseAlarm(channel);
  ASSERT_TRUE(PumpUntil([&] { return NewestRow("报警") >= 0; }, 10000));
  // The heartbeat row is awaited as well, so there is a row that is not an alarm to check against
  // the red background.
  ASSERT_TRUE(PumpUntil([&] { return NewestRow("心跳包") >= 0; }, 5000));
  QTableWidget* log = window_->EventLog();
  const int alarm = NewestRow("报警");
  const int heartbeat = NewestRow("心跳包");
  for (int c = 0; c < 4; ++c) {
    // All four cells of an alarm row are red. None of the heartbeat row's cells may be.
    EXPECT_EQ(log->item(alarm, c)->background().color(), QColor(255, 0, 0)) << c;
    EXPECT_NE(log->item(heartbeat, c)->background().color(), QColor(255, 0, 0)) << c;
  }
  EXPECT_EQ(log->item(alarm, 2)->text().toStdString(), channel);

  // Emitting the signal acts as a click on the row without going through the mouse.
  emit log->cellClicked(alarm, 0);
  EXPECT_TRUE(window_->Button(W::kShowAlarm)->isEnabled());
  EXPECT_TRUE(window_->Button(W::kAlarmReset)->isEnabled());
  window_->OnCommand(W::kShowAlarm);
  ASSERT_EQ(op.messages.size(), 1u);
  // rfind at position 0 checks that the message starts with this prefix.
  EXPECT_EQ(op.messages[0].rfind("设备" + channel + "已经产生了报警\r\n报警级别:", 0), 0u)
      << op.messages[0];
  EXPECT_NE(op.messages[0].find("\r\n报警方式:"), std::string::npos);
  EXPECT_FALSE(op.errors[0]);

  // Rows shift down as new events are added on top, so the heartbeat row is looked up again rather
  // than reused.
  emit log->cellClicked(NewestRow("心跳包"), 0);
  EXPECT_FALSE(window_->Button(W::kShowAlarm)->isEnabled());
  EXPECT_FALSE(window_->Button(W::kAlarmReset)->isEnabled());
  window_->OnCommand(W::kShowAlarm);  // no alarm selected: nothing shown
  EXPECT_EQ(op.messages.size(), 1u);

  // A double click shows the row's body as a tree.
  std::string shown;
  // The double click opens a viewer dialog. When its body parsed, the answer records the text of
  // the tree's top item before accepting.
  op.Answer([&](QDialog& d) {
    auto* viewer = dynamic_cast<CXMLDlg*>(&d);
    if (viewer && viewer->Parsed()) shown = viewer->Tree()->topLevelItem(0)->text(0).toStdString();
    d.accept();
    return d.result();
  });
  // The alarm row is looked up again for the same reason, and column 3 holds the body that is
  // shown.
  emit log->cellDoubleClicked(NewestRow("报警"), 3);
  EXPECT_EQ(shown, "Notify");
}

TEST_F(ConsoleWindow, LiveSessionShowsItsStatistics) {
  Operator op;
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  window_->Tree()->setCurrentItem(ChannelItem(0));
  window_->OnCommand(W::kRealTime);
  ASSERT_TRUE(window_->SessionOpen());
  // At a new session both lines show zeros.
  EXPECT_EQ(window_->StreamLine()->text().toStdString(), "接收数据: 0KB   码率: 0KBps");
  // Both the time line and the progress text start at zero for a new session.
  EXPECT_EQ(window_->TimeLine()->text().toStdString(), "00:00:00/00:00:00");
  EXPECT_EQ(window_->ProgressText()->text().toStdString(), "0%");

  // Within a few seconds the stream arrives and is stored.
  ASSERT_TRUE(PumpUntil([&] { return window_->VideoWnd()->GetStats().elapsedMs >= 2000; }, 15000));
  // The lines are refreshed just before the stats are read. The stats can only have grown since,
  // so the shown KB must not exceed them: with 5000 bytes received, at most 4 KB.
  window_->RefreshStatistics();
  const ZRMediaReceiverStats stats = window_->VideoWnd()->GetStats();
  const QRegularExpression streamLine("^接收数据: (\\d+)KB   码率: (\\d+)KBps$");
  const auto match = streamLine.match(window_->StreamLine()->text());
  ASSERT_TRUE(match.hasMatch()) << window_->StreamLine()->text().toStdString();
  EXPECT_GE(match.captured(1).toULongLong(), 1u);
  EXPECT_LE(match.captured(1).toULongLong(), stats.receivedBytes / 1024);
  EXPECT_GT(match.captured(2).toInt(), 0);
  EXPECT_TRUE(
      QRegularExpression("^00:00:\\d\\d/00:00:00$").match(window_->TimeLine()->text()).hasMatch())
      << window_->TimeLine()->text().toStdString();
  // Progress stays at 0 because a live session has no span to measure against.
  EXPECT_EQ(window_->Progress()->value(), 0);  // no span for a live session
  EXPECT_EQ(window_->ProgressText()->text().toStdString(), "0%");
  // Stored in blocks of 256 KiB: the file grows in steps.
  EXPECT_TRUE(PumpUntil([&] { return FileSize(window_->StreamFilePath()) > 0; }, 8000));
  // The live player is fed beside the stream file.
  ASSERT_NE(window_->VideoWnd()->LiveFeed(), nullptr);
  // The live player gets bytes alongside the stored file and has a player object once fed.
  EXPECT_TRUE(PumpUntil([&] { return window_->VideoWnd()->LiveFeed()->FedBytes() > 0; }, 3000));
  EXPECT_NE(window_->VideoWnd()->LiveFeed()->Player(), nullptr);

  window_->OnCommand(W::kStopVideo);
  EXPECT_FALSE(window_->SessionOpen());
  EXPECT_FALSE(window_->VideoWnd()->IsReceiving());
  EXPECT_TRUE(window_->Button(W::kRealTime)->isEnabled());
}

TEST_F(ConsoleWindow, PlaybackShowsProgressAndDownloadGoesToItsOwnFile) {
  Operator op;
  sim_.recordSeconds = 4;  // short records: a playback ends within seconds
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  window_->Tree()->setCurrentItem(ChannelItem(0));
  ASSERT_NO_FATAL_FAILURE(LoadRecords(op));
  QTreeWidgetItem* record = ChannelItem(0)->child(0);
  const std::string start = record->text(0).toStdString();

  // Playback: the span is the record's; the device's end of media stops it.
  window_->Tree()->setCurrentItem(record);
  window_->OnCommand(W::kPlayback);
  ASSERT_TRUE(window_->SessionOpen());
  ASSERT_TRUE(PumpUntil([&] { return window_->VideoWnd()->GetStats().receivedBytes > 0; }, 10000));
  window_->RefreshStatistics();
  int64_t spanSeconds = 0;
  {
    // The core's lock is held while its agent's record list is read. An ASSERT inside the block
    // still releases it through the guard.
    std::lock_guard<std::recursive_mutex> guard(window_->Core()->Lock());
    const ZRGB28181UserAgent* agent = window_->Core()->FindUserAgent(Camera().channels[0].id);
    ASSERT_NE(agent, nullptr);
    ASSERT_FALSE(agent->records.empty());
    // The span is the first record's end minus its start. With 4-second records it is 4, and the
    // time line must end in "/00:00:04".
    spanSeconds = agent->records.front()->end - agent->records.front()->start;
  }
  ASSERT_GT(spanSeconds, 0);
  EXPECT_TRUE(
      window_->TimeLine()->text().endsWith(QString::asprintf("/00:00:%02d", int(spanSeconds))))
      << window_->TimeLine()->text().toStdString() << " span " << spanSeconds;
  // The device's end of media closes the session by itself. Progress is then expected at 100.
  ASSERT_TRUE(PumpUntil([&] { return !window_->SessionOpen(); }, 15000));
  EXPECT_EQ(window_->Progress()->value(), 100);
  EXPECT_EQ(window_->ProgressText()->text().toStdString(), "100%");

  // Download: a file named after the channel and the record's start.
  window_->Tree()->setCurrentItem(record);
  window_->OnCommand(W::kDownload);
  ASSERT_TRUE(window_->SessionOpen());
  const std::string file = window_->DownloadFilePath();
  // Only digits and the 'T' of the record's start are kept, so "YYYY-MM-DDTHH:MM:SS" becomes
  // "YYYYMMDDTHHMMSS" in the file name.
  std::string digits;
  for (char c : start)
    if (isdigit(static_cast<unsigned char>(c)) || c == 'T') digits += c;
  EXPECT_EQ(file, dir_.path() + "/" + Camera().channels[0].id + "_" + digits + ".ps");
  ASSERT_TRUE(PumpUntil([&] { return FileSize(file) > 0; }, 10000));
  // Pausing a download does not close it; the session stays open until stop.
  window_->OnCommand(W::kPause);  // MANSRTSP PAUSE: the session stays
  EXPECT_TRUE(window_->SessionOpen());
  window_->OnCommand(W::kStopVideo);
}

TEST_F(ConsoleWindow, DecoderChosenThenCancelledLeavesTheSetting) {
  ASSERT_NO_FATAL_FAILURE(StartDevices());
  // Kept so the cancelled pass can be checked against the setting as it was before.
  const std::string before = window_->Settings().mediaReceiver.decoderId;
  std::string listed;
  // The settings dialog: choose the first decoder, then cancel or confirm.
  for (bool confirm : {false, true}) {
    // One answer handles both dialogs. The settings dialog's ChooseDecoder opens the decoder list,
    // which is told apart by its type, and the first row is picked there.
    Operator op([&](QDialog& d) {
      if (auto* list = dynamic_cast<CDecoderListDlg*>(&d)) {
        EXPECT_GE(list->List()->count(), 1);
        if (list->List()->count() > 0) {
          listed = list->List()->item(0)->text().toStdString();
          list->List()->setCurrentRow(0);
        }
        d.accept();
        return d.result();
      }
      auto* settings = dynamic_cast<CSettingsDlg*>(&d);
      EXPECT_NE(settings, nullptr);
      // Any other dialog is answered with 0 after the expectation above has failed.
      if (!settings) return 0;
      settings->ChooseDecoder();
      // The settings field must show the chosen decoder before the dialog is cancelled or
      // confirmed.
      EXPECT_EQ(settings->Field(1034)->text().toStdString(), listed);
      if (confirm) {
        d.accept();
      } else {
        d.reject();
      }
      return d.result();
    });
    window_->OnCommand(W::kSettings);
    // Cancelling leaves the stored decoder as it was. Confirming stores the one chosen from the
    // list, which was set during the cancelled pass and chosen again here.
    EXPECT_EQ(window_->Settings().mediaReceiver.decoderId, confirm ? listed : before);
  }
  // The simulated decoder's display channel.
  EXPECT_EQ(listed.substr(10, 3), "133");
}

}  // namespace
