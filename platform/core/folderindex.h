// The folder index: a folder's names by their case-folded form (FoldedNames),
// read once and then followed through the system's change notifications
// (inotify on Linux, ReadDirectoryChangesW on Windows), for FileExists and
// the lookups beside it (fileexists.cpp). What follows the folder differs by
// system (core/<system>/folderwatch.h, <system>/folderindex.cpp); the rest is
// shared (folderindex.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/foldednames.h"
#ifdef _WIN32
#include "core/win32/folderwatch.h"
#else
#include "core/posix/folderwatch.h"
#endif

namespace qv {

// Every look at a folder's changes takes a number when it starts, so that a
// lookup knows whether one began after it arrived: lookups from many threads
// at once share one look instead of taking turns for one each. The number of
// the last look that started.
std::uint64_t RefreshCount();

// The names of one folder, by their case-folded form. Kept up to date through
// the system's change notifications, and read again whenever the folder's
// path leads to another folder than the one followed (a parent renamed and
// the path made anew, a link re-pointed). Where no notifications can be had
// (remote file systems on Linux, whose folders change without this machine
// being told, or no inotify left), the folder is read afresh for every
// lookup on Linux; on Windows every lookup asks the file system then, which
// matches names without regard to case itself. Not for many threads at once.
class FolderIndex {
 public:
  // `dir`: the folder, ending with its separator, or empty for the current one.
  explicit FolderIndex(std::string dir);
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;
  ~FolderIndex() { CloseWatch(); }

  const std::string& dir() const { return dir_; }

  // The names in the folder that match `name` ignoring case, folders left
  // out, as the folder is at least since `arrival` (a number that
  // RefreshCount gave): its changes are taken in first, unless another
  // lookup took them in after that.
  std::vector<FoldedNames::Entry> Find(const std::string& name, std::uint64_t arrival);

  // The same, without taking in the folder's changes first.
  std::vector<FoldedNames::Entry> Lookup(const std::string& name) const;

 private:
  const char* Folder() const { return dir_.empty() ? "." : dir_.c_str(); }
  void CloseWatch();
  // Starts (again) to follow the folder now at dir_, and reads it.
  void Watch();
  // Our own temporary files come and go with every map written: no image is
  // ever named so, and the index keeps none (nor does the first reading).
  void Add(std::string_view name, FoldedNames::Kind kind);
  void Remove(std::string_view name);
  // True when the folder's path still leads to the folder that is followed.
  bool SameFolder() const;
  // Takes in the changes the folder's notifications tell.
  void Refresh();

  std::string dir_;
  FolderWatch watch_;  // what this system follows the folder with
  FoldedNames names_;
  std::uint64_t lastRefresh_;  // the number of the last refresh's start
};

// The few folders looked at last, the most recent first.
class FolderIndexes {
 public:
  // The index of `dir`, made (and the least recent dropped) when it is not
  // one of them.
  FolderIndex& For(const std::string& dir);
  void Clear() { indexes_.clear(); }

 private:
  static constexpr std::size_t kKept = 4;
  std::list<std::unique_ptr<FolderIndex>> indexes_;
};

}  // namespace qv
