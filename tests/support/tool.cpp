#include "tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "fixtures.h"

extern char** environ;

namespace fixtures {

StartedProgram::StartedProgram(const Launch& launch, std::string outPath, std::string errPath)
    : outPath_(std::move(outPath)), errPath_(std::move(errPath)) {
  std::vector<std::string> args = launch.args;
  std::vector<std::string> env;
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
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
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
  if (pid_ == 0) {
    ::setpgid(0, 0);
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
  if (running_) {
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void StartedProgram::Signal(int sig) const {
  ::kill(pid_, sig);
}

void StartedProgram::SignalGroup(int sig) const {
  ::kill(-pid_, sig);
}

Outcome StartedProgram::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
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
  }
  o.out = ReadFile(outPath_);
  o.err = ReadFile(errPath_);
  return o;
}

}  // namespace fixtures
