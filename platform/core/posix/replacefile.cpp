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
#include "core/fileio.h"
#include "core/journal.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/posix/replacesteps.h"
#include "core/replacemany.h"
#include "core/replacetemp.h"
#include "core/safeopen.h"

namespace qv {

namespace {

using fileio::Fd;

mode_t CurrentUmask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    RaiseInOutError(errno);
  }
  std::string out = real;
  std::free(real);
  return out;
}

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

LockedTemp::LockedTemp(LockedTemp&& other) noexcept
    : fd_(other.fd_.Release()), path_(std::move(other.path_)), st_(other.st_) {
  other.path_.clear();
}

LockedTemp& LockedTemp::operator=(LockedTemp&& other) noexcept {
  if (this != &other) {
    Remove();
    fd_.Reset(other.fd_.Release());
    path_ = std::move(other.path_);
    other.path_.clear();
    st_ = other.st_;
  }
  return *this;
}

int LockedTemp::Create(const std::string& folder, std::string_view target, mode_t mode) {
  Remove();
  for (;;) {
    std::string path = folder + ReplaceTempName(ReplaceTempRandom(), target);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return errno;
    }
    fd_.Reset(fd);
    path_ = std::move(path);
    if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st_) != 0) {
      const int err = errno;
      Remove();
      return err;
    }
    // A cleaner that came between the creation and the lock removed it.
    if (st_.st_nlink > 0) {
      return 0;
    }
    fd_.Reset();
    path_.clear();
  }
}

fileio::Fd LockedTemp::Keep() {
  path_.clear();
  return Fd(fd_.Release());
}

void LockedTemp::Remove() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  fd_.Reset();
}

FileVersion VersionOfOpenFile(int, const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

namespace {

// A file that is not there yet: created through a temporary file of its own,
// so that it appears whole or not at all.
void CreateFile(const std::string& path, std::string_view contents, const ReplaceOptions& options) {
  const std::string folder(DirectoryPart(path));
  LockedTemp tmp;
  if (const int err = tmp.Create(folder, "", 0600); err != 0) {
    RaiseInOutError(err);
  }
  if (const int err = fileio::WriteAll(tmp.fd(), contents); err != 0) {
    RaiseInOutError(err);
  }
  if (::fchmod(tmp.fd(), options.newFileMode & ~CurrentUmask() & 07777) != 0 ||
      ::fsync(tmp.fd()) != 0 || ::rename(tmp.path().c_str(), path.c_str()) != 0) {
    RaiseInOutError(errno);
  }
  tmp.Keep();
  fileio::SyncFolder(folder);
}

}  // namespace

void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT || options.mustExist) {
      RaiseInOutError(errno);
    }
    CreateFile(path, contents, options);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    CheckLinkMayBeFollowed(path);
  }
  std::string target = AbsolutePath(path);
  Fd old;
  try {
    old.Reset(OpenRegularFile(target, O_RDONLY | O_NOFOLLOW, st));
  } catch (const ESkipped&) {
    throw ESkipped(NotARegularFileMessage(path, st.st_mode));  // by the name it was given
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != winerr::kAccessDenied) {
      throw;
    }
    // Not readable; writable perhaps: staging decides, and such a file is
    // written in place.
    if (::stat(target.c_str(), &st) != 0) {
      RaiseInOutError(errno);
    }
    if (!S_ISREG(st.st_mode)) {
      throw ESkipped(NotARegularFileMessage(path, st.st_mode));
    }
  }
  // The one way a file is replaced: staged beside it, put in place, and the
  // folder flushed, before a per-map program may move the file.
  OpenedFile opened(old.Release(), st, VersionOfOpenFile(-1, st), 0, false);
  StagedReplacement staged = StagedReplacement::StageOpen(
      path, std::move(target), std::move(opened), options.readAs, contents, false);
  staged.Commit(contents, options.previous);
  if (staged.NeedsFolderFlush()) {
    fileio::SyncFolder(staged.Folder());
  }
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
