// Text files with the line conventions of the maps' home platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/replacefile.h"
#include "core/safeopen.h"

namespace qv {

// A text file opened for reading and then, optionally, reopened for writing.
//
// Reading: a line ends at a CR or at an LF; an LF right after a CR belongs to
// the same line end. A Ctrl-Z (code 26) ends the file. Lines have no length
// limit, and bytes pass through unchanged. Reading past the end gives an
// empty line. Reading stops at the first NUL byte: a file holding one is not
// a text file (HoldsNul), and nothing from that NUL on is read.
//
// Writing: every line, the last one included, is followed by CR LF. The lines
// replace the file's contents only when Close succeeds, and then all at once
// (see ReplaceFile); until then, and after any failure, the file keeps its old
// bytes.
//
// Every operation raises EInOutError on failure.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() = default;

  // Opens the file at `path` for reading. Only a regular file is opened:
  // anything else (a FIFO, a device, a socket, a folder), and a symbolic link
  // that may not be followed, raises ESkipped and is left alone. `listed`: a
  // listing has just seen a regular file there (see OpenFileToRead).
  void Reset(const std::string& path, bool listed = false);
  // Reads the next line, without its line end.
  std::string ReadLn();
  // The same, as a view into the bytes read: valid until the next Reset.
  std::string_view ReadLnView();
  // True when no more lines are left to read.
  bool Eof() const;
  // True when reading stopped at a NUL byte.
  bool HoldsNul() const { return holdsNul_; }

  // Reopens the same file for writing, empty.
  void Rewrite();
  // Writes one line and its CR LF.
  void WriteLn(std::string_view line);
  // The bytes written since Rewrite, which Close is to store.
  const std::string& Pending() const { return out_; }

  // Closes the file; after Rewrite this is when the new contents are stored.
  void Close();

  // Every byte read, up to the first NUL (past a Ctrl-Z too).
  const std::string& Original() const { return original_; }
  std::string TakeOriginal() { return std::move(original_); }
  // The file as it was opened for reading, open from Reset on (so that the
  // old file's blocks are freed only after it has been replaced), with what
  // the opening saw of it. The caller takes it over; Close no longer has it.
  OpenedFile TakeFile() { return std::move(file_); }
  // The file as it was read (see ReplaceOptions::readAs).
  const FileVersion& Version() const { return version_; }

 private:
  enum class Mode { Closed, Reading, Writing };

  void Require(Mode mode) const;

  Mode mode_ = Mode::Closed;
  std::string path_;
  std::string original_;     // every byte read, up to the first NUL
  std::size_t textEnd_ = 0;  // the text ends here (at Ctrl-Z or a NUL)
  std::size_t pos_ = 0;
  bool holdsNul_ = false;
  std::string out_;
  OpenedFile file_;
  FileVersion version_;
};

}  // namespace qv
