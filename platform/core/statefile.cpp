// What the record files do the same on every system: the bookkeeping of
// appends (where the file ends, what a failed one takes back, the folder's
// flush the first time) over the file services of fileio, and the buffered
// reads, lines and skips over the bytes Fill brings in.
#include "core/statefile.h"

#include <algorithm>
#include <cerrno>

#include "core/errors.h"
#include "core/paths.h"

namespace qv {

bool RecordFile::Create(const std::string& path) {
  std::string dir(DirectoryPart(path));
  if (dir.size() > 1) {
    dir.pop_back();
    if (const int err = fileio::MakeFolders(dir); err != 0) {
      RaiseInOutError(err);
    }
  }
  const int fd = fileio::CreateNewFile(path);
  if (fd < 0) {
    if (errno == EEXIST) {
      return false;
    }
    RaiseInOutError(errno);
  }
  fd_.Reset(fd);
  path_ = path;
  size_ = 0;
  folderSynced_ = false;
  return true;
}

void RecordFile::Append(std::string_view bytes) {
  if (!IsOpen()) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  const int err = fileio::WriteAll(fd_.get(), bytes, static_cast<std::int64_t>(size_));
  if (err != 0) {
    // What landed of this append is taken back; the file ends where it did.
    fileio::Truncate(fd_.get(), size_);
    RaiseInOutError(err);
  }
  size_ += bytes.size();
}

void RecordFile::Sync() {
  if (!IsOpen()) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  if (const int err = fileio::SyncData(fd_.get()); err != 0) {
    RaiseInOutError(err);
  }
  if (!folderSynced_) {
    const std::string_view part = DirectoryPart(path_);
    const std::string dir = part.empty() ? std::string(".") : std::string(part);
    if (const int err = fileio::SyncFolder(dir); err != 0) {
      RaiseInOutError(err);
    }
    folderSynced_ = true;
  }
}

void RecordFile::Discard() {
  if (IsOpen()) {
    fd_.Reset();
    RemoveFileQuietly(path_);
  }
}

void RecordReader::Read(std::size_t n, std::string& out) {
  out.clear();
  while (out.size() < n) {
    if (pos_ == buffer_.size() && !Fill()) {
      return;
    }
    const std::size_t take = std::min(n - out.size(), buffer_.size() - pos_);
    out.append(buffer_, pos_, take);
    pos_ += take;
  }
}

bool RecordReader::ReadLine(std::string& out, std::size_t limit) {
  out.clear();
  for (;;) {
    const std::size_t nl = buffer_.find('\n', pos_);
    if (nl != std::string::npos) {
      out.append(buffer_, pos_, nl - pos_);
      pos_ = nl + 1;
      return out.size() <= limit;
    }
    out.append(buffer_, pos_, std::string::npos);
    pos_ = buffer_.size();
    if (out.size() > limit || !Fill()) {
      return false;
    }
  }
}

bool RecordReader::Fill() {
  constexpr std::size_t kChunk = 64 * 1024;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t have = buffer_.size();
  buffer_.resize(have + kChunk);
  const std::ptrdiff_t n = fileio::ReadAt(fd_.get(), buffer_.data() + have, kChunk, offset_);
  if (n < 0) {
    const int err = errno;
    buffer_.resize(have);
    RaiseInOutError(err);
  }
  buffer_.resize(have + static_cast<std::size_t>(n));
  offset_ += static_cast<std::uint64_t>(n);
  return n > 0;
}

bool RecordReader::Skip(std::uint64_t n) {
  const std::size_t inBuffer = buffer_.size() - pos_;
  if (n <= inBuffer) {
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  n -= inBuffer;
  buffer_.clear();
  pos_ = 0;
  if (offset_ + n > size_) {
    // The file may have grown since it was opened.
    if (const std::optional<std::uint64_t> now = CurrentSize()) {
      size_ = *now;
    }
    if (offset_ + n > size_) {
      offset_ = size_;
      return false;
    }
  }
  offset_ += n;
  return true;
}

}  // namespace qv
