// What reading a record file needs beyond the system's calls: buffered reads,
// lines and skips over the bytes Fill brings in.
#include "core/statefile.h"

#include <algorithm>

namespace qv {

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
