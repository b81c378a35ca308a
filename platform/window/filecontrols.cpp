/*
 * Keeps the file controls in step without drawing anything. A chosen drive moves the directory
 * list, which moves its file list; a chosen filter changes only the file list's mask. Both lists
 * hold back their first reading until they are shown, though setting a directory on the directory
 * list reads at once. New contents are read before the old are replaced, so an unreadable folder
 * leaves a list as it was, and the Listed, Moved and Select hooks run after the state they report
 * is in place.
 */
#include "window/filecontrols.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/paths.h"
#include "window/application.h"

namespace qv::ui {

std::string FallbackRoot() {
  return kNativePathStyle == PathStyle::Windows ? "C:\\" : "/";
}

std::string StartDirectory() {
  try {
    return CurrentDirectory();
  } catch (const Exception&) {
    return FallbackRoot();  // the process's directory has gone
  }
}

std::vector<FilterEntry> FilterEntries(std::string_view filter) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
    if (bar == std::string_view::npos) {
      break;
    }
    start = bar + 1;
  }
  std::vector<FilterEntry> entries;
  for (std::size_t i = 0; i < parts.size(); i += 2) {
    if (parts[i].empty() && i + 1 >= parts.size()) {
      break;
    }
    entries.push_back(
        {std::string(parts[i]), i + 1 < parts.size() ? std::string(parts[i + 1]) : "*"});
  }
  return entries;
}

void DriveFolders::Open(const std::string& root,
                        const std::function<void(const std::string&)>& open) const {
  const auto last = last_.find(root);
  // A remembered folder that is the root itself goes straight to the last line, so a root that
  // fails is not tried twice. Errors from that last call reach the caller.
  if (last != last_.end() && last->second != root) {
    try {
      open(last->second);
      return;
    } catch (const EInOutError&) {
      // The folder last shown has gone since: the drive's root then.
    }
  }
  open(root);
}

// ---------------------------------------------------------------------------
// FileListLogic

FileListLogic::FileListLogic(std::string mask)
    : directory_(StartDirectory()), mask_(std::move(mask)) {}

void FileListLogic::SetDirectory(const std::string& dir) {
  const std::string target = NormalDirectory(dir);
  if (target == directory_) {
    return;
  }
  // Until the first showing the folder is only noted, unchecked; an unreadable one shows up when
  // Shown reads it.
  if (!created_) {
    directory_ = target;
    return;
  }
  Read(target, mask_);
}

void FileListLogic::SetMask(const std::string& mask) {
  if (mask == mask_) {
    return;
  }
  if (!created_) {
    mask_ = mask;
    return;
  }
  Read(directory_, mask);
}

void FileListLogic::Shown() {
  if (!created_) {
    // Set before the reading, so a first reading that fails is reported once and not tried again
    // at each showing.
    created_ = true;
    Dispatch([this] { Read(directory_, mask_); });
  }
}

void FileListLogic::Read(const std::string& dir, const std::string& mask) {
  // The one step here that reads the disk comes first: if it throws, folder, mask and names still
  // belong together.
  std::vector<std::string> names = ListFiles(dir, mask);
  directory_ = dir;
  mask_ = mask;
  names_ = std::move(names);
  Listed();
}

// ---------------------------------------------------------------------------
// DirectoryListLogic

DirectoryListLogic::DirectoryListLogic() : directory_(StartDirectory()) {}

void DirectoryListLogic::SetDirectory(const std::string& dir) {
  const std::string target = NormalDirectory(dir);
  // Before the first reading even the same folder goes on, since its entries have not been built
  // yet.
  if (created_ && target == directory_) {
    return;
  }
  // Both readings that can fail come before this list changes: its own subfolders, then the file
  // list's. An error from either leaves directory_ and the entries alone.
  const std::vector<std::string> subdirectories = ListSubdirectories(target);
  if (FileListLogic* files = FileList()) {
    files->SetDirectory(target);
  }
  // Build works from directory_, so it has to be set by then.
  directory_ = target;
  created_ = true;
  Build(subdirectories);
  Moved();
}

bool DirectoryListLogic::Shown() {
  if (created_) {
    return false;
  }
  created_ = true;
  // If the reading throws, Build never runs: the entries stay empty and Current() stays -1, yet
  // the result is still true.
  Dispatch([this] { Build(ListSubdirectories(directory_)); });
  return true;
}

void DirectoryListLogic::Build(const std::vector<std::string>& subdirectories) {
  entries_.clear();
  int level = 0;
  for (PathStep& step : PathSteps(directory_)) {
    entries_.push_back({std::move(step.name), std::move(step.path), level++, true});
  }
  // The last step of the path is the current directory. With three steps, at levels 0, 1 and 2,
  // this is 2, and the subfolders follow at level 3.
  current_ = static_cast<int>(entries_.size()) - 1;
  for (const auto& name : subdirectories) {
    entries_.push_back({name, JoinPath(directory_, name), level, false});
  }
  Listed();
}

// ---------------------------------------------------------------------------
// DriveListLogic

void DriveListLogic::SetDrives(std::vector<qv::Drive> drives) {
  drives_ = std::move(drives);
  if (drives_.empty()) {
    drives_.push_back({FallbackRoot(), false});
  }
  Listed();
  ShowDrive();
}

void DriveListLogic::Follow(const std::string& dir) {
  // A folder on none of the listed drives leaves drive_ and the remembered folders alone; the
  // present drive is just selected again.
  if (const qv::Drive* d = DriveOf(dir, drives_)) {
    drive_ = d->root;
    folders_.Shown(drive_, dir);
  }
  ShowDrive();
}

void DriveListLogic::ShowDrive() {
  auto shown = std::find_if(drives_.begin(), drives_.end(),
                            [&](const qv::Drive& d) { return d.root == drive_; });
  // The present drive is not listed, as at the first call, when drive_ is empty, or after a new
  // list without it. The directory list's drive takes its place, else the first one; front()
  // relies on the entry SetDrives adds to an empty list.
  if (shown == drives_.end()) {
    const DirectoryListLogic* list = Followed();
    const qv::Drive* d = DriveOf(list != nullptr ? list->Directory() : StartDirectory(), drives_);
    drive_ = d != nullptr ? d->root : drives_.front().root;
    shown = std::find_if(drives_.begin(), drives_.end(),
                         [&](const qv::Drive& x) { return x.root == drive_; });
  }
  Select(static_cast<std::size_t>(shown - drives_.begin()));
}

void DriveListLogic::Choose(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= drives_.size()) {
    return;
  }
  const std::string root = drives_[static_cast<std::size_t>(index)].root;
  if (root == drive_) {
    return;
  }
  drive_ = root;
  DirectoryListLogic* list = Followed();
  if (list == nullptr) {
    return;
  }
  folders_.Open(root, [list](const std::string& dir) { list->SetDirectory(dir); });
}

// ---------------------------------------------------------------------------
// FilterListLogic

std::string FilterListLogic::MaskAt(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < entries_.size()
             ? entries_[static_cast<std::size_t>(index)].mask
             : std::string();
}

void FilterListLogic::Choose(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) {
    return;
  }
  if (FileListLogic* files = FileList()) {
    files->SetMask(entries_[static_cast<std::size_t>(index)].mask);
  }
}

}  // namespace qv::ui
