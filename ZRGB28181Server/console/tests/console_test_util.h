// Helpers of the console's widget tests: run the window thread's events
// until a condition holds, a clock the test sets, and dialogs and message
// boxes answered by the test.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZRConsoleModal.h"
#include "ZRGB28181Clock.h"

namespace zrconsoletest {

// Handles the window thread's events until ok() or timeoutMs passed.
inline bool PumpUntil(const std::function<bool()>& ok, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QCoreApplication::processEvents();
  return ok();
}

inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Local time as the test sets it.
class FixedClock : public ZRClock {
 public:
  ZRTimeFields now{2026, 12, 13, 15, 4, 5, 678};
  int64_t Now() override { return ZRLocalTimeToSeconds(now); }
  ZRTimeFields LocalNow() override { return now; }
  int64_t MonotonicSeconds() override { return Now(); }
  bool SetLocalTime(const ZRTimeFields&) override { return false; }
};

// Dialogs run through `answer` (it returns Accepted or Rejected) and message
// boxes are collected, for as long as the object lives.
class Operator {
 public:
  explicit Operator(std::function<int(QDialog&)> answer = [](QDialog& d) {
    d.accept();
    return d.result();
  }) {
    ZRSetDialogRunner(std::move(answer));
    ZRSetMessageShower([this](const QString& text, bool error) {
      messages.push_back(text.toStdString());
      errors.push_back(error);
    });
  }
  ~Operator() {
    ZRSetDialogRunner(nullptr);
    ZRSetMessageShower(nullptr);
  }
  void Answer(std::function<int(QDialog&)> answer) { ZRSetDialogRunner(std::move(answer)); }

  std::vector<std::string> messages;
  std::vector<bool> errors;
};

}  // namespace zrconsoletest
