/*
 * Keeps one process-wide loop pointer that is never null, starting at a loop that does nothing;
 * the pointer is not owned.
 */
#include "core/messageloop.h"

namespace qv {

namespace {

class IdleLoop final : public MessageLoop {
 public:
  void ProcessMessages() override {}
  bool Terminated() const override { return false; }
};

IdleLoop gIdle;
MessageLoop* gLoop = &gIdle;

}  // namespace

MessageLoop& CurrentMessageLoop() {
  return *gLoop;
}

void SetMessageLoop(MessageLoop* loop) {
  gLoop = loop != nullptr ? loop : &gIdle;
}

}  // namespace qv
