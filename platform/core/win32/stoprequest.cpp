#include <atomic>
#include <cerrno>

#include "core/stoprequest.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

std::atomic<void (*)()> gOnStop{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    return FALSE;  // closing the console or logging off ends the program
  }
  if (void (*onStop)() = gOnStop.load()) {
    onStop();
  }
  return TRUE;
}

}  // namespace

void CallOnStopRequest(void (*onStop)()) {
  gOnStop.store(onStop);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// A write to a pipe without a reader fails here anyway (ERROR_NO_DATA, which
// the C runtime reports as EPIPE or EINVAL).
void WritesToClosedPipesFail() {}

bool IsClosedPipe(int error) {
  return error == EPIPE || error == EINVAL;
}

}  // namespace qv
