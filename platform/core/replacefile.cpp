#include "replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "errors.h"
#include "paths.h"

namespace qv {

namespace {

constexpr std::string_view kTempPrefix = ".quelvar-";
constexpr std::string_view kTempSuffix = ".tmp";

// Writes all of `data` at `offset` (or at the current position when offset
// is negative). Returns 0 or the errno value of the failure.
int WriteAll(int fd, std::string_view data, off_t offset = -1) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = offset < 0 ? ::write(fd, p, left) : ::pwrite(fd, p, left, offset);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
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

// Refuses a file that cannot be written. Root may write anything, so for root
// a file with no write bit at all counts as read-only, as the read-only
// attribute does for every user on Windows.
void CheckWritable(const std::string& target, const struct stat& st) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseInOutError(errno);
  }
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) {
    RaiseInOutError(EACCES);
  }
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Writes `contents` over the file itself, for a folder that refuses new
// files. On failure the previous bytes, when known, are written back.
void WriteInPlace(const std::string& target, std::string_view contents,
                  std::optional<std::string_view> previous) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    RaiseInOutError(errno);
  }
  int err = WriteAll(fd, contents, 0);
  if (err == 0 && ::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) {
    err = errno;
  }
  if (err == 0 && ::fsync(fd) != 0) {
    err = errno;
  }
  if (err != 0) {
    if (previous) {
      WriteAll(fd, *previous, 0);
      (void)!::ftruncate(fd, static_cast<off_t>(previous->size()));
      ::fsync(fd);
    }
    ::close(fd);
    RaiseInOutError(err);
  }
  if (::close(fd) != 0) {
    RaiseInOutError(errno);
  }
}

// Removes the temporary file unless the replacement went through.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!committed_) {
      ::unlink(path_.c_str());
    }
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns 0 or the errno value of the failure.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }
  void Commit() { committed_ = true; }

 private:
  int fd_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

bool IsReplaceTempName(std::string_view fileName) {
  return fileName.starts_with(kTempPrefix) && fileName.ends_with(kTempSuffix);
}

void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options) {
  std::string target = path;
  struct stat st {};
  bool exists = true;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || options.mustExist) {
      RaiseInOutError(errno);
    }
    exists = false;
  }
  if (exists && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
      RaiseInOutError(errno);
    }
    target = real;
    std::free(real);
    if (::stat(target.c_str(), &st) != 0) {
      RaiseInOutError(errno);
    }
  }
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      RaiseInOutError(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
      RaiseInOutError(EACCES);
    }
    CheckWritable(target, st);
  }

  std::string temp(DirectoryPart(target));
  temp += kTempPrefix;
  temp += "XXXXXX";
  temp += kTempSuffix;
  const int fd = ::mkostemps(temp.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM)) {
      WriteInPlace(target, contents, options.previous);
      return;
    }
    RaiseInOutError(err);
  }
  TempFile tmp(fd, temp);
  if (const int err = WriteAll(fd, contents); err != 0) {
    RaiseInOutError(err);
  }
  if (exists) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      (void)!::fchown(fd, st.st_uid, st.st_gid);  // kept where the system allows it
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) {
      RaiseInOutError(errno);
    }
  } else if (::fchmod(fd, options.newFileMode & ~CurrentUmask() & 07777) != 0) {
    RaiseInOutError(errno);
  }
  if (::fsync(fd) != 0) {
    RaiseInOutError(errno);
  }
  if (const int err = tmp.Close(); err != 0) {
    RaiseInOutError(err);
  }
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    RaiseInOutError(errno);
  }
  tmp.Commit();
}

}  // namespace qv
