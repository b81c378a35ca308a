/*
 * Turns SIGINT and SIGTERM into a call of one registered function, and makes writing to a closed
 * pipe fail with EPIPE instead of ending the process.
 */
#include <cerrno>
#include <csignal>

#include "core/stoprequest.h"

namespace qv {

namespace {

void (*gOnStop)() = nullptr;

void OnStopSignal(int) {
  if (gOnStop != nullptr) {
    gOnStop();
  }
}

}  // namespace

void CallOnStopRequest(void (*onStop)()) {
  // Stored before the handlers are installed, so that the first signal finds it. It runs inside a
  // signal handler: only async-signal-safe work belongs there.
  gOnStop = onStop;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
}

void WritesToClosedPipesFail() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool IsClosedPipe(int error) {
  return error == EPIPE;
}

}  // namespace qv
