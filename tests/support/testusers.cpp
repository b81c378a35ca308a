/*
 * Lets a test running as root do part of its work as another user, and gives it a folder and shell
 * helpers for that. The change of user happens in a forked child, because it cannot be undone
 * there, and the result comes back only as an exit status. Unavailable is to be asked first: the
 * user and group getters throw when an account is missing.
 */
#include "testusers.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fixtures.h"

namespace testusers {

namespace {

bool Find(const char* name, User& out) {
  const passwd* pw = ::getpwnam(name);
  if (pw == nullptr) {
    return false;
  }
  // The entry belongs to the C library and a later lookup may overwrite it, so its values are
  // copied.
  out = {name, pw->pw_uid, pw->pw_gid};
  return true;
}

User Need(const char* name) {
  User u;
  if (!Find(name, u)) {
    throw std::runtime_error(std::string("no user ") + name);
  }
  return u;
}

}  // namespace

std::string Unavailable() {
  if (::geteuid() != 0) {
    return "needs root, to run as the helper users qva and qvb";
  }
  User u;
  if (!Find("qva", u) || !Find("qvb", u) || ::getgrnam("qvg") == nullptr) {
    return "the helper users qva, qvb and group qvg are missing (tools/dev.sh test makes them)";
  }
  return "";
}

User Qva() {
  return Need("qva");
}
User Qvb() {
  return Need("qvb");
}
gid_t Qvg() {
  const group* g = ::getgrnam("qvg");
  if (g == nullptr) {
    throw std::runtime_error("no group qvg");
  }
  return g->gr_gid;
}

int InChild(const std::function<int()>& body) {
  // Output still buffered here would be copied by fork and printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // This status stays when body throws; the exception must not run on into the child's copy of
    // the test program.
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    // _exit runs no exit handlers or static destructors, which belong to the parent, but it
    // flushes nothing either.
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit status 3 gives 3 and signal 9 gives 109.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int AsUser(const User& user, const std::function<int()>& body) {
  return InChild([&] {
    // The user changes last, since setting the groups needs the root rights that setuid gives up.
    if (::initgroups(user.name.c_str(), user.gid) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0) {
      return 98;
    }
    return body();
  });
}

SharedDir::SharedDir() {
  std::string tmpl = "/tmp/quelvar-shared-XXXXXX";
  // mkdtemp fills in the X's in place and makes the folder 0700, so chmod must open it to others.
  if (::mkdtemp(tmpl.data()) == nullptr || ::chmod(tmpl.c_str(), 0755) != 0) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

SharedDir::~SharedDir() {
  fixtures::RemoveTree(path_);
}

std::string SharedDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string Shell(const std::string& command) {
  std::fflush(nullptr);
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) {
    return "";
  }
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
  }
  // A failing command loses its output, so "" can also mean a silent success.
  return ::pclose(p) == 0 ? out : "";
}

std::string ShellQuoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace testusers
