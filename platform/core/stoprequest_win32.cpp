#include <atomic>

#include "core/stoprequest.h"
#include "core/win32.h"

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

}  // namespace qv
