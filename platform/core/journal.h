// The journal of in-place writes: a file that has to be rewritten in place
// (its folder refuses a new file or the rename over it, or the rename would
// lose its owner, group, ACL or extended attributes) is first recorded, with
// its old and new bytes, in a journal entry that is flushed to disk. If the
// program dies in the middle of the write, the next start puts the old bytes
// back, so the file ends either as it was or fully rewritten.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Which file a journal entry is about: the path and, so that a file put in
// its place is never touched, its identity on the file system.
struct JournalTarget {
  std::string path;  // absolute, no symbolic links
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The folder of the journal: $XDG_STATE_HOME/quelvar, or
// ~/.local/state/quelvar when XDG_STATE_HOME is not set (an empty or relative
// value counts as not set). Raises EInOutError when neither is known.
std::string JournalFolder();

// One in-place write in progress. The constructor writes the entry and
// flushes it (and its folder) to disk; while the object lives the entry is
// locked, so another instance never takes it for a dead one. Commit drops the
// entry once the file holds the new bytes, or the old ones again, and is on
// disk. An entry that is not committed stays for RecoverJournal.
class JournalEntry {
 public:
  // Raises EInOutError when the entry cannot be written; nothing is left then.
  JournalEntry(const JournalTarget& target, std::string_view oldBytes, std::string_view newBytes);
  JournalEntry(const JournalEntry&) = delete;
  JournalEntry& operator=(const JournalEntry&) = delete;
  ~JournalEntry();

  void Commit();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Completes what earlier runs left in the journal: every entry that no
// running instance holds is resolved. A file that holds its old or its new
// bytes is left as it is; one that holds a mix of both (a write cut off) gets
// its old bytes back. A file that changed otherwise since, or is gone, is not
// touched: its entry is kept under a name ending in ".conservado", holding the
// old bytes. Returns a message (Spanish, naming the file) for every entry that
// could not be resolved; an empty list when all went well.
std::vector<std::string> RecoverJournal();

// True for the names of journal entries (live or dead, not the kept ones).
bool IsJournalEntryName(std::string_view fileName);

}  // namespace qv
