// FileExists and the lookups beside it: through the folder index
// (folderindex.h) of the few folders looked at last.
#include "core/fileexists.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/folderindex.h"
#include "core/paths.h"

namespace qv {

namespace {

std::mutex gMutex;
FolderIndexes gIndexes;

// The names of `entries` (names in the folder `dir`) that are no folders,
// links followed, sorted by their bytes. Only the names the listing did not
// show as regular files are looked at.
std::vector<std::string> FilesOf(const std::string& dir, std::vector<FoldedNames::Entry> entries) {
  std::vector<std::string> files;
  for (FoldedNames::Entry& e : entries) {
    if (e.regular || IsNonDirectory(dir + e.name)) {
      files.push_back(std::move(e.name));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Where the file name of `path` starts (Windows takes "/" for its separator too).
std::size_t NameStart(std::string_view path) {
  const std::size_t name = path.size() - FileNamePart(path).size();
  if constexpr (kNativePathStyle == PathStyle::Windows) {
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string_view::npos && slash >= name) {
      return slash + 1;
    }
  }
  return name;
}

}  // namespace

std::vector<std::string> FilesNamedLike(const std::string& path) {
  const std::size_t start = NameStart(path);
  const std::string_view name = std::string_view(path).substr(start);
  if (name.empty()) {
    return {};
  }
  const std::string dir = path.substr(0, start);
  std::vector<FoldedNames::Entry> entries;
  const std::uint64_t arrival = RefreshCount();
  {
    const std::lock_guard lock(gMutex);
    entries = gIndexes.For(dir).Find(std::string(name), arrival);
  }
  return FilesOf(dir, std::move(entries));
}

FirstMatch FirstFileNamedLike(const std::string& dir, const std::vector<std::string>& names) {
  // Each name's candidates, taken under one lock after one refresh; then the
  // candidates that are folders are dropped, name by name, until one is left.
  std::vector<std::vector<FoldedNames::Entry>> found(names.size());
  const std::uint64_t arrival = RefreshCount();
  {
    const std::lock_guard lock(gMutex);
    FolderIndex& index = gIndexes.For(dir);
    bool refreshed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) {
        continue;
      }
      found[i] = refreshed ? index.Lookup(names[i]) : index.Find(names[i], arrival);
      refreshed = true;
      // A name the listing showed as a file wins: no later name can.
      if (std::any_of(found[i].begin(), found[i].end(),
                      [](const FoldedNames::Entry& e) { return e.regular; })) {
        break;
      }
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::vector<std::string> files = FilesOf(dir, std::move(found[i])); !files.empty()) {
      return {i, std::move(files)};
    }
  }
  return {names.size(), {}};
}

bool FileExists(const std::string& path) {
  if (NameStart(path) == path.size()) {
    return IsNonDirectory(path);
  }
  return !FilesNamedLike(path).empty();
}

void ForgetFolderIndexes() {
  const std::lock_guard lock(gMutex);
  gIndexes.Clear();
}

}  // namespace qv
