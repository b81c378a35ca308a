/*
 * Wraps the POSIX file calls so that most failures come back as an errno value, with 0 for
 * success; CreateNewFile, Read and ReadAt instead return the system's own result and leave errno
 * set. The loops repeat a call that a signal interrupted, which Read leaves to its caller.
 * ReadRegularFile vets the file through its open descriptor before ReadAll takes the contents.
 */
#include "core/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qv::fileio {

int CreateNewFile(const std::string& path) {
  // O_EXCL makes this fail when the name exists, even as a dangling link; only the owner gets
  // access at first.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int Truncate(int fd, std::uint64_t size) {
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

std::ptrdiff_t Read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}

std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) {
      return n;
    }
  }
}

// A negative `offset` writes at the descriptor's own position; otherwise that position stays put
// and `offset` moves along with each partial write.
int WriteAll(int fd, std::string_view data, std::int64_t offset) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n =
        offset < 0 ? ::write(fd, p, left) : ::pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // No progress and no error: going on could loop forever.
    if (n == 0) {
      return EIO;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    if (offset >= 0) {
      offset += n;
    }
  }
  return 0;
}

// Reads from byte 0 whatever the descriptor's position, until a read returns nothing, so no size
// is needed beforehand. After an error `out` keeps what was read before it.
int ReadAll(int fd, std::string& out) {
  out.clear();
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t have = out.size();
    out.resize(have + kChunk);
    const ssize_t n = ::pread(fd, out.data() + have, kChunk, static_cast<off_t>(have));
    if (n < 0) {
      out.resize(have);
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    out.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
      return 0;
    }
  }
}

int ReadRegularFile(const std::string& path, std::string& text) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type is
  // tested only afterwards.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    return errno;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return errno;
  }
  if (!S_ISREG(st.st_mode)) {
    return S_ISDIR(st.st_mode) ? EISDIR : EACCES;
  }
  return ReadAll(fd.get(), text);
}

int MakeFolders(const std::string& path) {
  // Starts at 1 to pass over the root's slash: "/a/b" makes "/a", then "/a/b". Folders already
  // made stay when a later one fails.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return errno;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  // EEXIST is also what a plain file under that name gives, so the last part is looked at once
  // more.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno;
  }
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int SyncFolder(const std::string& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return errno;
  }
  int err = 0;
  if (::fsync(fd) != 0 && errno != EINVAL) {  // some file systems cannot flush folders
    err = errno;
  }
  ::close(fd);
  return err;
}

// Not repeated on EINTR: Linux has released the descriptor by then, and its number may already
// belong to another file.
int CloseDescriptor(int fd) {
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace qv::fileio
