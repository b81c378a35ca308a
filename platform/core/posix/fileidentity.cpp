/*
 * Carries owner, group, permission bits and extended attributes from one open file to another,
 * working on descriptors so that a rename meanwhile cannot switch files. CopyIdentity stops at its
 * first failure, leaving `to` with what it was given so far; CopyAttributes goes on past a failed
 * attribute and reports it at the end.
 */
#include "core/posix/fileidentity.h"

#include <sys/xattr.h>
#include <unistd.h>
#include <cerrno>
#include <cstddef>
#include <string>

namespace qv {

namespace {

// The extended attributes of `from`, given to `to`. False when some could not
// be read or given.
bool CopyAttributes(int from, int to) {
  // A null buffer asks only for the size. A file system without extended attributes has nothing to
  // lose, so that counts as success.
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    return errno == ENOTSUP || errno == ENOSYS;
  }
  if (size == 0) {
    return true;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) {
    return false;
  }
  names.resize(static_cast<std::size_t>(size));
  bool ok = true;
  // The list is names each ended by a NUL, hence the step of size + 1.
  for (std::size_t pos = 0; pos < names.size();) {
    const std::string name = names.c_str() + pos;
    pos += name.size() + 1;
    const ssize_t len = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (len < 0) {
      ok = false;
      continue;
    }
    std::string value(static_cast<std::size_t>(len), '\0');
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 ||
        ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0) {
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool CopyIdentity(int from, const struct stat& old, int to, struct stat now) {
  if (from < 0) {
    return false;  // the old file could not be read: its attributes are unknown
  }
  const mode_t mode = old.st_mode & 07777;
  bool changed = false;
  if (now.st_uid != old.st_uid) {
    changed = true;
    if (::fchown(to, old.st_uid, static_cast<gid_t>(-1)) != 0) {
      return false;
    }
  }
  if (now.st_gid != old.st_gid) {
    changed = true;
    if (::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
      return false;
    }
  }
  // `now` is read again after the changes, so that the test below judges what the file system
  // really kept, not what was asked of it.
  if (changed || (now.st_mode & 07777) != mode) {
    if (::fchmod(to, mode) != 0 || ::fstat(to, &now) != 0) {
      return false;
    }
  }
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid || (now.st_mode & 07777) != mode) {
    return false;
  }
  return CopyAttributes(from, to);
}

}  // namespace qv
