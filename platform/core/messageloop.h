// What the program's waits need of the application object: a way to handle
// the window events that are pending, and the application's terminating flag.
#pragma once

namespace qv {

class MessageLoop {
 public:
  virtual ~MessageLoop() = default;
  // Handles every pending window event, then returns.
  virtual void ProcessMessages() = 0;
  // True once the application has taken a request to terminate.
  virtual bool Terminated() const = 0;
};

// The application's message loop. Until one is set (a program without a
// window), a loop that has nothing to handle and never terminates.
MessageLoop& CurrentMessageLoop();
// Sets the application's message loop; nullptr goes back to the idle one.
void SetMessageLoop(MessageLoop* loop);

}  // namespace qv
