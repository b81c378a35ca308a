#include "core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/errors.h"
#include "core/fileexists.h"
#include "core/paths.h"

extern char** environ;

namespace qv {

// ---------------------------------------------------------------------------
// Finding the program

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::string SearchPath() {
  if (const char* path = std::getenv("PATH")) {
    return path;
  }
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  std::string fallback(size, '\0');
  if (size > 0) {
    ::confstr(_CS_PATH, fallback.data(), size);
    fallback.resize(size - 1);
  }
  return fallback;
}

}  // namespace

std::optional<std::string> FindProgram(std::string_view name) {
  if (name.empty()) {
    return std::nullopt;
  }
  const std::string file(name);
  if (name.find('/') != std::string_view::npos) {
    if (IsNonDirectory(file)) {
      return file;
    }
    return std::nullopt;
  }
  const std::string path = SearchPath();
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string dir =
        path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry is the current directory, as for execvp.
    const std::string candidate = dir.empty() ? file : dir + "/" + file;
    if (IsExecutableFile(candidate)) {
      return candidate;
    }
    if (colon == std::string::npos) {
      return std::nullopt;
    }
    start = colon + 1;
  }
}

// ---------------------------------------------------------------------------
// Handles of started programs

namespace {

// Programs whose handles were given up while they still ran.
std::mutex gOrphansMutex;
std::vector<pid_t> gOrphans;

// Reaps `pid` if it has ended; true when it is gone (also when some other
// code reaped it first). `status` gets its wait status, or -1 when unknown.
bool ReapIfEnded(pid_t pid, int& status) {
  status = -1;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &st, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) {
    status = st;
  }
  return r == pid || (r < 0 && errno == ECHILD);
}

bool ReapIfEnded(pid_t pid) {
  int status = 0;
  return ReapIfEnded(pid, status);
}

bool ReapOrphanIfEnded(pid_t pid) {
  return ReapIfEnded(pid);
}

}  // namespace

void ReapEndedProcesses() {
  const std::lock_guard<std::mutex> lock(gOrphansMutex);
  gOrphans.erase(std::remove_if(gOrphans.begin(), gOrphans.end(), ReapOrphanIfEnded),
                 gOrphans.end());
}

void Process::Release() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (pid_ > 0 && !ended_ && !ReapIfEnded(pid_)) {
    const std::lock_guard<std::mutex> lock(gOrphansMutex);
    gOrphans.push_back(pid_);
  }
  pid_ = -1;
  ended_ = false;
}

void Process::Record(int status) {
  if (status != -1 && WIFEXITED(status)) {
    end_ = {ProgramEnd::Kind::Exited, WEXITSTATUS(status)};
  } else if (status != -1 && WIFSIGNALED(status)) {
    end_ = {ProgramEnd::Kind::Signalled, WTERMSIG(status)};
  }
}

bool Process::TryReap() {
  int status = -1;
  if (!ended_ && ReapIfEnded(pid_, status)) {
    ended_ = true;
    Record(status);
  }
  return ended_;
}

// The program has ended: collect it without waiting long.
void Process::Reap() {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  ended_ = true;
  Record(r == pid_ ? status : -1);
}

// ---------------------------------------------------------------------------
// Start and wait

namespace {

// A descriptor that becomes readable when `pid` ends, or -1. Called through
// syscall(): the C library's wrapper is newer than some of the systems we run
// on (and glibc 2.36 declares it without C linkage).
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool gOwnProcessGroup = false;

[[noreturn]] void CannotStart() {
  throw Exception(kCannotStartMessage);
}

// The spawn attributes and actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool haveAttr = false;
  bool haveActions = false;

  SpawnSetup() {
    if (::posix_spawnattr_init(&attr) != 0) {
      CannotStart();
    }
    haveAttr = true;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawnattr_setsigmask(&attr, &none) != 0 ||
        ::posix_spawnattr_setsigdefault(&attr, &all) != 0 ||
        ::posix_spawnattr_setflags(
            &attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                      (gOwnProcessGroup ? POSIX_SPAWN_SETPGROUP : 0))) != 0 ||
        (gOwnProcessGroup && ::posix_spawnattr_setpgroup(&attr, 0) != 0)) {
      CannotStart();
    }
    if (::posix_spawn_file_actions_init(&actions) != 0) {
      CannotStart();
    }
    haveActions = true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The program inherits no descriptor but the standard three.
    if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
      CannotStart();
    }
#endif
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (haveActions) {
      ::posix_spawn_file_actions_destroy(&actions);
    }
    if (haveAttr) {
      ::posix_spawnattr_destroy(&attr);
    }
  }
};

}  // namespace

void SetProgramsInOwnProcessGroup(bool own) {
  gOwnProcessGroup = own;
}

std::vector<std::string> ExpandStemPattern(std::string_view pattern) {
  std::vector<std::string> paths;
  if (pattern.empty() || pattern.back() != '*') {
    paths.emplace_back(pattern);
    return paths;
  }
  const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
  const std::string dir(DirectoryPart(prefix, PathStyle::Posix));
  const std::string_view start = FileNamePart(prefix, PathStyle::Posix);
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || (start.empty() && name.front() == '.') ||
          !name.starts_with(start)) {
        continue;
      }
      paths.push_back(dir + std::string(name));
    }
    ::closedir(d);
  }
  if (paths.empty()) {
    paths.emplace_back(pattern);
    return paths;
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

namespace {

Process Start(std::string_view commandLine, const std::string_view* stemPattern) {
  ReapEndedProcesses();
  std::optional<ResolvedCommand> command = ResolveCommandLine(commandLine);
  if (!command) {
    CannotStart();
  }
  if (stemPattern != nullptr) {
    for (std::string& path : ExpandStemPattern(*stemPattern)) {
      command->argv.push_back(std::move(path));
    }
  }
  std::vector<char*> argv;
  argv.reserve(command->argv.size() + 1);
  for (std::string& arg : command->argv) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const SpawnSetup setup;
  pid_t pid = -1;
  // posix_spawn reports a failed exec as its result (glibc 2.24 and later);
  // it never falls back to a shell.
  if (::posix_spawn(&pid, command->file.c_str(), &setup.actions, &setup.attr, argv.data(),
                    environ) != 0) {
    CannotStart();
  }
  // The child is not reaped before we wait for it, so its pid stays its own.
  // Without a pidfd (an old kernel, or a sandbox that refuses the call) the
  // wait falls back to polling. A pidfd is always close-on-exec.
  return Process(pid, OpenPidfd(pid));
}

}  // namespace

Process StartProcess(std::string_view commandLine) {
  return Start(commandLine, nullptr);
}

Process StartProcess(std::string_view commandLine, std::string_view stemPattern) {
  return Start(commandLine, &stemPattern);
}

WaitResult WaitForProcess(Process& process, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  ReapEndedProcesses();
  if (!process.Valid()) {
    return WaitResult::Failed;
  }
  if (process.ended_) {
    return WaitResult::Ended;
  }
  const Clock::time_point deadline = Clock::now() + timeout;
  auto remainingMs = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max<long long>(0, left.count());
  };

  if (process.handle_ >= 0) {
    for (;;) {
      pollfd fd{static_cast<int>(process.handle_), POLLIN, 0};
      const int n = ::poll(&fd, 1, static_cast<int>(remainingMs()));
      if (n > 0) {
        if ((fd.revents & (POLLIN | POLLHUP)) == 0) {
          return WaitResult::Failed;
        }
        process.Reap();
        return WaitResult::Ended;
      }
      if (n == 0) {
        return WaitResult::TimedOut;
      }
      if (errno != EINTR) {
        return WaitResult::Failed;
      }
      if (remainingMs() == 0) {
        return WaitResult::TimedOut;
      }
    }
  }

  // No pidfd: look every millisecond.
  for (;;) {
    if (process.TryReap()) {
      return WaitResult::Ended;
    }
    if (remainingMs() == 0) {
      return WaitResult::TimedOut;
    }
    const timespec step{0, 1000 * 1000};
    ::nanosleep(&step, nullptr);
  }
}

}  // namespace qv
