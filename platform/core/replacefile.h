// Crash-safe replacement of a file's contents.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// windows.h names its ReplaceFileW ReplaceFile too: ours is meant here.
#ifdef ReplaceFile
#undef ReplaceFile
#endif

namespace qv {

// What a file was when it was read, so that a replacement can tell that it
// was changed since: its identity (device and inode; on Windows, where that
// takes an open handle, its creation time), its size and its modification
// time (nanoseconds; on Windows 100-nanosecond ticks).
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t identity = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileVersion&) const = default;
};

#ifndef _WIN32
// The version of the file open as `fd`, which fstat described as `st`. (On
// Windows the one query that opens a file tells its version.)
FileVersion VersionOfOpenFile(int fd, const struct stat& st);
#endif

// "<path>: ha cambiado durante el lote; no se ha tocado", the message of the
// ESkipped that a replacement of a file changed since it was read raises.
std::string ChangedDuringBatchMessage(std::string_view path);

struct ReplaceOptions {
  // The file must exist already: a missing one raises "File not found". When
  // false, a missing file is created with `newFileMode` less the umask (on
  // Windows: read-only when it has no write bit).
  bool mustExist = true;
  unsigned newFileMode = 0666;
  // The file's present bytes, as the caller read them. A file written in
  // place is read again for its journal; these are used only when it can be
  // written but not read.
  std::optional<std::string_view> previous;
  // The file as it was read. When it is another file by the time the new
  // contents are to take its place, or its size or modification time
  // changed (another program wrote it meanwhile), nothing is written: the
  // new contents are dropped and ESkipped is raised
  // (ChangedDuringBatchMessage).
  std::optional<FileVersion> readAs;
};

// Replaces the contents of the file at `path` with `contents`.
//
// The new contents go to a hidden temporary file in the same folder
// (".quelvar-XXXXXX.<name>.tmp", locked while it is written), which is flushed to
// disk and then renamed over the file, and the folder is flushed after the
// rename; so at any moment the file holds either its old bytes or its new
// ones. On failure the temporary file is removed and EInOutError is raised.
//
// - A file with no write permission (for root: no write bit at all, as a
//   read-only attribute) raises "File access denied" and is left alone.
// - Only regular files are replaced: anything else (a FIFO, a device, a
//   socket, a folder) raises ESkipped and is never opened in a way that
//   could block.
// - A symbolic link is kept; the file it points to is replaced. A link that
//   may not be followed (see CheckLinkMayBeFollowed) raises ESkipped.
// - The new file gets the old one's owner, group, permission bits, ACLs and
//   extended attributes. Other hard links to it keep the old contents.
// - When the folder refuses a new file or the rename over the file, or the
//   new file cannot be given everything the old one had (another user's file
//   replaced by a user who is not root), the file is written in place under
//   the journal (see journal.h): a crash in the middle is undone at the next
//   start, and a failed write is undone at once.
void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options = {});

// Cleans the folder `dir` of the temporary files that ReplaceFile runs left
// behind when they were killed: those named as ReplaceFile names them (see
// replacetemp.h) whose lock nobody holds; a file that a running instance is
// writing is locked and stays. One that names the file it was to replace is
// removed when that file is there; when it is not, it takes that file's name
// back, and the program is told (TakeLeftoverMessages). One that names no
// file is removed where a replacement never leaves a file only under a
// temporary name (POSIX); on Windows, where earlier versions could, it stays,
// and the program is told. The messages name the files as in `shownAs` (the
// folder as the user gave it; `dir` when empty). Errors are no concern of
// the caller: what cannot be removed stays. Returns the number of files
// removed.
std::size_t RemoveStaleReplaceTemps(const std::string& dir, std::string_view shownAs = {});

}  // namespace qv
