// What the folder index does the same on every system: the refresh numbers,
// the names given to the index, and the few folders kept.
#include "core/folderindex.h"

#include <atomic>
#include <utility>

#include "core/replacetemp.h"

namespace qv {

namespace {

std::atomic<std::uint64_t> gRefreshes{0};

std::uint64_t StartRefresh() {
  return ++gRefreshes;
}

}  // namespace

std::uint64_t RefreshCount() {
  return gRefreshes.load();
}

FolderIndex::FolderIndex(std::string dir) : dir_(std::move(dir)), lastRefresh_(StartRefresh()) {
  Watch();
}

std::vector<FoldedNames::Entry> FolderIndex::Find(const std::string& name, std::uint64_t arrival) {
  if (lastRefresh_ <= arrival) {
    lastRefresh_ = StartRefresh();
    Refresh();
  }
  return Lookup(name);
}

void FolderIndex::Add(std::string_view name, FoldedNames::Kind kind) {
  if (!IsReplaceTempName(name)) {
    names_.Add(name, kind);
  }
}

void FolderIndex::Remove(std::string_view name) {
  if (!IsReplaceTempName(name)) {
    names_.Remove(name);
  }
}

FolderIndex& FolderIndexes::For(const std::string& dir) {
  for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
    if ((*it)->dir() == dir) {
      indexes_.splice(indexes_.begin(), indexes_, it);
      return *indexes_.front();
    }
  }
  if (indexes_.size() >= kKept) {
    indexes_.pop_back();
  }
  indexes_.push_front(std::make_unique<FolderIndex>(dir));
  return *indexes_.front();
}

}  // namespace qv
