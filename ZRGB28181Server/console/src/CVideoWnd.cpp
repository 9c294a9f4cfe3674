#include "CVideoWnd.h"

#include <QPainter>

CVideoWnd::CVideoWnd(QWidget* parent) : QWidget(parent) {
  // A window of its own in the window system: the renderer draws into it.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CVideoWnd::~CVideoWnd() {
  StopReceiving();
  StopReplay();
}

int CVideoWnd::StartReceiving(int port, const std::string& streamFilePath) {
  if (port <= 0 || port > 65534 || receiver_.IsReceiving()) return 0;
  ZRMediaReceiverConfig config;
  config.port = static_cast<uint16_t>(port);
  config.streamFilePath = streamFilePath;
  // The receiver's payload also feeds the live player (through the feed's
  // own thread, so reception never waits for decoding).
  live_ = std::make_unique<ZRLivePlayerFeed>(NativeHandle());
  if (receiver_.StartReceiving(config, live_.get()) != 1) {
    live_.reset();
    return 0;
  }
  update();
  return 1;
}

void CVideoWnd::StopReceiving() {
  receiver_.StopReceiving();  // detaches the feed: its player is destroyed
  if (live_) {
    live_.reset();
    update();
  }
}

bool CVideoWnd::StartReplay(const std::string& path) {
  if (path.empty()) return false;
  const bool started = replay_.Start(path, NativeHandle());
  update();
  return started;
}

void CVideoWnd::StopReplay() {
  if (!replay_.Active()) return;
  replay_.Stop();
  update();
}

void* CVideoWnd::PlaybackPlayer() const {
  if (live_) return live_->Player();
  return replay_.Player();
}

void* CVideoWnd::NativeHandle() { return reinterpret_cast<void*>(winId()); }

void CVideoWnd::paintEvent(QPaintEvent*) {
  // While a player draws here the window is its; painting would cover the
  // picture until the next present.
  if (live_ || replay_.Active()) return;
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgb(kIdleColor));
}
