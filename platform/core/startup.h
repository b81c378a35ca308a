// What every program of the project does first.
#pragma once

namespace qv {

// Prepares the process: a file-size limit (ulimit -f) becomes an ordinary
// write error instead of killing the program (SIGXFSZ is caught; programs the
// process starts get the default back), and what the journal of in-place
// writes holds from an earlier run that was cut off is completed or undone.
// Messages about journal entries that could not be resolved go to standard
// error, each after `programName` and ": ". With glibc, the threads share as
// many heaps as there are processors, so that memory stays flat over a long
// batch. Never raises.
void StartUp(const char* programName);

// StartUp's part that differs by system, before the journal: the file-size
// limit and the heaps on Linux, the console's code page and the buffering
// of standard output on a character device that is no console on Windows.
void PrepareProcess();

}  // namespace qv
