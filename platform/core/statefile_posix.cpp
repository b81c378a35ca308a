/*
 * Keeps append-only record files and reads files and folders back, through POSIX calls. Create has
 * to succeed before Append or Sync: it sets the path and the size from which each append takes its
 * place in the file. On the reading side Open sets the starting state, and Fill then carries the
 * file through one buffer, piece by piece. Both folder listings run through OpenDir and
 * ForEachEntry, so an unreadable folder raises instead of looking empty.
 */
#include "core/statefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/safeopen.h"

namespace qv {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::unique_ptr<DIR, DirCloser> OpenDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    RaiseInOutError(errno);
  }
  return std::unique_ptr<DIR, DirCloser>(d);
}

// Reads every entry of `d`, calling `take` for each but "." and "..".
template <typename Take>
void ForEachEntry(DIR* d, Take take) {
  for (;;) {
    // readdir returns null both at the end and on an error, and only an error sets errno. It is
    // cleared on each pass because `take` may have set it.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        RaiseInOutError(errno);
      }
      return;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    take(*e);
  }
}

}  // namespace

RecordFile::~RecordFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool RecordFile::Create(const std::string& path) {
  std::string dir(DirectoryPart(path));
  if (dir.size() > 1) {
    // Drops the separator at the end: "logs/run" gives "logs/", then "logs". An empty part or a
    // lone "/" leaves nothing to make.
    dir.pop_back();
    if (const int err = fileio::MakeFolders(dir); err != 0) {
      RaiseInOutError(err);
    }
  }
  // O_EXCL makes the test and the creation one step, so two processes cannot both create the file.
  // The members change only after it succeeds.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      return false;
    }
    RaiseInOutError(errno);
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
  path_ = path;
  size_ = 0;
  folderSynced_ = false;
  return true;
}

void RecordFile::Append(std::string_view bytes) {
  if (fd_ < 0) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  // The place is given by size_, not by the descriptor's position: after appends of 100 and 40
  // bytes the next one starts at 140.
  const int err = fileio::WriteAll(fd_, bytes, static_cast<off_t>(size_));
  if (err != 0) {
    // What landed of this append is taken back; the file ends where it did.
    while (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 && errno == EINTR) {
    }
    RaiseInOutError(err);
  }
  size_ += bytes.size();
}

void RecordFile::Sync() {
  if (fd_ < 0) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  while (::fdatasync(fd_) != 0) {
    if (errno != EINTR) {
      RaiseInOutError(errno);
    }
  }
  if (!folderSynced_) {
    const std::string_view part = DirectoryPart(path_);
    const std::string dir = part.empty() ? std::string(".") : std::string(part);
    if (const int err = fileio::SyncFolder(dir); err != 0) {
      RaiseInOutError(err);
    }
    // Set only after success, so a failed folder flush is tried again by the next Sync.
    folderSynced_ = true;
  }
}

void RecordFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
}

RecordReader::~RecordReader() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void RecordReader::Open(const std::string& path) {
  struct stat st {};
  const int fd = OpenRegularFile(path, O_RDONLY, st);
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  buffer_.clear();
  pos_ = 0;
  offset_ = 0;
}

bool RecordReader::Fill() {
  constexpr std::size_t kChunk = 64 * 1024;
  // Bytes already consumed go, and the unread ones move to the front. With 536 left, the buffer
  // grows to at most 66072 bytes.
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t have = buffer_.size();
  buffer_.resize(have + kChunk);
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer_.data() + have, kChunk, static_cast<off_t>(offset_));
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Back to the unread bytes alone; offset_ has not moved, so the same piece can be asked for
      // again.
      buffer_.resize(have);
      RaiseInOutError(errno);
    }
    buffer_.resize(have + static_cast<std::size_t>(n));
    offset_ += static_cast<std::uint64_t>(n);
    return n > 0;
  }
}

std::optional<std::uint64_t> RecordReader::CurrentSize() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

std::string ReadWholeFile(const std::string& path) {
  CheckLinkMayBeFollowed(path);
  struct stat st {};
  const fileio::Fd fd(OpenRegularFile(path, O_RDONLY, st));
  std::string bytes;
  if (const int err = fileio::ReadAll(fd.get(), bytes); err != 0) {
    RaiseInOutError(err);
  }
  return bytes;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  const auto d = OpenDir(dir);
  std::vector<std::string> names;
  ForEachEntry(d.get(), [&](const dirent& e) { names.emplace_back(e.d_name); });
  return names;
}

bool RemoveFileQuietly(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

std::vector<std::string> ListOwnSubfolders(const std::string& dir) {
  const auto d = OpenDir(dir);
  std::vector<std::string> names;
  ForEachEntry(d.get(), [&](const dirent& e) {
    if (e.d_name[0] == '.') {
      return;
    }
    bool folder = e.d_type == DT_DIR;
    // Some file systems do not tell the type in the listing. The entry itself is then looked at,
    // without following a link; one that has vanished meanwhile is left out.
    if (e.d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(::dirfd(d.get()), e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    if (folder) {
      names.emplace_back(e.d_name);
    }
  });
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
  return names;
}

}  // namespace qv
