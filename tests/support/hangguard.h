// A guard against a hang in a test that runs an event loop: after a long
// while it ends every event loop, and says so.
#pragma once

#include <QCoreApplication>
#include <QTimer>

namespace fixtures {

class HangGuard {
 public:
  explicit HangGuard(int milliseconds = 10000) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      hung_ = true;
      QCoreApplication::exit(1);
    });
    timer_.start(milliseconds);
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

  bool hung() const { return hung_; }

 private:
  QTimer timer_;
  bool hung_ = false;
};

}  // namespace fixtures
