// Files the program keeps for itself (records that grow by appends) and the
// plain file services that keeping them needs: reading a file whole, listing
// a folder's entries, removing a file, and listing a folder's own subfolders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fileio.h"

namespace qv {

// A file that grows by appends. Each append either lands whole or is taken
// back, so that what the file holds is always a run of complete appends
// (up to a crash in the middle of one, which a reader has to detect).
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() = default;

  // Creates the file at `path`, private to the user (mode 0600), only when
  // nothing is there yet. Returns false when something is; raises
  // EInOutError for any other failure.
  bool Create(const std::string& path);
  // Appends `bytes`. On failure the file is cut back to what it held before
  // and EInOutError is raised.
  void Append(std::string_view bytes);
  // Flushes what was appended to disk, and the first time the folder entry
  // of the new file too. Raises EInOutError.
  void Sync();
  // Closes the file and removes it.
  void Discard();
  bool IsOpen() const { return fd_.get() >= 0; }
  const std::string& path() const { return path_; }

 private:
  fileio::Fd fd_;
  std::string path_;
  std::uint64_t size_ = 0;
  bool folderSynced_ = false;
};

// A file read from its start, in pieces.
class RecordReader {
 public:
  RecordReader() = default;
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  ~RecordReader() = default;

  // Opens the regular file at `path`; raises EInOutError.
  void Open(const std::string& path);
  // Reads up to `n` bytes (fewer only at the end of the file) into `out`.
  void Read(std::size_t n, std::string& out);
  // Reads one line, its LF dropped; false at the end of the file (and for a
  // last line without its LF) or once a line grows past `limit` bytes.
  bool ReadLine(std::string& out, std::size_t limit);
  // Moves `n` bytes on; false when the file ends before.
  bool Skip(std::uint64_t n);

 private:
  // Reads the next piece of the file onto the buffer; false at its end.
  bool Fill();
  // The file's size now, when the system tells it.
  std::optional<std::uint64_t> CurrentSize() const;
  fileio::Fd fd_;
  std::string buffer_;
  std::size_t pos_ = 0;
  std::uint64_t offset_ = 0;  // of the byte after the buffer
  std::uint64_t size_ = 0;
};

// The bytes of the regular file at `path`, NUL bytes and all. A symbolic link
// is followed only where CheckLinkMayBeFollowed allows it. Raises EInOutError
// when it cannot be read and ESkipped when it is no regular file.
std::string ReadWholeFile(const std::string& path);

// The names of the entries of the folder `dir`, in no particular order
// ("." and ".." left out). Raises EInOutError when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& dir);

// Removes the file at `path`; returns false when it could not.
bool RemoveFileQuietly(const std::string& path);

// The subfolders of `dir` that are folders themselves: symbolic links are
// never followed, whatever they lead to; hidden ones (names beginning with
// ".") are left out. Names only, in listing order (see ListsBefore). Raises
// EInOutError when the folder cannot be read.
std::vector<std::string> ListOwnSubfolders(const std::string& dir);

}  // namespace qv
