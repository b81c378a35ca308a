// What the file controls of every window backend work out alike: the
// entries of a filter box, and the folder a drive box opens on each drive.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ui {

// One entry of a filter box: what it shows, and the file list's mask.
struct FilterEntry {
  std::string description;
  std::string mask;
};

// The entries of a filter, "description|mask|description|mask…": a last
// description without its mask gets "*"; an empty one there ends the list.
std::vector<FilterEntry> FilterEntries(std::string_view filter);

// The folder last shown on each drive, which choosing that drive again
// opens.
class DriveFolders {
 public:
  void Shown(const std::string& drive, const std::string& dir) { last_[drive] = dir; }
  // Opens the drive at `root` through `open`: the folder last shown there,
  // or the root when there is none or `open` raises EInOutError for it (it
  // has gone since).
  void Open(const std::string& root, const std::function<void(const std::string&)>& open) const;

 private:
  std::map<std::string, std::string> last_;
};

}  // namespace qv::ui
