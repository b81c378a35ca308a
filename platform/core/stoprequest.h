// The user's request to stop a program that runs in a console.
#pragma once

namespace qv {

// From now on `onStop` is called when the user asks the program to stop:
// Ctrl-C or SIGTERM on Linux; Ctrl-C or Ctrl-Break on Windows. It runs in a
// signal handler or on a thread of the system's, so it may only set a flag.
void CallOnStopRequest(void (*onStop)());

// From now on a write to a pipe whose reader has gone fails as a write error
// (EPIPE) instead of ending the program (SIGPIPE on Linux), so that the
// program can stop as it would on Ctrl-C. Programs the process starts get
// the default back.
void WritesToClosedPipesFail();

// True when `error`, the errno of a failed write, says that the reader of
// the pipe has gone.
bool IsClosedPipe(int error);

}  // namespace qv
