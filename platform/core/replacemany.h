// Replacing many files at once: each replacement is prepared ahead (its new
// contents written beside the file and flushed to disk), so that the flushes
// of many files overlap, and then committed, one after the other, by a rename
// that takes no flush of its own. The guarantee is ReplaceFile's: at any
// moment each file holds its old bytes or its new ones.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/fileio.h"
#include "core/replacefile.h"
#include "core/safeopen.h"
#include "core/textfile.h"
#ifdef _WIN32
#include "core/win32/stagedfile.h"
#else
#include "core/posix/stagedfile.h"
#endif

namespace qv {

struct Commitment;

// The replacement of one existing file, prepared and waiting to be committed.
// One that is dropped uncommitted leaves the file as it was and removes its
// temporary file.
class StagedReplacement {
 public:
  StagedReplacement() = default;
  StagedReplacement(StagedReplacement&& other) noexcept = default;
  StagedReplacement& operator=(StagedReplacement&& other) noexcept = default;
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;
  ~StagedReplacement() = default;

  // Prepares the replacement of the file at `path` by `contents`. `read` is
  // the file as it was read (and checked, as a regular file whose link may be
  // followed); Stage takes over its descriptor. Raises as
  // ReplaceFile does before it writes, by the same rule (RequireWritable:
  // "File access denied" for a read-only file). The new contents go to a locked temporary file
  // beside the file
  // (".quelvar-XXXXXX.<name>.tmp"), which gets the file's owner, group, permission
  // bits, ACLs and extended attributes and is flushed to disk; with
  // `batchFlush`, where the file system can make all its files durable at
  // once, that is left to CommitMany, for many files together. Where a new
  // file cannot stand for the old one, nothing stays written, and Commit
  // replaces the file as ReplaceFile does (in place, under the journal).
  static StagedReplacement Stage(const std::string& path, TextFile& read, std::string_view contents,
                                 bool batchFlush = false);

  // What Stage does, and ReplaceFile too, which is Stage, Commit and the
  // folder's flush: for the existing regular file `path`, whose links lead
  // to `target`, open for reading as `old` (not open when it may be written
  // but not read: it is written in place then), which tells what it is.
  // `readAs`: the version Commit checks the file against (see
  // ReplaceOptions::readAs); none, no check.
  static StagedReplacement StageOpen(const std::string& path, std::string target, OpenedFile old,
                                     std::optional<FileVersion> readAs, std::string_view contents,
                                     bool batchFlush);

  // Puts the new contents in place (flushed first, if Stage left that) by
  // renaming the temporary file over the file, unless the file changed since
  // it was read (ESkipped, see ReplaceOptions::readAs); `contents` and
  // `previous` (the file's bytes as read, when known) are those Stage was
  // given, for a file that has to be written in place. The folder is not flushed here (see
  // NeedsFolderFlush). Raises EInOutError; the file keeps its old bytes then.
  void Commit(std::string_view contents, std::optional<std::string_view> previous);

  // True when the rename still has to be made durable by a flush of Folder().
  bool NeedsFolderFlush() const { return renamed_; }
  const std::string& Folder() const { return folder_; }

  // A committed replacement still holds the old file's descriptor and the
  // new one's: dropping it closes both, which frees the old file's blocks
  // when no other name holds them and is best done away from the next commit,
  // after the folder's flush.

 private:
  friend void CommitMany(std::span<Commitment> batch, bool inOrder);

  // Flushes the new files of `batch` whose flush Stage left to it, all of a
  // file system at once; those it could not are flushed by their Commit.
  static void FlushTogether(std::span<Commitment> batch);

  std::string path_;    // as given
  std::string target_;  // the file itself (links resolved)
  // The target's folder, ending with its separator, whose flush makes the
  // rename of Commit durable (empty on Windows, whose file systems journal
  // a rename themselves).
  std::string folder_;
  bool renamed_ = false;
  std::optional<FileVersion> read_;  // the file as it was read
  // What this system's staging holds beyond these (core/<system>/stagedfile.h).
  [[no_unique_address]] StagedFile staged_;
};

// One replacement of a batch given to CommitMany: what Commit is given, and
// how it ended.
struct Commitment {
  StagedReplacement* replacement = nullptr;
  std::string_view contents;
  std::string_view previous;
  bool committed = false;  // the new contents are in place
  // Why not: an EInOutError, or an ESkipped for a file changed since it was
  // read; the file is as it was.
  std::exception_ptr error;
};

// Commits the replacements of `batch`, in its order. The new files whose
// flush Stage left to the batch are flushed first, all of a file system at
// once; each is then committed as by Commit. With `inOrder` the first that
// fails (a file changed since it was read is no failure) ends the batch: the
// later ones are left untouched (neither committed nor failed). Errors other
// than qv::Exception go through.
void CommitMany(std::span<Commitment> batch, bool inOrder);

}  // namespace qv
