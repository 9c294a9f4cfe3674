#include "CVideoWnd.h"

#include <QPainter>

CVideoWnd::CVideoWnd(QWidget* parent) : QWidget(parent) {
  // A window of its own in the window system: the renderer draws into it.
  setAttribute(Qt::WA_NativeWindow);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 240);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CVideoWnd::~CVideoWnd() { StopReceiving(); }

int CVideoWnd::StartReceiving(int port, const std::string& streamFilePath) {
  if (port <= 0 || port > 65534) return 0;
  ZRMediaReceiverConfig config;
  config.port = static_cast<uint16_t>(port);
  config.streamFilePath = streamFilePath;
  return receiver_.StartReceiving(config);
}

void CVideoWnd::StopReceiving() { receiver_.StopReceiving(); }

void* CVideoWnd::NativeHandle() { return reinterpret_cast<void*>(winId()); }

void CVideoWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgb(kIdleColor));
}
