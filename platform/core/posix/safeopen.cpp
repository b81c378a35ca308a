#include "core/safeopen.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/replacefile.h"

namespace qv {

std::string FileTypeWords(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "una carpeta";
  }
  if (S_ISFIFO(mode)) {
    return "una FIFO";
  }
  if (S_ISCHR(mode)) {
    return "un dispositivo de caracteres";
  }
  if (S_ISBLK(mode)) {
    return "un dispositivo de bloques";
  }
  if (S_ISSOCK(mode)) {
    return "un socket";
  }
  if (S_ISLNK(mode)) {
    return "un enlace simbólico";
  }
  return "un fichero especial";
}

namespace {

constexpr int kMaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
  const std::string dir(DirectoryPart(path));
  return dir.empty() ? std::string(".") : dir;
}

}  // namespace

void CheckLinkMayBeFollowed(const std::string& path) {
  struct stat link {};
  // What is no link needs nothing more.
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return;
  }
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    return;  // a broken link: opening it reports that
  }
  const uid_t runner = ::geteuid();
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    if (hop > 0 && (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))) {
      return;
    }
    const std::string folder = FolderOf(current);
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) {
      return;
    }
    const bool othersWrite = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && link.st_uid != runner && link.st_uid != target.st_uid) {
      throw ESkipped("El fichero " + path +
                     " es un enlace simbólico de otro usuario en una carpeta en la que pueden "
                     "escribir otros; no se ha seguido ni modificado");
    }
    std::string next(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), next.data(), next.size());
    if (n < 0 || static_cast<std::size_t>(n) >= next.size()) {
      return;  // changed meanwhile: opening it decides
    }
    next.resize(static_cast<std::size_t>(n));
    current = next.starts_with('/') ? next : std::string(DirectoryPart(current)) + next;
  }
}

namespace {

OpenedFile Opened(int fd, const struct stat& st, bool wasLink) {
  return OpenedFile(fd, st, VersionOfOpenFile(fd, st), 0, wasLink);
}

// The careful way, for a link or what the listing did not see.
OpenedFile OpenFollowingLink(const std::string& path, bool wasLink) {
  CheckLinkMayBeFollowed(path);
  struct stat st {};
  const int fd = OpenRegularFile(path, O_RDONLY, st);
  return Opened(fd, st, wasLink);
}

}  // namespace

std::ptrdiff_t OpenedFile::Read(void* buffer, std::size_t size) const {
  return fileio::Read(static_cast<int>(native_), buffer, size);
}

void OpenedFile::Close() {
  if (native_ != -1) {
    fileio::CloseDescriptor(static_cast<int>(Release()));
  }
}

OpenedFile OpenFileToRead(const std::string& path, bool listed) {
  if (!listed) {
    struct stat named {};
    const bool found = ::lstat(path.c_str(), &named) == 0;
    const bool isLink = found && S_ISLNK(named.st_mode);
    if (!found || isLink) {  // the careful way, which also reports what is wrong
      return OpenFollowingLink(path, isLink);
    }
    if (!S_ISREG(named.st_mode)) {
      throw ESkipped(NotARegularFileMessage(path, named.st_mode));
    }
  }
  // A regular file, and no link (or so the listing saw it): opened without
  // following one, so that whatever took its place since is opened the
  // careful way or refused. Reads of a regular file never block: O_NONBLOCK
  // may stay.
  fileio::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0) {
    if (errno == ELOOP) {
      return OpenFollowingLink(path, true);
    }
    const int err = errno;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw ESkipped(NotARegularFileMessage(path, st.st_mode));
    }
    RaiseInOutError(err);
  }
  if (::fstat(fd.get(), &st) != 0) {
    RaiseInOutError(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw ESkipped(NotARegularFileMessage(path, st.st_mode));
  }
  return Opened(fd.Release(), st, false);
}

int OpenRegularFile(const std::string& path, int flags, struct stat& st) {
  // Opening some devices does something (a tape rewinds, a line hangs up):
  // what is known not to be a regular file is not opened at all. What takes
  // its place meanwhile is caught below, after the opening.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    throw ESkipped(NotARegularFileMessage(path, st.st_mode));
  }
  fileio::Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    // A folder refuses to be opened for writing, a socket or a FIFO without a
    // reader refuses any opening: say what they are.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      throw ESkipped(NotARegularFileMessage(path, st.st_mode));
    }
    RaiseInOutError(err);
  }
  if (::fstat(fd.get(), &st) != 0) {
    RaiseInOutError(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    throw ESkipped(NotARegularFileMessage(path, st.st_mode));
  }
  // Reads and writes of a regular file never block; clear the flag all the same.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0) {
    ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd.Release();
}

}  // namespace qv
