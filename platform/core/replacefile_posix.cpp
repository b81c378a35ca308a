#include "core/replacefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/errors.h"
#include "core/fileidentity_posix.h"
#include "core/fileio.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/replacetemp.h"
#include "core/safeopen.h"
#include "core/writable.h"

namespace qv {

namespace {

using fileio::Fd;

constexpr std::string_view kTempRandom = "XXXXXX";  // what mkostemps fills in

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::string AbsolutePath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    RaiseInOutError(errno);
  }
  std::string out = real;
  std::free(real);
  return out;
}

// Writes `contents` over the file itself, for when the new contents cannot be
// renamed over it. The old bytes and the new ones go to the journal first, so
// that a write cut off by a crash is undone at the next start; a write that
// fails here is undone at once.
void WriteInPlace(const std::string& path, const std::string& target, std::string_view contents,
                  const ReplaceOptions& options) {
  const std::optional<std::string_view>& previous = options.previous;
  struct stat st {};
  Fd fd;
  std::string old;
  bool haveOld = false;
  try {
    fd.Reset(OpenRegularFile(target, O_RDWR | O_NOFOLLOW, st));
  } catch (const EInOutError&) {
    if (!previous) {
      throw;
    }
    // Writable but not readable: the caller knows the old bytes.
    fd.Reset(OpenRegularFile(target, O_WRONLY | O_NOFOLLOW, st));
    old = *previous;
    haveOld = true;
  }
  if (options.readAs && VersionOfOpenFile(fd.get(), st) != *options.readAs) {
    throw ESkipped(ChangedDuringBatchMessage(path));
  }
  if (!haveOld) {
    if (const int err = fileio::ReadAll(fd.get(), old); err != 0) {
      RaiseInOutError(err);
    }
  }
  JournalEntry entry({AbsolutePath(target), static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)},
                     old, contents);
  int err = fileio::WriteAll(fd.get(), contents, 0);
  if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(contents.size())) != 0) {
    err = errno;
  }
  if (err == 0 && ::fsync(fd.get()) != 0) {
    err = errno;
  }
  if (err != 0) {
    bool restored = fileio::WriteAll(fd.get(), old, 0) == 0 &&
                    ::ftruncate(fd.get(), static_cast<off_t>(old.size())) == 0 &&
                    ::fsync(fd.get()) == 0;
    if (restored) {
      entry.Commit();
    }
    // Otherwise the entry stays, and the next start puts the old bytes back.
    RaiseInOutError(err);
  }
  if (const int closeErr = fd.Close(); closeErr != 0) {
    RaiseInOutError(closeErr);
  }
  entry.Commit();
}

// The temporary file beside the target, named after it (`target`, empty for
// a file to be created). It is locked while it lives, so that
// RemoveStaleReplaceTemps never takes it for a leftover, and removed unless
// the replacement went through.
class TempFile {
 public:
  TempFile(const std::string& dir, std::string_view target) {
    const std::string name = ReplaceTempName(kTempRandom, target);
    // What follows the random part: "." + target + ".tmp", or ".tmp".
    const std::size_t suffix = name.size() - name.find(kTempRandom) - kTempRandom.size();
    for (;;) {
      path_ = dir + name;
      const int fd = ::mkostemps(path_.data(), static_cast<int>(suffix), O_CLOEXEC);
      if (fd < 0) {
        err_ = errno;
        return;
      }
      fd_.Reset(fd);
      struct stat st {};
      if (::flock(fd, LOCK_EX) != 0) {
        err_ = errno;
        ::unlink(path_.c_str());
        fd_.Reset();
        return;
      }
      // A cleaner that came between the creation and the lock removed it.
      if (::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        return;
      }
      fd_.Reset();
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_.get() >= 0 && !committed_) {
      ::unlink(path_.c_str());
    }
  }
  int fd() const { return fd_.get(); }
  int error() const { return err_; }
  const std::string& path() const { return path_; }
  void Commit() {
    committed_ = true;
    fd_.Reset();
  }

 private:
  Fd fd_;
  int err_ = 0;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

FileVersion VersionOfOpenFile(int, const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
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
  Fd old;
  if (exists) {
    if (S_ISLNK(st.st_mode)) {
      CheckLinkMayBeFollowed(path);
    }
    target = AbsolutePath(path);
    try {
      old.Reset(OpenRegularFile(target, O_RDONLY | O_NOFOLLOW, st));
    } catch (const ESkipped&) {
      throw ESkipped(NotARegularFileMessage(path, st.st_mode));  // by the name it was given
    } catch (const EInOutError& e) {
      if (e.ErrorCode() != winerr::kAccessDenied) {
        throw;
      }
      // Not readable; writable perhaps: the checks below decide.
      if (::stat(target.c_str(), &st) != 0) {
        RaiseInOutError(errno);
      }
      if (!S_ISREG(st.st_mode)) {
        throw ESkipped(NotARegularFileMessage(path, st.st_mode));
      }
    }
    RequireWritable(target, st.st_mode);
  }

  TempFile tmp(std::string(DirectoryPart(target)), exists ? FileNamePart(target) : "");
  if (tmp.fd() < 0) {
    const int err = tmp.error();
    if (exists && (err == EACCES || err == EPERM)) {
      WriteInPlace(path, target, contents, options);
      return;
    }
    RaiseInOutError(err);
  }
  if (const int err = fileio::WriteAll(tmp.fd(), contents); err != 0) {
    RaiseInOutError(err);
  }
  if (exists) {
    struct stat now {};
    if (::fstat(tmp.fd(), &now) != 0 || !CopyIdentity(old.get(), st, tmp.fd(), now)) {
      // A new file would not be the same file to its owner and the others who
      // share it: write this one in place.
      WriteInPlace(path, target, contents, options);
      return;
    }
  } else if (::fchmod(tmp.fd(), options.newFileMode & ~CurrentUmask() & 07777) != 0) {
    RaiseInOutError(errno);
  }
  if (::fsync(tmp.fd()) != 0) {
    RaiseInOutError(errno);
  }
  old.Reset();
  // Still the file that was read, as it was: what another program wrote to
  // it meanwhile is not overwritten.
  if (options.readAs) {
    if (struct stat now{};
        ::stat(target.c_str(), &now) != 0 || VersionOfOpenFile(-1, now) != *options.readAs) {
      throw ESkipped(ChangedDuringBatchMessage(path));
    }
  }
  if (::rename(tmp.path().c_str(), target.c_str()) != 0) {
    const int err = errno;
    if (exists && (err == EACCES || err == EPERM)) {
      // A sticky shared folder lets no one replace another user's file.
      WriteInPlace(path, target, contents, options);
      return;
    }
    RaiseInOutError(err);
  }
  tmp.Commit();
  // The new name on disk too, before a per-map program may move the file.
  fileio::SyncFolder(std::string(DirectoryPart(target)));
}

std::size_t RemoveStaleReplaceTemps(const std::string& dir, std::string_view shownAs) {
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) {
    return 0;
  }
  const std::string shown(shownAs.empty() ? std::string_view(dir) : shownAs);
  const int dfd = ::dirfd(d.get());
  std::size_t removed = 0;
  bool recovered = false;
  while (const dirent* e = ::readdir(d.get())) {
    const ReplaceTempNameParts parts = ParseReplaceTempName(e->d_name);
    if (!parts.ours) {
      continue;
    }
    const Fd fd(
        ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    struct stat named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // A writer holds the lock until its file is renamed or removed.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    if (::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
      continue;
    }
    // A rename here never leaves a file only under its temporary name: one
    // that names no file (an earlier version's, or one about to be created)
    // holds new contents beside a file that was whole, or none.
    if (!parts.target.empty() &&
        ::fstatat(dfd, parts.target.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        AddLeftoverMessage(
            UnrecoveredLeftoverMessage(JoinPath(shown, e->d_name), JoinPath(shown, parts.target)));
        continue;
      }
      // Its file is gone since: the new contents take its name back.
#ifdef __linux__
      const int moved = ::renameat2(dfd, e->d_name, dfd, parts.target.c_str(), RENAME_NOREPLACE);
#else
      const int moved = ::linkat(dfd, e->d_name, dfd, parts.target.c_str(), 0) == 0
                            ? ::unlinkat(dfd, e->d_name, 0)
                            : -1;
#endif
      if (moved == 0) {
        AddLeftoverMessage(RecoveredLeftoverMessage(JoinPath(shown, parts.target)));
        recovered = true;
        continue;
      }
      if (errno != EEXIST) {
        AddLeftoverMessage(
            UnrecoveredLeftoverMessage(JoinPath(shown, e->d_name), JoinPath(shown, parts.target)));
        continue;
      }
      // Another file took the name meanwhile: this one is a leftover like any other.
    }
    if (::unlinkat(dfd, e->d_name, 0) == 0) {
      ++removed;
    }
  }
  if (recovered) {
    ::fsync(dfd);
  }
  return removed;
}

}  // namespace qv
