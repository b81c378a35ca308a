// Starting a program from a Windows-style command line and waiting for it.
//
// A command line is one text: the program, then its arguments. It is split
// by the rules of Windows process creation and of the Microsoft C runtime, so
// a command line reads the same on every platform; no shell ever sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The message of a program that cannot be started.
inline constexpr const char* kCannotStartMessage = "No se puede iniciar la aplicación";

// Space and tab separate the words of a command line.
constexpr bool IsCommandLineBlank(char c) {
  return c == ' ' || c == '\t';
}

// The program token at the head of a command line (leading blanks skipped).
// A token that begins with a double quote runs to the next double quote (or
// to the end of the line) and `text` holds what lies between them; any other
// token runs to the first blank. `end` is where the arguments begin.
struct ProgramToken {
  std::string text;
  bool quoted = false;
  std::size_t end = 0;
};
ProgramToken ProgramTokenOf(std::string_view commandLine);

// Splits the arguments part of a command line as the Microsoft C runtime
// (since Visual C++ 2008) does: blanks separate arguments outside double
// quotes; a double quote toggles quoting; inside quotes "" gives one literal
// double quote and quoting goes on; 2N backslashes before a double quote give
// N backslashes and the quote toggles, 2N+1 give N and a literal double quote;
// backslashes before anything else are literal.
std::vector<std::string> SplitArguments(std::string_view text);

// The program token followed by the arguments, without looking anything up.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// One argument written for a command line so that SplitArguments gives it
// back unchanged: always between double quotes, a double quote inside written
// as \", and backslashes doubled where they come before a double quote or
// before the closing one. Every byte string round-trips.
std::string QuoteArgument(std::string_view argument);

// The file a program name starts: a name that holds "/" is taken as it is
// (relative to the current directory); any other is searched in the
// directories of PATH for an executable regular file. Nothing when there is
// no such file. (On Windows a name with a drive, "\" or "/" is taken as it
// is, or with ".exe" added when its file name has no extension, as process
// creation takes it; any other is searched in the system's search order,
// ".exe" added likewise.)
std::optional<std::string> FindProgram(std::string_view name);

// What a command line starts: the file, and the argument vector whose first
// element is the program as the command line names it.
struct ResolvedCommand {
  std::string file;
  std::vector<std::string> argv;
};

// Finds the program of a command line as Windows process creation does (on
// Windows, process creation itself does it). A
// quoted program token names the program. An unquoted one is tried word by
// word, shortest first: "/opt/Mis herramientas/zip.sh -m x" tries "/opt/Mis",
// then "/opt/Mis herramientas/zip.sh", and the arguments are what follows the
// first one that names a file. Candidates never reach past a double quote
// (Windows file names cannot hold one). Nothing when no candidate names a file.
std::optional<ResolvedCommand> ResolveCommandLine(std::string_view commandLine);

enum class WaitResult {
  Ended,     // the program has ended (and has been reaped)
  TimedOut,  // it still runs after `timeout`
  Failed,    // the wait itself failed, or the handle holds no program
};

// How a program ended.
struct ProgramEnd {
  enum class Kind {
    Unknown,    // not (yet) known: it still runs, or the wait failed
    Exited,     // it ended with the exit status `value`
    Signalled,  // the signal `value` ended it
  };
  Kind kind = Kind::Unknown;
  int value = 0;

  // True when it ended with a status other than 0 or by a signal.
  bool Failed() const { return kind == Kind::Signalled || (kind == Kind::Exited && value != 0); }
};

// A started program. Nothing but the wait uses it. Destroying the handle of a
// program that still runs leaves the program running; it is reaped once it
// has ended, at the next start or wait, or by ReapEndedProcesses.
class Process {
 public:
  Process() = default;
  // Takes over a child process of this process: its id and a native handle
  // that tells when it ends (Linux: a pidfd, or -1; Windows: the process
  // handle).
  Process(int pid, std::intptr_t handle) : pid_(pid), handle_(handle) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // False for a handle that holds no program.
  bool Valid() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  // True once the program has ended and been reaped.
  bool Ended() const { return ended_; }
  // How it ended, once it has ended and been reaped.
  ProgramEnd HowItEnded() const { return end_; }

 private:
  friend WaitResult WaitForProcess(Process& process, std::chrono::milliseconds timeout);
  void Release();
  bool TryReap();
  void Reap();

  void Record(int status);

  int pid_ = -1;
  std::intptr_t handle_ = -1;
  bool ended_ = false;
  ProgramEnd end_;
};

// Starts the program of `commandLine` (see ResolveCommandLine) with no shell,
// in the current directory, with the current environment, no signal blocked
// or ignored and no descriptor but standard input, output and error. Raises
// Exception(kCannotStartMessage) when it cannot be started: no such file, not
// executable, not a program.
Process StartProcess(std::string_view commandLine);

// Starts the program of `commandLine` with one more argument after those of
// the command line: `stemPattern`, a path whose file name ends in "*" ("the
// files of this stem": "/mapas/hoja1.*"). Programs on this platform expect
// their caller to expand such a pattern, as a shell does: it becomes the
// paths of the folder's entries whose names begin with what comes before
// the "*", taken literally, one argument each (see ExpandStemPattern). Only
// this argument is expanded; the command line's own are passed as they are.
// (On Windows the pattern would be passed as it is: programs there expand it
// themselves.)
Process StartProcess(std::string_view commandLine, std::string_view stemPattern);

// What a shell makes of `pattern` when everything before its final "*" is
// taken literally: the directory part as written followed by each name in
// the folder that begins with the rest ("." and ".." never, other hidden
// names only when that rest begins with "."), sorted by their bytes; the
// pattern itself when nothing matches or it does not end in "*".
std::vector<std::string> ExpandStemPattern(std::string_view pattern);

// Starts the programs of StartProcess in a process group of their own, or
// (the default) in the caller's. A tool run from a terminal uses this so that
// the terminal's Ctrl-C, which it takes as a request to stop after the
// current program, does not cut that program off halfway.
void SetProgramsInOwnProcessGroup(bool own);

// Waits at most `timeout` for the program to end; returns as soon as it ends.
WaitResult WaitForProcess(Process& process, std::chrono::milliseconds timeout);

// Reaps the programs whose handles were given up while they still ran and
// that have ended since. Start and wait call it too.
void ReapEndedProcesses();

}  // namespace qv
