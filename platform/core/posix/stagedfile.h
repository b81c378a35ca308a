// What a replacement staged on POSIX holds beyond the file's names: the new
// file written beside the file, and the old file's descriptor. Part of
// StagedReplacement (replacemany.h); only posix/replacemany.cpp uses it.
#pragma once

#include <cstdint>
#include <string>

#include "core/fileio.h"

namespace qv {

// The new file is removed when it is dropped before it took the file's place.
struct StagedFile {
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { Discard(); }

  // Removes the new file, if it is still there, and closes it.
  void Discard();

  std::string temp;  // empty: to be replaced by ReplaceFile at Commit
  fileio::Fd tempFd;
  fileio::Fd old;
  bool flushed = false;  // the temporary file's contents are on disk
  // Where Stage left the flush to CommitMany: the device number of the file
  // system that one flush of covers the new file.
  std::uint64_t fileSystem = 0;
};

}  // namespace qv
