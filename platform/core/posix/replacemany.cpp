#include "core/replacemany.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#endif
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "core/posix/fileidentity.h"
#include "core/posix/replacesteps.h"
#include "core/replacefile.h"
#include "core/replacetemp.h"
#include "core/writable.h"

namespace qv {

namespace {

using fileio::Fd;

#ifdef __linux__
// Whether the kernel's syncfs reports a failure to write a file back (from
// Linux 5.8 on; before, it answered success all the same).
bool SyncfsReportsFailures() {
  struct utsname name {};
  if (::uname(&name) != 0) {
    return false;
  }
  unsigned major = 0;
  unsigned minor = 0;
  return std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 8));
}
#endif

// Whether one flush of the whole file system holding the file `fd` (as
// fstat saw it: `st`) makes its new files durable as a flush of each would:
// on Linux, for the file systems whose syncfs writes every file's data and
// metadata back and then flushes the disk's cache (ext2/3/4, XFS, Btrfs),
// and tmpfs, which has nothing to flush.
bool FlushesAsAWhole([[maybe_unused]] int fd, [[maybe_unused]] const struct stat& st) {
#ifdef __linux__
  static const bool reports = SyncfsReportsFailures();
  if (!reports) {
    return false;
  }
  // Asked once for each file system a thread meets in a row.
  thread_local dev_t lastDevice = 0;
  thread_local bool lastAnswer = false;
  thread_local bool asked = false;
  if (asked && st.st_dev == lastDevice) {
    return lastAnswer;
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) {
    return false;
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      lastAnswer = true;
      break;
    default:
      lastAnswer = false;
  }
  lastDevice = st.st_dev;
  asked = true;
  return lastAnswer;
#else
  return false;
#endif
}

// Flushes the whole file system that holds `fd`; false when that failed, or
// cannot be done here.
bool FlushFileSystem([[maybe_unused]] int fd) {
#ifdef __linux__
  return ::syncfs(fd) == 0;
#else
  return false;
#endif
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : temp(std::move(other.temp)),
      tempFd(other.tempFd.Release()),
      old(other.old.Release()),
      flushed(other.flushed),
      fileSystem(other.fileSystem) {
  other.temp.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    temp = std::move(other.temp);
    other.temp.clear();
    tempFd.Reset(other.tempFd.Release());
    old.Reset(other.old.Release());
    flushed = other.flushed;
    fileSystem = other.fileSystem;
  }
  return *this;
}

void StagedFile::Discard() {
  if (!temp.empty()) {
    ::unlink(temp.c_str());
    temp.clear();
  }
  tempFd.Reset();
}

StagedReplacement StagedReplacement::Stage(const std::string& path, TextFile& read,
                                           std::string_view contents, bool batchFlush) {
  const FileVersion version = read.Version();
  OpenedFile old = read.TakeFile();
  std::string target = old.WasLink() ? AbsolutePath(path) : path;
  return StageOpen(path, std::move(target), std::move(old), version, contents, batchFlush);
}

StagedReplacement StagedReplacement::StageOpen(const std::string& path, std::string target,
                                               OpenedFile old, std::optional<FileVersion> readAs,
                                               std::string_view contents, bool batchFlush) {
  StagedReplacement s;
  s.path_ = path;
  s.target_ = std::move(target);
  const struct stat st = old.Stat();
  s.staged_.old.Reset(static_cast<int>(old.Release()));
  s.read_ = readAs;
  s.folder_ = std::string(DirectoryPart(s.target_));
  RequireWritable(s.target_, st.st_mode);

  // Created with the file's own bits where they show nothing the file does
  // not show already, so that most files need no fchmod.
  mode_t create = st.st_mode & 0777;
  if ((st.st_mode & S_IROTH) == 0) {
    create &= ~static_cast<mode_t>(S_IRWXG);
  }
  LockedTemp temp;
  if (const int err = temp.Create(s.folder_, FileNamePart(s.target_), create); err != 0) {
    if (err == EACCES || err == EPERM) {
      return s;  // the folder takes no new file: written in place at Commit
    }
    RaiseInOutError(err);
  }
  if (const int err = fileio::WriteAll(temp.fd(), contents); err != 0) {
    RaiseInOutError(err);
  }
  if (!CopyIdentity(s.staged_.old.get(), st, temp.fd(), temp.Stat())) {
    // A new file would not be the same file to those who share it: written
    // in place at Commit.
    return s;
  }
  if (!batchFlush || !FlushesAsAWhole(s.staged_.old.get(), st)) {
    if (::fsync(temp.fd()) != 0) {
      RaiseInOutError(errno);
    }
    s.staged_.flushed = true;
  } else {
    s.staged_.fileSystem = static_cast<std::uint64_t>(st.st_dev);
  }
  s.staged_.temp = temp.path();
  s.staged_.tempFd = temp.Keep();
  return s;
}

void StagedReplacement::Commit(std::string_view contents,
                               std::optional<std::string_view> previous) {
  ReplaceOptions options;
  options.previous = previous;
  options.readAs = read_;
  if (staged_.temp.empty()) {
    WriteInPlace(path_, target_, contents, options);
    return;
  }
  if (!staged_.flushed) {
    if (::fsync(staged_.tempFd.get()) != 0) {
      const int err = errno;
      staged_.Discard();
      RaiseInOutError(err);
    }
    staged_.flushed = true;
  }
  // Still the file that was read, as it was: what another program wrote to
  // it meanwhile is not overwritten.
  if (read_) {
    if (struct stat now{};
        ::stat(target_.c_str(), &now) != 0 || VersionOfOpenFile(-1, now) != *read_) {
      staged_.Discard();
      throw ESkipped(ChangedDuringBatchMessage(path_));
    }
  }
  if (::rename(staged_.temp.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    staged_.Discard();
    if (err == EACCES || err == EPERM) {
      // A sticky shared folder lets no one replace another user's file.
      WriteInPlace(path_, target_, contents, options);
      return;
    }
    RaiseInOutError(err);
  }
  staged_.temp.clear();
  // The new file's descriptor is closed with the old one's, when the
  // replacement is dropped: a last close costs a while on some file systems.
  renamed_ = true;
}

void StagedReplacement::FlushTogether(std::span<Commitment> batch) {
  // Where a file system's flush fails, each of its files is flushed on its
  // own at its commit, which tells which one failed.
  std::vector<std::uint64_t> failed;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const StagedReplacement& s = *batch[i].replacement;
    if (s.staged_.temp.empty() || s.staged_.flushed ||
        std::find(failed.begin(), failed.end(), s.staged_.fileSystem) != failed.end()) {
      continue;
    }
    const std::uint64_t fileSystem = s.staged_.fileSystem;
    if (!FlushFileSystem(s.staged_.tempFd.get())) {
      failed.push_back(fileSystem);
      continue;
    }
    for (std::size_t j = i; j < batch.size(); ++j) {
      StagedReplacement& t = *batch[j].replacement;
      if (!t.staged_.temp.empty() && !t.staged_.flushed && t.staged_.fileSystem == fileSystem) {
        t.staged_.flushed = true;
      }
    }
  }
}

}  // namespace qv
