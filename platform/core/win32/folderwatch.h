// How a folder index follows its folder on Windows: the folder open for
// ReadDirectoryChangesW, with one read of its changes always pending, and
// the folder's identity. Part of FolderIndex (folderindex.h).
#pragma once

#include <memory>

#include "core/win32/win32.h"

namespace qv {

struct FolderWatch {
  win32::Handle folder;  // not valid: every lookup asks the file system
  win32::Handle event;   // set when the pending read has ended
  OVERLAPPED pending{};
  std::unique_ptr<DWORD[]> changes;  // what the pending read fills
  // The folder's identity, as GetFileInformationByHandle tells it.
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

}  // namespace qv
