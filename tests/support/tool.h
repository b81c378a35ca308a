// A program started from the outside as a shell starts a job: in a process
// group of its own, its signals at their defaults, standard input from
// /dev/null (NUL) and its standard output and error going to files. For the
// tests of quelvar-cli (GoogleTest).
#pragma once

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/types.h>
#endif
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

struct Outcome {
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;
  bool killed = false;  // StartedProgram::Kill() ended it
  std::string out;
  std::string err;
};

struct Launch {
  std::vector<std::string> args;  // the program's path first
  // Set (or replaced) in the program's environment.
  std::vector<std::pair<std::string, std::string>> env;
#ifdef _WIN32
  // A console of its own, for console events.
  bool console = false;
#else
  // RLIMIT_FSIZE for the program, with SIGXFSZ ignored so that a write past
  // it fails with EFBIG instead of killing the program.
  std::optional<rlim_t> fileSizeLimit;
#endif
};

// What a Windows console program writes ends its lines in CR LF: the text
// with "\n" line ends. On Linux the text is left as it is.
std::string WithLf(std::string text);

class StartedProgram {
 public:
  StartedProgram(const Launch& launch, std::string outPath, std::string errPath);
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  // A program that still runs is killed with its group.
  ~StartedProgram();

#ifdef _WIN32
  // Ctrl-Break to the program's console process group, as a console sends it
  // (the program needs a console of its own, Launch::console); false when it
  // could not be sent.
  bool SendCtrlBreak() const;
#else
  pid_t pid() const {
    return pid_;
  }
  // To the program alone, as `kill PID` does.
  void Signal(int sig) const;
  // To the program's process group, as a terminal sends Ctrl-C.
  void SignalGroup(int sig) const;
#endif

  // Ends the program at once, as `kill -9 PID` does on Linux and
  // TerminateProcess on Windows.
  void Kill();

  // Waits for the program to end; one that takes longer than `timeout` is a
  // test failure and is killed with its group.
  Outcome Wait(std::chrono::milliseconds timeout);

 private:
  std::string outPath_;
  std::string errPath_;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  unsigned long pid_ = 0;
#else
  pid_t pid_ = -1;
#endif
  bool running_ = true;
  bool killSent_ = false;
};

}  // namespace fixtures
