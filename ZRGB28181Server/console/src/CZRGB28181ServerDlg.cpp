/*
 * Builds the console window of a GB28181 server, which holds a device tree, a video window, an
 * event log and groups of buttons, and drives a server core that Startup creates once. The core
 * calls the On... methods on its event thread with its lock held, so they only post: Post emits
 * EventPosted over a queued connection, or a queued lambda is invoked, and HandleEvent and those
 * lambdas then update the log, the tree, the registration and the session on the window thread.
 * Selecting a tree item sets currentId_ and currentLevel_. UpdateButtons turns these into the
 * enabled buttons, and OnCommand's queries, controls and sessions act on them. OpenVideo starts
 * the video window's receiver before the core opens a session. StopVideo, a failure report and an
 * end notification each clear session_, and Shutdown stops everything before it saves the
 * settings.
 */
#include "CZRGB28181ServerDlg.h"

#include <tinyxml.h>

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <random>

#include "CConsoleDialogs.h"
#include "CVideoWnd.h"
#include "ZRConsoleModal.h"
#include "ZRGB28181Control.h"
#include "ZRGB28181Manscdp.h"
#include "ZRHeadless.h"
#include "ZRPlayerLib.h"
#include "ZRStreamStats.h"

namespace {

// Event types of the log, as the operator reads them.
const char kTypeServerRegister[] = "注册服务器";
const char kTypeServerUnregister[] = "注销服务器";
const char kTypeRegister[] = "注册";
const char kTypeUnregister[] = "注销";
const char kTypeKeepalive[] = "心跳包";
const char kTypeOffline[] = "离线";
const char kTypeOnline[] = "上线";
const char kTypeAlarm[] = "报警";
const char kTypeCatalog[] = "设备目录";
const char kTypeDeviceInfo[] = "设备信息";
const char kTypeDeviceStatus[] = "设备状态";
const char kTypeRecordInfo[] = "历史文件查询";
const char kTypeDeviceControl[] = "设备控制";
const char kTypeSessionFailed[] = "点播失败";

const char kNoDevice[] = "当前设备ID为空，请在设备树上选择一个设备!";

// Both roles share Qt::UserRole without clashing, because one is read only from tree items and the
// other only from log cells.
constexpr int kLevelRole = Qt::UserRole;     // tree item: its level
constexpr int kFullTextRole = Qt::UserRole;  // log cell of column 4: the whole body
// Widths of the time, type and device columns, plus a starting width for the body column, which
// then stretches to the table's edge.
constexpr int kLogColumnWidths[4] = {200, 100, 200, 100};

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Fills each %s in format with the next text; every other character is copied as is. For example,
// "a%sb%s" with one argument x gives "a" + x + "b". A %s that has no argument left adds nothing,
// and extra arguments are ignored.
std::string Format(const char* format, std::initializer_list<const std::string*> args) {
  // The message texts hold only %s conversions; each takes the next text.
  std::string out;
  auto next = args.begin();
  for (const char* p = format; *p; ++p) {
    // A '%' at the very end of the format is followed by '\0', not 's', so it is copied as a plain
    // character and the loop stops without reading past the end.
    if (p[0] == '%' && p[1] == 's') {
      if (next != args.end()) out += **next++;
      // Skips the 's' of the pair. The loop's own ++p then moves past it.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The fields of an alarm document the console shows and resets by; false
// when the text holds no element.
struct AlarmFields {
  std::string deviceId, priority, time, method;
};
// Parses as UTF-8. The result is false only when no root element parses. A root that lacks some of
// the four children still returns true, and those fields are whatever ZRXmlChildText returns for
// them.
bool ParseAlarm(const std::string& text, AlarmFields* out) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  const TiXmlElement* root = document.RootElement();
  if (!root) return false;
  out->deviceId = ZRXmlChildText(root, "DeviceID");
  out->priority = ZRXmlChildText(root, "AlarmPriority");
  out->time = ZRXmlChildText(root, "AlarmTime");
  out->method = ZRXmlChildText(root, "AlarmMethod");
  return true;
}

// "YYYY-MM-DDThh:mm:ss" as a file-name part: its digits only.
std::string TimeDigits(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
    // The 'T' is kept only when exactly eight digits come before it, so "YYYY-MM-DDThh:mm:ss"
    // becomes "YYYYMMDDThhmmss". A time alone, such as "12:30:05", becomes "123005", and any other
    // letter is dropped.
    if (c == 'T' && out.size() == 8) out += 'T';
  }
  return out;
}

// Only '/' counts as a separator. For example, "a/b/c.ps" gives "a/b", "c.ps" gives ".", and
// "/c.ps" gives an empty string, which OpenVideo then turns into "/" plus the name.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// The icons are compiled into the console's static library; this keeps the
// linker from dropping them.
static void InitConsoleResources() { Q_INIT_RESOURCE(console); }

// A null clock falls back to the system clock. The constructor creates no core: Startup does that,
// and until it runs, every core action in OnCommand does nothing.
CZRGB28181ServerDlg::CZRGB28181ServerDlg(ZRConsoleOptions options, ZRClock* clock, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), clock_(clock ? clock : ZRGetSystemClock()) {
  InitConsoleResources();
  setWindowTitle(QStringLiteral("ZRGB28181 国标平台控制台"));
  setWindowIcon(QIcon(QStringLiteral(":/console/TreeIcon0.png")));
  BuildLayout();
  recordDlg_ = new CRecordInfoDlg(clock_, this);
  // Callbacks post; the window thread handles (in place of a window message).
  connect(this, &CZRGB28181ServerDlg::EventPosted, this, &CZRGB28181ServerDlg::HandleEvent,
          Qt::QueuedConnection);
}

CZRGB28181ServerDlg::~CZRGB28181ServerDlg() { Shutdown(); }

// Gives the button an object name made from its ID and sends its clicks to OnCommand with that ID.
// A repeated ID would replace the map entry, but the earlier button would stay in the window.
QPushButton* CZRGB28181ServerDlg::AddButton(int id, const char* caption) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(QStringLiteral("button%1").arg(id));
  connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
  buttons_[id] = button;
  return button;
}

// Returns nullptr for an ID that AddButton never registered.
QPushButton* CZRGB28181ServerDlg::Button(int id) const {
  auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void CZRGB28181ServerDlg::BuildLayout() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("tree1027"));
  tree_->setHeaderHidden(true);
  tree_->setRootIsDecorated(true);
  tree_->setIconSize(QSize(16, 16));
  // Changing the current item, whether by the operator or by setCurrentItem in TryPlayChannel, is
  // the only route to OnTreeSelection.
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeSelection(current); });

  video_ = new CVideoWnd(this);
  video_->setObjectName(QStringLiteral("video1030"));

  log_ = new QTableWidget(0, 4, this);
  log_->setObjectName(QStringLiteral("log1026"));
  log_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("类型"),
                                   QStringLiteral("设备ID"), QStringLiteral("信息")});
  for (int c = 0; c < 4; ++c) log_->setColumnWidth(c, kLogColumnWidths[c]);
  log_->horizontalHeader()->setStretchLastSection(true);
  log_->verticalHeader()->setVisible(false);
  log_->setShowGrid(true);
  log_->setSelectionBehavior(QAbstractItemView::SelectRows);
  log_->setSelectionMode(QAbstractItemView::SingleSelection);
  log_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A single click picks the row for the alarm buttons; a double click opens the whole body in a
  // viewer.
  connect(log_, &QTableWidget::cellClicked, this, [this](int row, int) { OnLogClicked(row); });
  connect(log_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { OnLogDoubleClicked(row); });

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress1017"));
  // The bar holds a percentage; the label beside it shows the same value as text.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progressText_ = new QLabel(QStringLiteral("0%"), this);
  progressText_->setObjectName(QStringLiteral("progress1037"));
  streamLine_ = new QLineEdit(this);
  streamLine_->setObjectName(QStringLiteral("stream1035"));
  streamLine_->setReadOnly(true);
  timeLine_ = new QLineEdit(this);
  timeLine_->setObjectName(QStringLiteral("time1036"));
  timeLine_->setReadOnly(true);

  // Device control.
  auto* deviceBox = new QGroupBox(QStringLiteral("设备控制"), this);
  auto* deviceGrid = new QGridLayout(deviceBox);
  const std::pair<int, const char*> deviceButtons[] = {
      {kCatalog, "目录查询"},      {kDeviceInfo, "设备信息查询"}, {kDeviceStatus, "设备状态查询"},
      {kShowInfo, "显示设备信息"}, {kShowStatus, "显示设备状态"}, {kRecordQuery, "历史文件查询"},
      {kSetGuard, "布   防"},      {kResetGuard, "撤   防"},      {kStartRecord, "手动录像"},
      {kStopRecord, "停止录像"},   {kReboot, "远程启动"},         {kShowAlarm, "显示报警信息"},
      {kAlarmReset, "报警复位"}};
  // Two buttons per row: button n goes to row n / 2, column n % 2. The thirteen device buttons
  // therefore fill rows 0 to 6, and the last one sits alone in row 6, column 0.
  int n = 0;
  for (const auto& [id, caption] : deviceButtons) {
    deviceGrid->addWidget(AddButton(id, caption), n / 2, n % 2);
    ++n;
  }

  // System.
  auto* systemBox = new QGroupBox(QStringLiteral("系统"), this);
  auto* systemGrid = new QGridLayout(systemBox);
  systemGrid->addWidget(AddButton(kRegisterServer, "注册服务器"), 0, 0);
  systemGrid->addWidget(AddButton(kSettings, "参数设置"), 0, 1);
  systemGrid->addWidget(AddButton(kReplay, "关于"), 1, 0);
  systemGrid->addWidget(AddButton(kExit, "exit"), 1, 1);

  // Multimedia control.
  auto* mediaBox = new QGroupBox(QStringLiteral("多媒体控制"), this);
  auto* mediaGrid = new QGridLayout(mediaBox);
  const std::pair<int, const char*> sessionButtons[] = {{kRealTime, "实时点播"},
                                                        {kPlayback, "回放文件"},
                                                        {kDownload, "文件下载"},
                                                        {kDecoderOutput, "解码器输出"},
                                                        {kStopVideo, "停止视频"}};
  // Three per row: the five session buttons take row 0 and the first two cells of row 1, which
  // leaves rows 2 to 4 free for the PTZ cross.
  n = 0;
  for (const auto& [id, caption] : sessionButtons) {
    mediaGrid->addWidget(AddButton(id, caption), n / 3, n % 3);
    ++n;
  }
  // PTZ as a cross with zoom beside it.
  mediaGrid->addWidget(AddButton(kPtzUp, "上"), 2, 1);
  mediaGrid->addWidget(AddButton(kPtzLeft, "左"), 3, 0);
  mediaGrid->addWidget(AddButton(kPtzStop, "停止"), 3, 1);
  mediaGrid->addWidget(AddButton(kPtzRight, "右"), 3, 2);
  mediaGrid->addWidget(AddButton(kPtzDown, "下"), 4, 1);
  mediaGrid->addWidget(AddButton(kPtzZoomIn, "拉近"), 2, 2);
  mediaGrid->addWidget(AddButton(kPtzZoomOut, "拉远"), 4, 2);
  const std::pair<int, const char*> playButtons[] = {
      {kPlay, "播放"}, {kPause, "暂停"}, {kFast, "快放"}, {kSlow, "慢放"}};
  n = 0;
  auto* playRow = new QHBoxLayout();
  for (const auto& [id, caption] : playButtons) playRow->addWidget(AddButton(id, caption));
  // The play, pause, fast and slow row spans all three columns of row 5, below the cross.
  mediaGrid->addLayout(playRow, 5, 0, 1, 3);

  auto* controls = new QVBoxLayout();
  controls->addWidget(deviceBox);
  controls->addWidget(mediaBox);
  controls->addWidget(systemBox);
  controls->addStretch(1);

  auto* statsRow = new QHBoxLayout();
  statsRow->addWidget(progress_, 2);
  statsRow->addWidget(progressText_);
  statsRow->addWidget(streamLine_, 3);
  statsRow->addWidget(timeLine_, 2);

  // The video window takes the free space; tree and log can be resized.
  auto* videoArea = new QWidget(this);
  auto* videoLayout = new QVBoxLayout(videoArea);
  videoLayout->setContentsMargins(0, 0, 0, 0);
  videoLayout->addWidget(video_, 1);
  videoLayout->addLayout(statsRow);

  auto* upper = new QSplitter(Qt::Horizontal, this);
  upper->addWidget(tree_);
  upper->addWidget(videoArea);
  upper->setStretchFactor(0, 0);
  upper->setStretchFactor(1, 1);
  // These are starting widths for the tree and the video area. Stretch factors 0 and 1 give any
  // later extra width to the video area.
  upper->setSizes({260, 640});

  auto* vertical = new QSplitter(Qt::Vertical, this);
  vertical->addWidget(upper);
  vertical->addWidget(log_);
  vertical->setStretchFactor(0, 3);
  vertical->setStretchFactor(1, 1);

  auto* top = new QHBoxLayout(this);
  top->addWidget(vertical, 1);
  top->addLayout(controls);
  resize(1280, 800);
}

// A second call does no work and only reports whether the first call produced a core. A failed
// settings load is reported and leaves the defaults in settings_; the missing flag is not
// consulted here.
bool CZRGB28181ServerDlg::Startup() {
  if (started_) return core_ != nullptr;
  started_ = true;
  // Used again by Shutdown to save, and by OpenVideo as a fallback folder for downloads.
  configPath_ = options_.configPath.empty() ? DefaultSettingsPath() : options_.configPath;
  bool missing = false;
  std::string error;
  if (!LoadSettings(configPath_, &settings_, &missing, &error)) {
    std::fprintf(stderr, "ZRGB28181Server: cannot read settings %s; using defaults\n",
                 error.c_str());
  }
  // An empty address is guessed for this run only (as the headless program
  // does): the settings keep it empty.
  ServerConfig local = settings_.local;
  // Only the copy gets the guessed address, so the saved settings keep an empty address and the
  // next run guesses again.
  if (local.address.empty()) local.address = ZRFirstHostIPv4();
  if (local.address.empty()) local.address = "0.0.0.0";  // every interface
  streamFile_ = ::StreamFilePath(settings_, configPath_);

  ResetStatistics();
  progress_->setRange(0, 100);

  // The tree: one root, the local server.
  tree_->clear();
  // The root shows the ID from the settings. Its level decides the buttons when it is selected.
  auto* root = new QTreeWidgetItem(QStringList{Q(settings_.local.id)});
  root->setData(0, kLevelRole, kLevelServer);
  root->setIcon(0, QIcon(QStringLiteral(":/console/TreeIcon0.png")));
  tree_->addTopLevelItem(root);

  // Both alarm buttons wait until an alarm row in the log is clicked (OnLogClicked). UpdateButtons
  // never touches them.
  Button(kAlarmReset)->setEnabled(false);
  Button(kShowAlarm)->setEnabled(false);

  // Create receives the local configuration in the first slot and nullptr in the second, plus this
  // window, whose On... methods take the core's events, and the clock.
  const ServerConfig* lines[2] = {&local, nullptr};
  core_ = ZRGB28181Base::Create(lines, this, nullptr, clock_);
  // Its queries, controls and INVITEs are relayed whether or not we register with it.
  if (core_) core_->SetUpperPlatform(settings_.upper);
  if (core_) core_->SetListItemLimit(settings_.listItemLimit);
  if (!core_) {
    std::fprintf(stderr, "ZRGB28181Server: the server core could not be started\n");
  } else if (core_->ListeningPort() == 0) {
    std::fprintf(stderr, "ZRGB28181Server: cannot listen on %s:%d\n", local.address.c_str(),
                 local.port);
  }

  // The player library draws into this window's screen.
  playerLib_ = ZRPlayerDefLibInit(reinterpret_cast<void*>(winId())) == 1;

  // Ticks every second. OnTimer refreshes the statistics only while a session is open.
  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &CZRGB28181ServerDlg::OnTimer);
  timer_->start(1000);
  UpdateButtons();

  // Registration with the upper platform at start goes through the same path as the button, so the
  // button's caption follows it.
  if (options_.registerUpper && core_) OnCommand(kRegisterServer);
  if (!options_.playChannel.empty()) {
    // Devices that registered before the window handled their events are
    // looked at once now; later ones as their events come in.
    QMetaObject::invokeMethod(
        this, [this] { TryPlayChannel(); }, Qt::QueuedConnection);
  }
  return core_ != nullptr;
}

void CZRGB28181ServerDlg::Shutdown() {
  // It runs once, and only after Startup. A window that was never started saves no settings.
  if (shutDown_ || !started_) return;
  shutDown_ = true;
  if (timer_) timer_->stop();
  // The session is closed and the replay stopped before the core is deleted, because CloseSession
  // needs the core. The registration is withdrawn before Stop for the same reason.
  if (session_) StopVideo();
  video_->StopReplay();
  if (registration_ && core_) {
    core_->UnregisterFromServer(registration_);
    registration_ = nullptr;
  }
  if (playerLib_) {
    ZRPlayerDefLibRelease();
    playerLib_ = false;
  }
  if (core_) {
    core_->Stop();
    delete core_;
    core_ = nullptr;
  }
  std::string error;
  // Saves even when the core failed to start, so changes made in the settings dialog are kept.
  if (!SaveSettings(configPath_, settings_, &error)) {
    std::fprintf(stderr, "ZRGB28181Server: settings not saved: %s\n", error.c_str());
  }
}

// Closing by the window frame and by the exit button both end here, so Shutdown runs before
// destruction calls it again as a no-op.
void CZRGB28181ServerDlg::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

// --- callbacks: event thread, server lock held; they only post ---------------

void CZRGB28181ServerDlg::Post(const std::string& deviceId, const std::string& info,
                               const char* type, int complete) {
  // Bodies are shown in UTF-8 whatever character set the device wrote.
  emit EventPosted(Q(deviceId), Q(info.empty() ? info : ZRManscdpDisplayText(info)),
                   QString::fromUtf8(type), complete);
}

void CZRGB28181ServerDlg::OnServerRegister(ZRGB28181Base::RegistrationInfo* registration,
                                           int unregister, int success, void*) {
  // Success of a registration or an unregistration is logged under the upper platform's ID. A
  // failed unregistration is neither logged nor changes the button.
  if (success) {
    Post(settings_.upper.id, "", unregister ? kTypeServerUnregister : kTypeServerRegister, 0);
    if (!unregister && registration) {
      // After a failure the core registers again with a new record.
      QMetaObject::invokeMethod(
          this,
          [this, registration] {
            // When OnCommand has already stored the record that RegisterToServer returned, the
            // same pointer arrives here and nothing changes. A record from a retry after failure
            // replaces the old one and fixes the caption.
            if (registration_ == registration) return;
            registration_ = registration;
            Button(kRegisterServer)->setText(QString::fromUtf8(kTypeServerUnregister));
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // A failed registration's record is gone: forget it and offer the button again.
  if (!unregister) {
    QMetaObject::invokeMethod(
        this,
        [this, registration] {
          // Compared with the stored record, so the failure of an older attempt does not clear a
          // newer registration.
          if (registration_ != registration) return;
          registration_ = nullptr;
          Button(kRegisterServer)->setText(QString::fromUtf8(kTypeServerRegister));
        },
        Qt::QueuedConnection);
  }
}

void CZRGB28181ServerDlg::OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent*, int unregister,
                                     void*) {
  // A null agent is logged with an empty device ID.
  Post(agent ? agent->id : std::string(), "", unregister ? kTypeUnregister : kTypeRegister, 0);
}

void CZRGB28181ServerDlg::OnOnline(ZRGB28181UserAgent* agent, int online, void*) {
  Post(agent ? agent->id : std::string(), "", online ? kTypeOnline : kTypeOffline, 0);
}

void CZRGB28181ServerDlg::OnKeepalive(ZRGB28181UserAgent*, const std::string& deviceId,
                                      const std::string& body, const std::string&, void*) {
  Post(deviceId, body, kTypeKeepalive, 0);
}

void CZRGB28181ServerDlg::OnAlarm(ZRGB28181UserAgent*, const std::string& deviceId,
                                  const std::string& body, const std::string&, void*) {
  Post(deviceId, body, kTypeAlarm, 0);
}

void CZRGB28181ServerDlg::OnCatalog(ZRGB28181UserAgent*, const std::string& deviceId,
                                    const std::string& body, int complete, void*) {
  Post(deviceId, body, kTypeCatalog, complete);
}

void CZRGB28181ServerDlg::OnDeviceInfo(ZRGB28181UserAgent*, const std::string& deviceId,
                                       const std::string& body, int complete, void*) {
  Post(deviceId, body, kTypeDeviceInfo, complete);
}

void CZRGB28181ServerDlg::OnDeviceStatus(ZRGB28181UserAgent*, const std::string& deviceId,
                                         const std::string& body, int complete, void*) {
  Post(deviceId, body, kTypeDeviceStatus, complete);
}

void CZRGB28181ServerDlg::OnRecordInfo(ZRGB28181UserAgent*, const std::string& deviceId,
                                       const std::string& body, int complete, void*) {
  Post(deviceId, body, kTypeRecordInfo, complete);
}

void CZRGB28181ServerDlg::OnDeviceControl(ZRGB28181UserAgent*, const std::string& deviceId,
                                          const std::string& body, ZRGB28181Base::CMD*, void*) {
  Post(deviceId, body, kTypeDeviceControl, 0);
}

void CZRGB28181ServerDlg::OnMediaNotify(ZRGB28181Base::SessionInfo* session, void*) {
  // The end of a playback or download: full progress, then stop the video.
  QMetaObject::invokeMethod(
      this,
      [this, session] {
        // The session pointer is only compared, never dereferenced, on the window thread; a notice
        // for a session this window already closed is ignored.
        if (session != session_) return;  // not the session this window shows
        progress_->setValue(100);
        progressText_->setText(Q(ZRFormatProgressText(100)));
        // Goes through the stop button's path, so a running replay is stopped as well.
        OnCommand(kStopVideo);
      },
      Qt::QueuedConnection);
}

// The session is read only here, during the callback, while the core still holds it. A status of 0
// is logged as "no answer", and a status of 486, for example, as "refused with 486".
void CZRGB28181ServerDlg::OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void*) {
  // The core deletes the session after this call: the window forgets it.
  Post(session ? session->request.channelId : std::string(),
       status ? "refused with " + std::to_string(status) : "no answer", kTypeSessionFailed, 0);
  QMetaObject::invokeMethod(
      this,
      [this, session] {
        // Compared only. When the failed session is the one on show, its receiver is stopped
        // without CloseSession, because the core deletes the session itself.
        if (session != session_) return;
        session_ = nullptr;
        video_->StopReceiving();
        UpdateButtons();
      },
      Qt::QueuedConnection);
}

// --- window thread -------------------------------------------------------------

void CZRGB28181ServerDlg::InsertLogRow(const QString& deviceId, const QString& info,
                                       const QString& type) {
  // The time comes from the injected clock in local time, zero-padded; for example, hour 9, minute
  // 5, second 7 and 42 milliseconds give "09:05:07.042".
  const ZRTimeFields t = clock_->LocalNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  log_->insertRow(0);  // the newest event on top
  // The cell shows the folded XML, while the whole body is kept under kFullTextRole for the viewer
  // and for alarm parsing.
  auto* infoItem = new QTableWidgetItem(Q(ZRFoldXml(S(info))));
  infoItem->setData(kFullTextRole, info);
  QTableWidgetItem* items[4] = {new QTableWidgetItem(QString::fromLatin1(stamp)),
                                new QTableWidgetItem(type), new QTableWidgetItem(deviceId),
                                infoItem};
  // Every cell of an alarm row gets a red background, so alarms stand out in the list.
  const bool alarm = type == QString::fromUtf8(kTypeAlarm);
  for (int c = 0; c < 4; ++c) {
    if (alarm) items[c]->setBackground(QColor(255, 0, 0));
    log_->setItem(0, c, items[c]);
  }
}

// Searches only the root's direct children, which are the devices, by their text. It returns
// nullptr when no device matches or when the tree has no root.
QTreeWidgetItem* CZRGB28181ServerDlg::DeviceItem(const QString& id) const {
  QTreeWidgetItem* root = tree_->topLevelItem(0);
  if (!root) return nullptr;
  for (int i = 0; i < root->childCount(); ++i) {
    if (root->child(i)->text(0) == id) return root->child(i);
  }
  return nullptr;
}

// The icon file is chosen by the level number, so each level needs a matching TreeIcon resource.
static QTreeWidgetItem* NewTreeItem(const std::string& text, int level) {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(text)});
  item->setData(0, kLevelRole, level);
  item->setIcon(0, QIcon(QStringLiteral(":/console/TreeIcon%1.png").arg(level)));
  return item;
}

// The event is logged first, so it shows even when no core exists or the agent is no longer known.
void CZRGB28181ServerDlg::HandleEvent(QString deviceId, QString info, QString type, int complete) {
  InsertLogRow(deviceId, info, type);
  if (!core_) return;
  QTreeWidgetItem* root = tree_->topLevelItem(0);
  const std::string type8 = S(type);
  if (type8 == kTypeUnregister) {
    // The core drops the agent right after reporting its unregistration, so
    // the item goes by the reported ID, not through the agent.
    delete DeviceItem(deviceId);
    if (root) root->setExpanded(true);
    if (currentId_ == S(deviceId)) currentId_.clear();
    UpdateButtons();
    return;
  }
  {
    // The agent's catalog, status and records belong to the core and are read only while its lock
    // is held.
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    ZRGB28181UserAgent* agent = core_->FindUserAgent(S(deviceId));
    if (!agent || !root) return;
    const QString agentId = Q(agent->id);
    if (type8 == kTypeRegister) {
      // A registering device loses its old item and channels, so a device that registers again
      // appears once, with no channels until the catalog answers.
      delete DeviceItem(agentId);
      root->addChild(NewTreeItem(agent->id, kLevelDevice));
      currentId_ = agent->id;
      root->setExpanded(true);
      // Catalog, device information and status follow every registration.
      // The queries carry the device's ID: another registration handled
      // before they run changes the current ID.
      const std::string id = agent->id;
      QMetaObject::invokeMethod(
          this,
          [this, id] {
            // Kinds 1 to 3 are the same kinds that OnCommand sends for the catalog, device
            // information and status buttons.
            for (int kind = 1; kind <= 3; ++kind) SendQuery(kind, id);
          },
          Qt::QueuedConnection);
    } else if (type8 == kTypeCatalog && complete) {
      if (QTreeWidgetItem* item = DeviceItem(agentId)) {
        qDeleteAll(item->takeChildren());
        for (const ZRGB28181Catalog* c : agent->catalog)
          item->addChild(NewTreeItem(c->DeviceID, kLevelChannel));
        item->setExpanded(true);
      }
    } else if (type8 == kTypeDeviceStatus) {
      if (QTreeWidgetItem* item = DeviceItem(agentId)) {
        for (const ZRGB28181DeviceStatus::Item* s : agent->status.items) {
          bool present = false;
          for (int i = 0; i < item->childCount() && !present; ++i)
            present = item->child(i)->text(0) == Q(s->DeviceID);
          if (!present) item->addChild(NewTreeItem(s->DeviceID, kLevelChannel));
        }
      }
    } else if (type8 == kTypeRecordInfo && complete) {
      // Records belong to the channel whose text equals the reported ID. Only the first such
      // channel under the device gets them, listed by start time.
      if (QTreeWidgetItem* item = DeviceItem(agentId)) {
        for (int i = 0; i < item->childCount(); ++i) {
          QTreeWidgetItem* channel = item->child(i);
          if (channel->text(0) != deviceId) continue;
          // A new answer replaces the records of an earlier query.
          qDeleteAll(channel->takeChildren());
          for (const ZRGB28181RecordInfo* r : agent->records)
            channel->addChild(NewTreeItem(r->StartTime, kLevelRecord));
          channel->setExpanded(true);
          break;
        }
      }
    }
  }
  // These events can make the channel named on the command line known, so the pending play is
  // retried.
  if (type8 == kTypeRegister || type8 == kTypeCatalog || type8 == kTypeDeviceStatus) {
    TryPlayChannel();
  }
}

void CZRGB28181ServerDlg::TryPlayChannel() {
  // It waits while a session is open, and does nothing when no play was asked for or the channel
  // is not known to the core.
  if (options_.playChannel.empty() || !core_ || session_) return;
  const std::string channel = options_.playChannel;
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    if (!core_->FindUserAgent(channel)) return;
  }
  // Cleared before playing, so the play is attempted only once, even if OpenVideo then fails.
  options_.playChannel.clear();
  // As if the operator had selected the channel and pressed "实时点播".
  const QList<QTreeWidgetItem*> found =
      tree_->findItems(Q(channel), Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty()) {
    // Selecting the item goes through OnTreeSelection, which sets the current ID and level.
    // Without an item, both are set directly instead.
    tree_->setCurrentItem(found.front());
  } else {
    currentId_ = channel;
    currentLevel_ = kLevelChannel;
  }
  OnCommand(kRealTime);
}

void CZRGB28181ServerDlg::OnTreeSelection(QTreeWidgetItem* current) {
  // An item with empty text leaves the current selection as it was.
  if (!current || current->text(0).isEmpty()) return;
  currentId_ = S(current->text(0));
  currentLevel_ = current->data(0, kLevelRole).toInt();
  if (currentLevel_ == kLevelRecord && current->parent()) {
    // For a record, the parent is its channel; OpenVideo sends that ID for playback and download.
    // Other levels leave parentId_ unchanged.
    parentId_ = S(current->parent()->text(0));
  }
  // Any change of selection ends the open session.
  if (session_) StopVideo();
  UpdateButtons();
}

void CZRGB28181ServerDlg::OnLogClicked(int row) {
  QTableWidgetItem* type = log_->item(row, 1);
  QTableWidgetItem* info = log_->item(row, 3);
  if (!type || !info) return;
  // The body is stored for any row, but the flag lets the alarm buttons use it only when the row
  // is an alarm.
  selectedAlarm_ = S(info->data(kFullTextRole).toString());
  selectedIsAlarm_ = type->text() == QString::fromUtf8(kTypeAlarm);
  Button(kShowAlarm)->setEnabled(selectedIsAlarm_);
  Button(kAlarmReset)->setEnabled(selectedIsAlarm_);
}

void CZRGB28181ServerDlg::OnLogDoubleClicked(int row) {
  QTableWidgetItem* type = log_->item(row, 1);
  QTableWidgetItem* info = log_->item(row, 3);
  if (!type || !info) return;
  const QString text = info->data(kFullTextRole).toString();
  // A row with no body, such as a registration, opens no viewer.
  if (text.isEmpty()) return;
  CXMLDlg viewer(S(text), S(type->text()), this);
  ZRRunDialog(viewer);
}

void CZRGB28181ServerDlg::UpdateButtons() {
  static const int kAll[] = {
      kCatalog,    kDeviceInfo,  kDeviceStatus, kRecordQuery, kShowStatus,    kShowInfo, kSetGuard,
      kResetGuard, kStartRecord, kStopRecord,   kReboot,      kPtzStop,       kPtzUp,    kPtzDown,
      kPtzLeft,    kPtzRight,    kPtzZoomIn,    kPtzZoomOut,  kPlay,          kPause,    kFast,
      kSlow,       kPlayback,    kRealTime,     kDownload,    kDecoderOutput, kStopVideo};
  // Everything is disabled first and then enabled by level. The system buttons and the two alarm
  // buttons are not in the list, so this method leaves them alone.
  for (int id : kAll) Button(id)->setEnabled(false);
  // Without a current ID, the selection counts as the server, which enables no device or session
  // button.
  if (currentId_.empty()) currentLevel_ = kLevelServer;
  const bool open = session_ != nullptr;
  auto enable = [this](std::initializer_list<int> ids) {
    for (int id : ids) Button(id)->setEnabled(true);
  };
  if (currentLevel_ == kLevelDevice) {
    enable({kCatalog, kDeviceInfo, kDeviceStatus, kShowStatus, kShowInfo, kReboot});
  } else if (currentLevel_ == kLevelChannel) {
    enable({kRecordQuery, kSetGuard, kResetGuard, kStartRecord, kStopRecord});
    // A channel can start a live view or decoder output only while no session is open; its query
    // and control buttons stay enabled either way.
    if (!open) enable({kRealTime, kDecoderOutput});
  } else if (currentLevel_ == kLevelRecord) {
    if (!open) enable({kPlayback, kDownload});
  }
  // Without a session, a running replay of the stored stream offers stop and the player controls.
  if (!open && video_->ReplayActive()) {
    // The replay of the stored stream: its own player takes the playback buttons.
    enable({kStopVideo, kPlay, kPause, kFast, kSlow});
  }
  if (open) {
    if (currentLevel_ != kLevelServer) enable({kStopVideo});
    // Mode 0 is the live view, which gets PTZ. Modes 1 and 2 get playback control instead, and
    // only while something other than the server is selected.
    if (sessionMode_ == 0) {
      enable({kPtzStop, kPtzUp, kPtzDown, kPtzLeft, kPtzRight, kPtzZoomIn, kPtzZoomOut});
    } else if (currentLevel_ != kLevelServer) {
      // Playback and download both take MANSRTSP play, pause and speed.
      enable({kPlay, kPause, kFast, kSlow});
    }
  }
}

bool CZRGB28181ServerDlg::NeedDevice() {
  if (!currentId_.empty()) return true;
  // The message is shown and false returned, so every caller stops there.
  ZRShowMessage(this, QString::fromUtf8(kNoDevice), true);
  return false;
}

// It does not check the current ID, because queued registration queries pass the device's own ID.
void CZRGB28181ServerDlg::SendQuery(int kind, const std::string& deviceId) {
  if (!core_) return;
  CommandRequest request;
  request.kind = kind;
  request.deviceId = deviceId;
  core_->SendCommand(request);
}

void CZRGB28181ServerDlg::SendControl(int kind, int option) {
  if (!NeedDevice() || !core_) return;
  CommandRequest request;
  request.kind = kind;
  request.option = option;
  request.deviceId = currentId_;
  // Only kind 5, which the PTZ buttons use, carries the PTZ address and speed from the settings.
  if (kind == 5) {
    request.code = settings_.ptzAddress;
    request.speed = settings_.ptzSpeed;
  }
  core_->SendCommand(request);
}

// Reads the agent's stored status under the core's lock. An unknown ID or a missing core gives
// empty text, so the message box shows nothing.
std::string CZRGB28181ServerDlg::DeviceStatusText(const std::string& id) {
  if (!core_) return {};
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  const ZRGB28181UserAgent* agent = core_->FindUserAgent(id);
  if (!agent) return {};
  const ZRGB28181DeviceStatus& s = agent->status;
  std::string text =
      Format("设备ID: %s\r\n查询结果: %s\r\n在线状态: %s\r\n状态信息: %s\r\n记录状态: %s\r\n",
             {&s.DeviceID, &s.Result, &s.Online, &s.Status, &s.Record});
  for (const ZRGB28181DeviceStatus::Item* item : s.items) {
    text += Format("\t设备ID: %s\r\n\t布防状态: %s\r\n", {&item->DeviceID, &item->DutyStatus});
  }
  return text;
}

// Built from the agent's last stored device information, under the core's lock. It is empty when
// the agent or the core is missing.
std::string CZRGB28181ServerDlg::DeviceInfoText(const std::string& id) {
  if (!core_) return {};
  std::lock_guard<std::recursive_mutex> guard(core_->Lock());
  const ZRGB28181UserAgent* agent = core_->FindUserAgent(id);
  if (!agent) return {};
  const ZRGB28181DeviceInfo& i = agent->info;
  return Format(
      "设备ID: %s\r\n查询结果: %s\r\n设备类型: %s\r\n制造商: %s\r\n模式: %s\r\n最大通道数: "
      "%s\r\n最大报警数: %s\r\n",
      {&i.DeviceID, &i.Result, &i.DeviceType, &i.Manufacturer, &i.Model, &i.MaxCamera,
       &i.MaxAlarm});
}

void CZRGB28181ServerDlg::OnCommand(int id) {
  switch (id) {
    case kCatalog:
    case kDeviceInfo:
    case kDeviceStatus:
      // id - kCatalog + 1 gives kinds 1, 2 and 3 only when these three IDs are consecutive, and
      // matches the kinds queued after a registration.
      if (NeedDevice()) SendQuery(id - kCatalog + 1, currentId_);
      break;
    case kRecordQuery: {
      if (!NeedDevice()) break;
      // The dialog's result is not examined, so the query is sent even when the dialog is
      // cancelled.
      recordDlg_->Run();
      // Sent whichever button closed the dialog, with its stored values.
      CommandRequest request;
      request.kind = 4;
      request.deviceId = currentId_;
      request.code = recordDlg_->RecordType();
      request.startTime = recordDlg_->StartTime();
      request.endTime = recordDlg_->EndTime();
      if (core_) core_->SendCommand(request);
      break;
    }
    case kSetGuard:
      // Setting and resetting the guard share kind 7 and differ only by option 0 or 1. Recording
      // uses kind 6 the same way, and reboot uses kind 10.
      SendControl(7, 0);
      break;
    case kResetGuard:
      SendControl(7, 1);
      break;
    case kStartRecord:
      SendControl(6, 0);
      break;
    case kStopRecord:
      SendControl(6, 1);
      break;
    case kReboot:
      SendControl(10, 0);
      break;
    case kPtzUp:
    case kPtzDown:
    case kPtzLeft:
    case kPtzRight:
    case kPtzZoomIn:
    case kPtzZoomOut:
      // The option is the offset from kPtzUp, so each direction and zoom has its own option. Stop
      // uses option 6.
      SendControl(5, id - kPtzUp);
      break;
    case kPtzStop:
      SendControl(5, 6);
      break;
    case kAlarmReset: {
      if (!NeedDevice() || !selectedIsAlarm_) break;
      AlarmFields alarm;
      if (!ParseAlarm(selectedAlarm_, &alarm) || !core_) break;
      CommandRequest request;
      request.kind = 9;
      // The reset goes to the device named in the alarm body, not to the tree selection. A method
      // that is not a number gives code 0 through atoi.
      request.deviceId = alarm.deviceId;
      request.code = std::atoi(alarm.method.c_str());
      core_->SendCommand(request);
      break;
    }
    case kShowAlarm: {
      if (!NeedDevice() || !selectedIsAlarm_) break;
      AlarmFields alarm;
      if (!ParseAlarm(selectedAlarm_, &alarm)) break;
      // Priority and method are shown as the texts that ZRAlarmPriorityText and ZRAlarmMethodText
      // give for the parsed values.
      const std::string priority = ZRAlarmPriorityText(alarm.priority);
      const std::string method = ZRAlarmMethodText(alarm.method);
      ZRShowMessage(this,
                    Q(Format("设备%s已经产生了报警\r\n报警级别:%s\r\n产生报警时间：%s\r\n报警方式:%"
                             "s\r\n\r\n",
                             {&alarm.deviceId, &priority, &alarm.time, &method})),
                    false);
      break;
    }
    case kShowStatus:
      if (NeedDevice()) ZRShowMessage(this, Q(DeviceStatusText(currentId_)), false);
      break;
    case kShowInfo:
      if (NeedDevice()) ZRShowMessage(this, Q(DeviceInfoText(currentId_)), false);
      break;
    case kRealTime:
      // sessionMode_ is kept after OpenVideo, because UpdateButtons reads it to choose between the
      // PTZ and playback controls.
      sessionMode_ = 0;
      OpenVideo();
      break;
    case kPlayback:
      sessionMode_ = 1;
      OpenVideo();
      break;
    case kDownload:
      sessionMode_ = 2;
      OpenVideo();
      break;
    case kPlay:
      // Action codes: 0 play, 1 pause, 3 fast, 2 slow. ControlPlayback sends them to the session
      // and to the player.
      ControlPlayback(0);
      break;
    case kPause:
      ControlPlayback(1);
      break;
    case kFast:
      ControlPlayback(3);
      break;
    case kSlow:
      ControlPlayback(2);
      break;
    case kStopVideo:
      if (session_) StopVideo();
      // Stop ends both a session and a replay of the stored stream, whichever of them is running.
      if (video_->ReplayActive()) {
        video_->StopReplay();
        UpdateButtons();
      }
      break;
    case kReplay:
      // Off the window thread, at the stream's pace; a missing file is silent.
      video_->StartReplay(streamFile_);
      UpdateButtons();
      break;
    case kRegisterServer:
      if (!core_) break;
      if (registration_) {
        // Withdrawal is immediate: the record and the caption are cleared without waiting for the
        // callback.
        core_->UnregisterFromServer(registration_);
        registration_ = nullptr;
        Button(kRegisterServer)->setText(QString::fromUtf8(kTypeServerRegister));
      } else {
        // The returned record is stored at once. OnServerRegister later confirms it, or clears it
        // if the registration fails.
        registration_ = core_->RegisterToServer(settings_.upper);
        if (registration_) {
          Button(kRegisterServer)->setText(QString::fromUtf8(kTypeServerUnregister));
        }
      }
      break;
    case kSettings: {
      // The dialog edits settings_ in place and receives the core, which may be null. Shutdown
      // saves the edits.
      CSettingsDlg dialog(&settings_, core_, this);
      ZRRunDialog(dialog);
      break;
    }
    case kExit:
      // close() raises closeEvent, which runs Shutdown.
      close();
      break;
    default:  // 1032 and Enter: nothing
      break;
  }
}

void CZRGB28181ServerDlg::ResetStatistics() {
  // The trimmed stream line matches what RefreshStatistics shows.
  streamLine_->setText(Q(ZRFormatStreamLine(0, 0)).trimmed());
  timeLine_->setText(Q(ZRFormatTimeLine(0, 0)));
  progress_->setValue(0);
  progressText_->setText(Q(ZRFormatProgressText(0)));
}

void CZRGB28181ServerDlg::RefreshStatistics() {
  const ZRMediaReceiverStats stats = video_->GetStats();
  // The stream line ends with a line break; a one-line field drops it.
  streamLine_->setText(Q(ZRFormatStreamLine(stats.receivedBytes, stats.elapsedMs)).trimmed());
  timeLine_->setText(Q(ZRFormatTimeLine(stats.elapsedMs, stats.durationMs)));
  // The percentage of elapsed time over the duration, as OpenVideo derived it from the record
  // span. A live view has duration 0.
  const int percent = ZRProgressPercent(stats.elapsedMs, stats.durationMs);
  progress_->setValue(percent);
  progressText_->setText(Q(ZRFormatProgressText(percent)));
}

void CZRGB28181ServerDlg::OnTimer() {
  // Statistics are refreshed only for a session; a replay does not update them.
  if (session_) RefreshStatistics();
}

void CZRGB28181ServerDlg::OpenVideo() {
  if (!NeedDevice()) return;
  // The statistics are reset even when a session is already open and nothing new starts.
  ResetStatistics();
  if (!core_ || session_) return;
  SessionRequest request;
  request.type = sessionMode_;
  // A live view asks for the selected channel. Playback and download ask for the record's channel,
  // with the record's start text as timePoint.
  request.channelId = sessionMode_ == 0 ? currentId_ : parentId_;
  request.timePoint = currentId_;
  request.receiverAddress = settings_.mediaReceiver.address;
  request.receiverPort = settings_.mediaReceiver.port;
  // A random SSRC in the range 0 to 999999999.
  request.ssrc = static_cast<int>(std::random_device()() % 1000000000u);
  // A download's stream goes to a file of its own, named after the channel
  // and the record's start; the others to the stream file of the settings.
  std::string file = streamFile_;
  if (sessionMode_ == 2) {
    // For example, a stream file "/data/stream.ps", channel "ch1" and record "YYYY-MM-DDThh:mm:ss"
    // give "/data/ch1_YYYYMMDDThhmmss.ps". Without a stream file, the folder of the config file is
    // used.
    file = FolderOf(streamFile_.empty() ? configPath_ : streamFile_) + "/" + request.channelId +
           "_" + TimeDigits(currentId_) + ".ps";
  }
  // The receiver listens before the device is asked to send, so the first
  // packets of a quick device are not lost.
  const bool receiving = video_->StartReceiving(settings_.mediaReceiver.port, file) == 1;
  {
    std::lock_guard<std::recursive_mutex> guard(core_->Lock());
    session_ = core_->OpenSession(request);
    if (session_) {
      const ZRGB28181RecordInfo& record = session_->record;
      const int64_t span = record.end - record.start;
      // The record span is in seconds and the duration in milliseconds: start 100 and end 160 give
      // 60000. A span of zero or less gives 0.
      video_->SetDuration(span > 0 ? static_cast<uint32_t>(span * 1000) : 0);
    }
  }
  if (!session_) {
    if (receiving) video_->StopReceiving();
    return;
  }
  // Cleared for live views and playback, so only a download leaves a file name behind.
  downloadFile_ = sessionMode_ == 2 ? file : std::string();
  UpdateButtons();
}

void CZRGB28181ServerDlg::StopVideo() {
  // The receiver and its player stop before the core closes the session, and the pointer is
  // dropped so callbacks for it are then ignored.
  video_->StopReceiving();
  if (core_) core_->CloseSession(session_);
  session_ = nullptr;
  UpdateButtons();
}

void CZRGB28181ServerDlg::ControlPlayback(int action) {
  // The device is told first. Without a session, only the local player of a replay is controlled.
  if (core_ && session_) {
    SessionControl control;
    control.action = action;
    core_->ControlSession(session_, control);
  }
  // Then the player: the live one, or the replay's without a session.
  void* player = video_->PlaybackPlayer();
  switch (action) {
    case 0:
      ZRPlayerDefPlay(player);
      break;
    case 1:
      ZRPlayerDefPause(player);
      break;
    case 2:
      // Slow and fast both use a factor of 2.
      ZRPlayerDefSlow(player, 2);
      break;
    case 3:
      ZRPlayerDefFast(player, 2);
      break;
    default:
      break;
  }
}

// --- program ---------------------------------------------------------------------

bool ZRConsoleDisplayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}
