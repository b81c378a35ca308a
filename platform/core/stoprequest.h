// The user's request to stop a program that runs in a console.
#pragma once

namespace qv {

// From now on `onStop` is called when the user asks the program to stop:
// Ctrl-C or SIGTERM on Linux; Ctrl-C or Ctrl-Break on Windows. It runs in a
// signal handler or on a thread of the system's, so it may only set a flag.
void CallOnStopRequest(void (*onStop)());

}  // namespace qv
