// Windows: a replacement prepared ahead holds only the file and its checks;
// it is committed by ReplaceFile, which writes a flushed temporary file and
// swaps it in. The files are replaced one after the other.
#include "core/replacemany.h"

#include <utility>

#include "core/replacefile.h"
#include "core/writable.h"

namespace qv {

StagedReplacement StagedReplacement::Stage(const std::string& path, TextFile& read,
                                           std::string_view contents, bool batchFlush) {
  const struct stat st = read.Stat();
  return StageOpen(path, path, read.TakeDescriptor(), st, read.Version(), contents, batchFlush);
}

StagedReplacement StagedReplacement::StageOpen(const std::string& path, std::string target,
                                               fileio::Fd old, const struct stat&,
                                               std::optional<FileVersion> readAs, std::string_view,
                                               bool) {
  StagedReplacement s;
  s.path_ = path;
  s.target_ = std::move(target);
  // An open descriptor would share the file with the replacement: it is
  // closed here.
  old.Reset();
  s.read_ = readAs;
  RequireWritableFile(path);
  return s;
}

void StagedReplacement::Commit(std::string_view contents,
                               std::optional<std::string_view> previous) {
  ReplaceOptions options;
  options.previous = previous;
  options.readAs = read_;
  ReplaceFile(path_, contents, options);
}

// Stage leaves no flush to the batch here.
void StagedReplacement::FlushTogether(std::span<Commitment>) {}

}  // namespace qv
