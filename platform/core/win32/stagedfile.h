// What a replacement staged on Windows holds beyond the file's names: the
// new file written beside the file, flushed, and held open for the rename by
// handle that puts it in place. Part of StagedReplacement (replacemany.h);
// only the Windows replacement code uses it (see win32/replacesteps.h).
#pragma once

#include <string>

namespace qv {

// The new file is removed when it is dropped before it took the file's
// place; after that its handle is the file's, closed when dropped.
struct StagedFile {
  StagedFile() = default;
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { Discard(); }

  // Removes the new file, if it has not taken the file's place, and closes
  // its handle.
  void Discard();

  // The new file's handle (a HANDLE; null: none), opened without sharing,
  // which is its lock against the cleaner of another run, and with the
  // access to rename it.
  void* handle = nullptr;
  std::wstring temp;      // its name; empty once it took the file's place
  std::wstring renameTo;  // the file it is to replace, as the system names it
};

}  // namespace qv
