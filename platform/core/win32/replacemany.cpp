// Windows: a replacement prepared ahead is the new file written beside the
// file, with everything the old one had, and flushed, on the worker that
// read the file; its commit is the check that the file is still as it was
// read and one rename by handle. The files are flushed one by one.
#include "core/replacemany.h"

#include <utility>

#include "core/errors.h"
#include "core/win32/replacesteps.h"
#include "core/win32/win32.h"

namespace qv {

StagedReplacement StagedReplacement::Stage(const std::string& path, TextFile& read,
                                           std::string_view contents, bool batchFlush) {
  const FileVersion version = read.Version();
  return StageOpen(path, path, read.TakeFile(), version, contents, batchFlush);
}

StagedReplacement StagedReplacement::StageOpen(const std::string& path, std::string target,
                                               OpenedFile old, std::optional<FileVersion> readAs,
                                               std::string_view contents, bool) {
  StagedReplacement s;
  s.path_ = path;
  s.target_ = std::move(target);
  s.read_ = readAs;
  // Refused by the attribute (as RequireWritableFile refuses it), whatever a
  // rename over the file would do.
  if ((old.Attributes() & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    win32::RaiseError(ERROR_ACCESS_DENIED);
  }
  win32::FileFacts facts{old.Version(), old.Attributes()};
  // The attributes kept are those the user may set; the rest the system
  // decides.
  const DWORD kept =
      old.Attributes() & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  win32::WriteBeside(s.staged_, s.target_, reinterpret_cast<HANDLE>(old.Native()), &facts, kept,
                     contents);
  // An open handle would keep the rename from replacing the file: closed
  // here, off the commit's thread.
  old.Close();
  return s;
}

void StagedReplacement::Commit(std::string_view, std::optional<std::string_view>) {
  // Still the file that was read, as it was: what another program wrote to
  // it meanwhile is not overwritten.
  if (read_) {
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!::GetFileAttributesExW(win32::WidePath(target_).c_str(), GetFileExInfoStandard, &now) ||
        win32::VersionOf(now) != *read_) {
      staged_.Discard();
      throw ESkipped(ChangedDuringBatchMessage(path_));
    }
  }
  win32::RenameStaged(staged_, true);
}

// Stage flushed each new file: none is left to the batch here.
void StagedReplacement::FlushTogether(std::span<Commitment>) {}

}  // namespace qv
