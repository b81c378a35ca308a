/*
 * Opens and measures a file for a record reader, reads whole files, and lists or removes what a
 * folder holds. Both listings share one directory loop, which raises on a read error rather than
 * pass off a partial list as complete. Other failures raise too, except that a size query and a
 * removal report theirs in the result.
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
    // readdir returns null both at the end and on failure, and only a failure sets errno; it is
    // cleared on each round because `take` may have changed it.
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

void RecordReader::Open(const std::string& path) {
  struct stat st {};
  // If the opening raises, the reader still holds its former file, buffer and position.
  fd_.Reset(OpenRegularFile(path, O_RDONLY, st));
  size_ = static_cast<std::uint64_t>(st.st_size);
  buffer_.clear();
  pos_ = 0;
  offset_ = 0;
}

std::optional<std::uint64_t> RecordReader::CurrentSize() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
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
    // Some file systems leave the type unset. The entry is then looked up without following links,
    // so a link to a folder is left out here just as DT_LNK is above.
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
