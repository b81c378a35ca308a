// The steps that replacing a file takes on POSIX, shared by ReplaceFile and
// the staged replacements of the engine, which are the one way a file is
// replaced: a locked temporary file beside it, and the journaled write in
// place for where a new file cannot stand for the old one.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "core/fileio.h"
#include "core/replacefile.h"

namespace qv {

// A new temporary file in `folder` (ending with its separator), named after
// `target` (see ReplaceTempName; empty for a file to be created), created
// with the permission bits `mode` (less the umask) and locked, so that the
// cleaner never takes it for a leftover. Removed when dropped, unless Keep
// was called.
class LockedTemp {
 public:
  LockedTemp() = default;
  LockedTemp(LockedTemp&& other) noexcept;
  LockedTemp& operator=(LockedTemp&& other) noexcept;
  LockedTemp(const LockedTemp&) = delete;
  LockedTemp& operator=(const LockedTemp&) = delete;
  ~LockedTemp() { Remove(); }

  // Creates it; 0, or the errno of the failure (nothing is left then).
  int Create(const std::string& folder, std::string_view target, mode_t mode);

  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }
  // The new file as fstat saw it once locked.
  const struct stat& Stat() const { return st_; }
  bool Exists() const { return !path_.empty(); }
  // The file took the place it was made for: it is no longer removed, and
  // its descriptor goes to the caller.
  fileio::Fd Keep();
  // Removes the file and closes it.
  void Remove();

 private:
  fileio::Fd fd_;
  std::string path_;
  struct stat st_ {};
};

// Writes `contents` over the file `target` itself (`path` as the caller named
// it), for where the new contents cannot be renamed over it: the old bytes
// and the new ones go to the journal first, so that a write cut off by a
// crash is undone at the next start; a write that fails here is undone at
// once. Honours `options.previous` and `options.readAs`.
void WriteInPlace(const std::string& path, const std::string& target, std::string_view contents,
                  const ReplaceOptions& options);

// The absolute path of `path`, links resolved; raises EInOutError.
std::string AbsolutePath(const std::string& path);

}  // namespace qv
