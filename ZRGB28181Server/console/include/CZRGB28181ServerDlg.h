// The operator console's main window: the device tree (server, devices,
// channels, record files), the event log, the video window with its
// statistics, and the command buttons. It owns the server core and is its
// callback; the callbacks run on the core's event thread and only post
// events to the window thread (queued signals), so the tree and the log
// change on the window thread alone.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "ZRGB28181Base.h"
#include "ZRGB28181Callback.h"
#include "ZRGB28181Clock.h"
#include "ZRSettings.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class CRecordInfoDlg;
class CVideoWnd;

struct ZRConsoleOptions {
  std::string configPath;      // empty: config.ini beside the program
  bool registerUpper = false;  // register with the upper platform at start
  std::string playChannel;     // play this channel in real time once it is known
};

class CZRGB28181ServerDlg : public QWidget, public ZRGB28181Callback {
  Q_OBJECT
 public:
  // Control ids of the buttons (their captions are in the .cpp).
  enum : int {
    kExit = 2,
    kSettings = 1001,
    kRegisterServer = 1002,
    kCatalog = 1003,
    kDeviceInfo = 1004,
    kDeviceStatus = 1005,
    kSetGuard = 1006,
    kStartRecord = 1007,
    kReboot = 1008,
    kRecordQuery = 1009,
    kPtzUp = 1010,
    kPtzDown = 1011,
    kPtzLeft = 1012,
    kPtzRight = 1013,
    kPtzZoomIn = 1014,
    kPtzZoomOut = 1015,
    kPtzStop = 1016,
    kPlay = 1018,
    kPause = 1019,
    kFast = 1020,
    kSlow = 1021,
    kReplay = 1022,
    kPlayback = 1023,
    kRealTime = 1024,
    kDownload = 1025,
    kResetGuard = 1028,
    kStopRecord = 1029,
    kAlarmReset = 1031,
    kDecoderOutput = 1032,
    kStopVideo = 1034,
    kShowStatus = 1038,
    kShowInfo = 1039,
    kShowAlarm = 1040,
  };
  // Tree levels (item data and icon index).
  enum : int { kLevelServer = 0, kLevelDevice = 1, kLevelChannel = 2, kLevelRecord = 3 };

  explicit CZRGB28181ServerDlg(ZRConsoleOptions options, ZRClock* clock = nullptr,
                               QWidget* parent = nullptr);
  ~CZRGB28181ServerDlg() override;

  // Loads the settings, builds the tree root and starts the core and the
  // once-a-second timer. False when the core could not be created (the
  // window still works, without core commands).
  bool Startup();
  // Stops the video, unregisters upstream, stops the core and saves the
  // settings. Runs once; closing the window calls it.
  void Shutdown();

  // Runs one command of the window (a button's id).
  void OnCommand(int id);
  // Refreshes the statistics lines and the progress (the timer does it once
  // a second while a session is open).
  void RefreshStatistics();

  // For the tests and the program.
  QPushButton* Button(int id) const;
  QTreeWidget* Tree() const { return tree_; }
  QTableWidget* EventLog() const { return log_; }
  QLineEdit* StreamLine() const { return streamLine_; }
  QLineEdit* TimeLine() const { return timeLine_; }
  QProgressBar* Progress() const { return progress_; }
  QLabel* ProgressText() const { return progressText_; }
  CVideoWnd* VideoWnd() const { return video_; }
  CRecordInfoDlg* RecordDialog() const { return recordDlg_; }
  ZRGB28181Base* Core() const { return core_; }
  ZRSettings& Settings() { return settings_; }
  const std::string& CurrentId() const { return currentId_; }
  int CurrentLevel() const { return currentLevel_; }
  bool SessionOpen() const { return session_ != nullptr; }
  int SessionMode() const { return sessionMode_; }
  const std::string& StreamFilePath() const { return streamFile_; }
  // The file of the open download session (empty for other sessions).
  const std::string& DownloadFilePath() const { return downloadFile_; }

  // The texts of the information boxes 1038 and 1039 for the agent of
  // an ID (empty when the core knows no such agent).
  std::string DeviceStatusText(const std::string& id);
  std::string DeviceInfoText(const std::string& id);

 signals:
  // Posted by the callbacks (event thread) to the window thread.
  void EventPosted(QString deviceId, QString info, QString type, int complete);

 protected:
  void closeEvent(QCloseEvent* event) override;

  // ZRGB28181Callback (core's event thread, server lock held).
  void OnServerRegister(ZRGB28181Base::RegistrationInfo* registration, int unregister, int success,
                        void* user) override;
  void OnRegister(ZRGB28181UserAgent* agent, ZRGB28181UserAgent* agent2, int unregister,
                  void* user) override;
  void OnOnline(ZRGB28181UserAgent* agent, int online, void* user) override;
  void OnKeepalive(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                   const std::string& status, void* user) override;
  void OnAlarm(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
               const std::string& alarmDeviceId, void* user) override;
  void OnCatalog(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                 int complete, void* user) override;
  void OnDeviceInfo(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                    int complete, void* user) override;
  void OnDeviceStatus(ZRGB28181UserAgent* agent, const std::string& deviceId,
                      const std::string& body, int complete, void* user) override;
  void OnRecordInfo(ZRGB28181UserAgent* agent, const std::string& deviceId, const std::string& body,
                    int complete, void* user) override;
  void OnDeviceControl(ZRGB28181UserAgent* agent, const std::string& deviceId,
                       const std::string& body, ZRGB28181Base::CMD* command, void* user) override;
  void OnMediaNotify(ZRGB28181Base::SessionInfo* session, void* user) override;
  void OnSessionFailed(ZRGB28181Base::SessionInfo* session, int status, void* user) override;

 private slots:
  void HandleEvent(QString deviceId, QString info, QString type, int complete);
  void OnTreeSelection(QTreeWidgetItem* current);
  void OnLogClicked(int row);
  void OnLogDoubleClicked(int row);
  void OnTimer();

 private:
  void BuildLayout();
  QPushButton* AddButton(int id, const char* caption);
  void Post(const std::string& deviceId, const std::string& info, const char* type, int complete);
  void InsertLogRow(const QString& deviceId, const QString& info, const QString& type);
  void UpdateButtons();
  bool NeedDevice();  // false (with the error box) when the current ID is empty
  void SendQuery(int kind, const std::string& deviceId);
  void SendControl(int kind, int option);
  void OpenVideo();
  void StopVideo();
  void ResetStatistics();
  void ControlPlayback(int action);
  void TryPlayChannel();
  QTreeWidgetItem* DeviceItem(const QString& id) const;

  ZRConsoleOptions options_;
  ZRClock* clock_;
  std::string configPath_;
  std::string streamFile_;
  std::string downloadFile_;
  ZRSettings settings_;
  ZRGB28181Base* core_ = nullptr;
  ZRGB28181Base::SessionInfo* session_ = nullptr;  // ours, while open
  ZRGB28181Base::RegistrationInfo* registration_ = nullptr;
  std::string currentId_, parentId_;
  int currentLevel_ = 0;
  int sessionMode_ = 0;
  std::string selectedAlarm_;
  bool selectedIsAlarm_ = false;
  bool shutDown_ = false;
  bool started_ = false;
  bool playerLib_ = false;  // the player library was started

  QTreeWidget* tree_ = nullptr;
  QTableWidget* log_ = nullptr;
  CVideoWnd* video_ = nullptr;
  QLineEdit* streamLine_ = nullptr;
  QLineEdit* timeLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* progressText_ = nullptr;
  QTimer* timer_ = nullptr;
  CRecordInfoDlg* recordDlg_ = nullptr;
  std::map<int, QPushButton*> buttons_;
};

// True when the console can show a window: an X11 or Wayland display, or a
// Qt platform chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen).
bool ZRConsoleDisplayAvailable();

// Runs the console until its window closes or SIGINT/SIGTERM; the exit code.
int ZRRunConsole(const ZRConsoleOptions& options, int argc, char** argv);
