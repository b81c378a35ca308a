// The helper users and group of the tests that need other users: qva and qvb,
// both members of qvg (tools/dev.sh test creates them when run as root).
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>
#include <string_view>

namespace testusers {

struct User {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the user's own group
};

// Why tests as other users cannot run here ("" when they can): they need
// root, to become those users, and the users and group to exist.
std::string Unavailable();

User Qva();
User Qvb();
gid_t Qvg();

// Runs `body` in a child process as `user` (with the user's groups) and
// returns its exit status (100 + the signal when a signal ended it).
int AsUser(const User& user, const std::function<int()>& body);

// Runs `body` in a child process as the present user.
int InChild(const std::function<int()>& body);

// A fresh folder under /tmp that every user can reach (mode 0755), removed
// with everything in it at the end of the test.
class SharedDir {
 public:
  SharedDir();
  SharedDir(const SharedDir&) = delete;
  SharedDir& operator=(const SharedDir&) = delete;
  ~SharedDir();
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

// Runs a command line through /bin/sh; its standard output, or "" when it
// fails.
std::string Shell(const std::string& command);

// Quotes `text` for /bin/sh.
std::string ShellQuoted(std::string_view text);

}  // namespace testusers
