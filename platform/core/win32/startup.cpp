#include <cstdio>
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
  // The C library leaves standard output unbuffered on every character
  // device, which makes each character of a line a write of its own: on a
  // device that is no console (NUL) it is written in blocks instead.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_CHAR &&
      !::GetConsoleMode(out, &mode)) {
    std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 16);
  }
}

}  // namespace qv
