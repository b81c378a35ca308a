// Crash-safe replacement of a file's contents.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ReplaceOptions {
  // The file must exist already: a missing one raises "File not found". When
  // false, a missing file is created with `newFileMode` less the umask.
  bool mustExist = true;
  mode_t newFileMode = 0666;
  // The file's present bytes. They are needed only when the folder refuses a
  // new file and the file has to be written in place: a failed write is then
  // undone by writing them back.
  std::optional<std::string_view> previous;
};

// Replaces the contents of the file at `path` with `contents`.
//
// The new contents go to a hidden temporary file in the same folder
// (".quelvar-XXXXXX.tmp"), which is flushed to disk and then renamed over the
// file, so at any moment the file holds either its old bytes or its new ones.
// On failure the temporary file is removed and EInOutError is raised.
//
// - A file with no write permission (for root: no write bit at all, as a
//   read-only attribute) raises "File access denied" and is left alone.
// - A symbolic link is kept; the file it points to is replaced.
// - The replaced file keeps its permission bits and, where allowed, its owner
//   and group. Other hard links to it keep the old contents.
// - When the folder refuses a new file but the file itself is writable, the
//   file is written in place instead.
void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options = {});

// True for the names of the temporary files ReplaceFile leaves behind when
// the program is killed in the middle of a replacement.
bool IsReplaceTempName(std::string_view fileName);

}  // namespace qv
