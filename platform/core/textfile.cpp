/*
 * Reads a text file into memory whole, hands out its lines, and can then replace it with lines
 * gathered in a second buffer. Reset loads the bytes and marks where the text ends, and ReadLnView
 * moves a position towards that mark. Rewrite is allowed only after a Reset, WriteLn only after
 * Rewrite, and nothing reaches the disk before Close.
 */
#include "core/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/errors.h"
#include "core/replacefile.h"
#include "core/safeopen.h"

namespace qv {

namespace {

constexpr char kCtrlZ = 26;

}  // namespace

void TextFile::Require(Mode mode) const {
  if (mode_ != mode) {
    throw EInOutError(mode_ == Mode::Closed ? rtlerr::kFileNotOpen : rtlerr::kFileNotOpenForOutput);
  }
}

void TextFile::Reset(const std::string& path, bool listed) {
  // Reading is set only as the last step, so a Reset that raises leaves the object closed.
  mode_ = Mode::Closed;
  path_ = path;
  original_.clear();
  out_.clear();
  pos_ = 0;
  holdsNul_ = false;
  file_.Close();

  OpenedFile file = OpenFileToRead(path, listed);
  version_ = file.Version();
  std::size_t chunk = 64 * 1024;
  // A file of 1000 bytes is asked for 1001; the 1000 that come back end the loop after one read.
  // With size 0 the loop reads until it gets nothing.
  const std::size_t size =
      file.Stat().st_size > 0 ? static_cast<std::size_t>(file.Stat().st_size) : 0;
  if (size > 0) {
    // Read a regular file in one go (one byte more shows the end of file).
    chunk = std::min<std::size_t>(size + 1, 16 * 1024 * 1024);
  }
  for (;;) {
    const std::size_t have = original_.size();
    original_.resize(have + chunk);
    const std::ptrdiff_t n = file.Read(original_.data() + have, chunk);
    if (n < 0) {
      original_.resize(have);
      if (errno == EINTR) {
        continue;
      }
      RaiseInOutError(errno);
    }
    original_.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
      break;
    }
    if (const void* nul = std::memchr(original_.data() + have, '\0', static_cast<std::size_t>(n))) {
      original_.resize(static_cast<std::size_t>(static_cast<const char*>(nul) - original_.data()));
      holdsNul_ = true;
      break;
    }
    // A short read that reached the size fstat gave is the end of the file:
    // no further read only to be told so.
    if (static_cast<std::size_t>(n) < chunk && original_.size() >= size && size > 0) {
      break;
    }
  }
  file_ = std::move(file);
  // Only the text ends at the Ctrl-Z; original_ keeps the bytes behind it.
  const std::size_t ctrlZ = original_.find(kCtrlZ);
  textEnd_ = ctrlZ == std::string::npos ? original_.size() : ctrlZ;
  mode_ = Mode::Reading;
}

bool TextFile::Eof() const {
  Require(Mode::Reading);
  return pos_ >= textEnd_;
}

std::string TextFile::ReadLn() {
  return std::string(ReadLnView());
}

std::string_view TextFile::ReadLnView() {
  Require(Mode::Reading);
  // An empty line gives the same result, so callers need Eof to tell the end.
  if (pos_ >= textEnd_) {
    return {};
  }
  const char* begin = original_.data() + pos_;
  const char* end = original_.data() + textEnd_;
  const char* p = begin;
  while (p != end && *p != '\r' && *p != '\n') {
    ++p;
  }
  const std::string_view line(begin, static_cast<std::size_t>(p - begin));
  if (p != end) {
    // From "a\r\nb" the line is "a" and pos_ becomes 3. The test against `end` covers a CR that is
    // the last byte.
    if (*p == '\r' && p + 1 != end && p[1] == '\n') {
      ++p;
    }
    ++p;
  }
  pos_ = static_cast<std::size_t>(p - original_.data());
  return line;
}

void TextFile::Rewrite() {
  Require(Mode::Reading);
  mode_ = Mode::Writing;
  out_.clear();
}

void TextFile::WriteLn(std::string_view line) {
  Require(Mode::Writing);
  out_.append(line);
  out_.append("\r\n");
}

void TextFile::Close() {
  const Mode mode = mode_;
  // Set before the replacing, so that after a failure another Close stores nothing.
  mode_ = Mode::Closed;
  // Closed first: a file that is open here cannot be renamed over everywhere.
  file_.Close();
  if (mode == Mode::Writing) {
    ReplaceOptions options;
    options.previous = original_;
    options.readAs = version_;
    ReplaceFile(path_, out_, options);
  }
  out_.clear();
}

}  // namespace qv
