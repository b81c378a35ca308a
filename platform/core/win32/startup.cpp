#include <cstdlib>

#include "core/startup.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

UINT gConsoleOutputCodePage = 0;

void RestoreConsoleCodePage() {
  ::SetConsoleOutputCP(gConsoleOutputCodePage);
}

}  // namespace

// The program's texts are UTF-8 (the executables' manifest makes that the
// process's code page): a console shows them as they are while the program
// runs, and gets its own code page back at the end.
void PrepareProcess() {
  gConsoleOutputCodePage = ::GetConsoleOutputCP();
  if (gConsoleOutputCodePage != 0 && gConsoleOutputCodePage != CP_UTF8 &&
      ::SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(RestoreConsoleCodePage);
  }
}

}  // namespace qv
