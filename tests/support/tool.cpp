/*
 * Starts a child program with its streams redirected to files and later reports how it ended, with
 * one implementation for Windows and one for POSIX. The constructor builds the arguments and the
 * merged environment and launches at once. Wait collects the exit, clears running_ and then reads
 * both output files into an Outcome. The destructor trusts running_ to tell whether there is still
 * a process to kill, and killSent_ lets Wait tell a death by Kill from other ends.
 */
#include "tool.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <thread>

#include "fixtures.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace fixtures {

std::string WithLf(std::string text) {
#ifdef _WIN32
  // The search resumes at the LF that moved into the erased CR's place, so one CR goes per line
  // end: "a\r\r\nb" becomes "a\r\nb".
  for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
    text.erase(at, 1);
  }
#endif
  return text;
}

#ifdef _WIN32
namespace {

// One argument for the command line, as the C runtime splits it.
std::wstring Quoted(const std::string& arg) {
  // Backslashes are literal unless a double quote follows them, so a run is counted and held back
  // until the next character is known. An empty argument still yields a pair of quotes and keeps
  // its place in the list.
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : Wide(arg)) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the run is doubled and one more backslash escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote. Before other characters the run
    // is copied as it is.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// An empty path means the NUL device, which is opened as existing; an output file is created or
// emptied. The caller closes the handle.
HANDLE OpenForChild(const std::string& path, bool write) {
  // The TRUE makes the handle inheritable, without which the child could not use it.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return ::CreateFileW(path.empty() ? L"NUL" : Wide(path).c_str(),
                       write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, write && !path.empty() ? CREATE_ALWAYS : OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

StartedProgram::StartedProgram(const Launch& launch, std::string outPath, std::string errPath)
    : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
  std::wstring line;
  for (const auto& a : launch.args) {
    // The line is still empty for the first argument alone, so that one gets no leading space;
    // even an empty argument adds its quotes.
    line += (line.empty() ? L"" : L" ") + Quoted(a);
  }
  // The environment block: ours with the launch's variables set or replaced.
  std::wstring block;
  const LPWCH ours = ::GetEnvironmentStringsW();
  // The block is a run of NUL-terminated strings closed by an empty one, so the step is the
  // entry's length plus its NUL.
  for (const wchar_t* e = ours; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring entry = e;
    // Names compare without regard to case, as Windows treats them. The "=" is part of the
    // comparison, so setting PATH does not drop PATHEXT.
    const bool replaced = std::any_of(launch.env.begin(), launch.env.end(), [&](const auto& kv) {
      const std::wstring name = Wide(kv.first) + L"=";
      return entry.size() >= name.size() &&
             ::CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                                    static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
    });
    if (!replaced) {
      block += entry + L'\0';
    }
  }
  ::FreeEnvironmentStringsW(ours);
  for (const auto& [name, value] : launch.env) {
    block += Wide(name) + L"=" + Wide(value) + L'\0';
  }
  // The extra NUL is the empty string that ends the block.
  block += L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = OpenForChild("", false);
  startup.hStdOutput = OpenForChild(outPath_, true);
  startup.hStdError = OpenForChild(errPath_, true);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence data() on a string of our own. The new
  // process group takes the program's process id as its id, which SendCtrlBreak relies on.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                                            (launch.console ? CREATE_NEW_CONSOLE : 0),
                                        block.data(), nullptr, &startup, &info);
  // Taken before the handles are closed, since those calls may replace the last error.
  const DWORD error = started ? 0 : ::GetLastError();
  ::CloseHandle(startup.hStdInput);
  ::CloseHandle(startup.hStdOutput);
  ::CloseHandle(startup.hStdError);
  if (!started) {
    // A test failure that says why, not an end of the whole test program.
    ADD_FAILURE() << "CreateProcessW failed with error " << error << " for " << launch.args[0];
    // With process_ still null and running_ false, Kill, Wait and the destructor have nothing to
    // act on.
    running_ = false;
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
}

StartedProgram::~StartedProgram() {
  if (process_ == nullptr) {
    return;
  }
  if (running_) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
  }
  ::CloseHandle(process_);
}

// The exit code TerminateProcess gives a killed program: none of ours
// ends with it.
constexpr UINT kKilledExitCode = 0xDEAD;

void StartedProgram::Kill() {
  // Wait asks for this flag and for the exit code too, so a program that had already ended by
  // itself does not count as killed.
  killSent_ = true;
  if (process_ != nullptr) {
    ::TerminateProcess(process_, kKilledExitCode);
  }
}

bool StartedProgram::SendCtrlBreak() const {
  // The event goes to the processes of one console: the program's, which the
  // test runner joins for the moment, ignoring the event itself.
  ::FreeConsole();
  if (!::AttachConsole(pid_)) {
    return false;
  }
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_) != 0;
  ::Sleep(200);
  ::FreeConsole();
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  return sent;
}

Outcome StartedProgram::Wait(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) {
    return Outcome{};  // it never started (a failure already)
  }
  // After a timeout the process is ended and waited for, so that the exit code is final when it is
  // read. Its status is then 1 and killed stays false, unless Kill had already taken effect.
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not end in time";
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
  }
  running_ = false;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  Outcome o;
  o.status = static_cast<int>(code);
  o.killed = killSent_ && code == kKilledExitCode;
  o.out = ReadFile(outPath_);
  o.err = ReadFile(errPath_);
  return o;
}
#else

StartedProgram::StartedProgram(const Launch& launch, std::string outPath, std::string errPath)
    : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
  std::vector<std::string> args = launch.args;
  std::vector<std::string> env;
  // Entries that the launch sets are left out here and added below, so a name does not appear
  // twice with two values. The match includes the "=": setting HOME keeps HOMEDIR.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const bool replaced = std::any_of(launch.env.begin(), launch.env.end(), [&](const auto& kv) {
      return entry.starts_with(kv.first + "=");
    });
    if (!replaced) {
      env.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : launch.env) {
    env.push_back(name + "=" + value);
  }
  // Everything the child needs is ready before the fork.
  std::vector<char*> argv;
  // execve takes plain pointers, which here point into args and env; neither vector may change
  // from here until the exec.
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  // The close-on-exec flag keeps these descriptors out of the new program; the copies dup2 makes
  // on 0, 1 and 2 do not carry it.
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) {
    std::abort();
  }
  const bool limit = launch.fileSizeLimit.has_value();
  const rlimit fsize{limit ? *launch.fileSizeLimit : 0, limit ? *launch.fileSizeLimit : 0};
  std::fflush(nullptr);
  pid_ = ::fork();
  // In the child, a failed setup exits with 126 and a failed execve with 127, so both reach the
  // test as Outcome::status. _exit leaves the parent's copied buffers and exit handlers alone.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // The signal mask survives exec, so signals blocked in the test runner would stay blocked in
    // the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec.
    ::signal(SIGXFSZ, limit ? SIG_IGN : SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    if (limit && ::setrlimit(RLIMIT_FSIZE, &fsize) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ > 0) {
    ::setpgid(pid_, pid_);  // no race with a signal sent to the group at once
  }
  ::close(in);
  ::close(out);
  ::close(err);
  if (pid_ < 0) {
    std::abort();
  }
}

StartedProgram::~StartedProgram() {
  // The negative pid addresses the whole group, and waitpid then reaps the program. Once Wait has
  // reaped it, the pid could belong to another process, so nothing is sent.
  if (running_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void StartedProgram::Signal(int sig) const {
  ::kill(pid_, sig);
}

void StartedProgram::Kill() {
  killSent_ = true;
  ::kill(pid_, SIGKILL);
}

void StartedProgram::SignalGroup(int sig) const {
  ::kill(-pid_, sig);
}

Outcome StartedProgram::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // WNOHANG makes this a poll: 0 while the program runs, its pid once it has been reaped. The
    // deadline is checked afterwards, so even a zero timeout gets one look.
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      break;
    }
    if (r < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << std::strerror(errno);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program did not end in time";
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  running_ = false;
  Outcome o;
  if (WIFEXITED(status)) {
    o.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
    // Both are needed: a SIGKILL sent by the timeout above, without Kill, shows as the signal but
    // not as killed.
    o.killed = killSent_ && o.signal == SIGKILL;
  }
  o.out = ReadFile(outPath_);
  o.err = ReadFile(errPath_);
  return o;
}

#endif

}  // namespace fixtures
