// What the file controls of every window backend work out alike, so that a
// backend only draws them: the folder and mask a file list reads and when,
// the current directory of a directory list and the entries it shows, the
// drive a drive box shows and the folder it opens on each drive, and the
// entries of a filter box. A backend's control derives from the logic of
// its kind and draws what that hands it (the Listed and Select hooks).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing.h"

namespace qv::ui {

// The root the file controls fall back on where the system names none: "C:\"
// on Windows, "/" elsewhere.
std::string FallbackRoot();

// The folder the file controls start in: the process's current directory,
// or FallbackRoot when it has gone.
std::string StartDirectory();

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

// The file list: the files of one folder that match a mask, read by the
// rules of ListFiles (the folder becomes the current directory first). It
// starts in StartDirectory and reads when it is first shown, then whenever
// its folder (compared byte for byte) or its mask (compared exactly) really
// changes. Every reading ends with Listed, also when it comes out empty.
class FileListLogic {
 public:
  explicit FileListLogic(std::string mask = "*.*");
  FileListLogic(const FileListLogic&) = delete;
  FileListLogic& operator=(const FileListLogic&) = delete;
  virtual ~FileListLogic() = default;

  const std::string& Directory() const { return directory_; }
  // Reads the folder `dir` when it differs from the present one; raises
  // EInOutError when it cannot be read, and the list then stays as it was.
  void SetDirectory(const std::string& dir);
  const std::string& Mask() const { return mask_; }
  // Reads the folder again with `mask` when it differs from the present one.
  void SetMask(const std::string& mask);
  // The names of the last reading, as the system gave them.
  const std::vector<std::string>& Names() const { return names_; }

 protected:
  // The list is being shown: the first time, it reads (through Dispatch).
  void Shown();
  // Shows Names() anew and tells of the change.
  virtual void Listed() = 0;

 private:
  void Read(const std::string& dir, const std::string& mask);

  std::string directory_;
  std::string mask_;
  std::vector<std::string> names_;
  bool created_ = false;
};

// A directory list's indentation per level, in the design's pixels.
inline constexpr int kIndentStep = 8;

// One entry of a directory list.
struct DirectoryEntry {
  std::string text;   // what it shows
  std::string path;   // the folder it opens
  int level = 0;      // its indentation, in steps of kIndentStep
  bool open = false;  // on the path down to the current directory
};

// The directory list: the folders from the root down to the current
// directory (open, one level deeper each), then the current directory's
// subfolders (closed). It starts in StartDirectory; its file list follows
// it. The directory is in the system's form (NormalDirectory).
class DirectoryListLogic {
 public:
  DirectoryListLogic();
  DirectoryListLogic(const DirectoryListLogic&) = delete;
  DirectoryListLogic& operator=(const DirectoryListLogic&) = delete;
  virtual ~DirectoryListLogic() = default;

  const std::string& Directory() const { return directory_; }
  // Makes `dir` the current directory of the list and of its file list.
  // Raises EInOutError when either cannot read it; both then stay where they
  // were.
  void SetDirectory(const std::string& dir);
  const std::vector<DirectoryEntry>& Entries() const { return entries_; }
  // The index of the current directory's entry; -1 when there is none.
  int Current() const { return current_; }
  // The file list that follows this list, if any.
  virtual FileListLogic* FileList() const = 0;

 protected:
  // The list is being shown: the first time, it reads the current
  // directory's subfolders (through Dispatch) and returns true.
  bool Shown();
  // Shows Entries() anew, the entry Current() chosen.
  virtual void Listed() = 0;
  // SetDirectory has made a folder the current directory.
  virtual void Moved() = 0;

 private:
  void Build(const std::vector<std::string>& subdirectories);

  std::string directory_;
  std::vector<DirectoryEntry> entries_;
  int current_ = -1;
  bool created_ = false;
};

// The drive selector: the drives it lists, and the one it shows. Choosing a
// drive other than the present one takes its directory list to the folder
// last shown on that drive in this run, else to the drive's root; a drive
// that cannot be read raises EInOutError, and the selector then shows the
// new drive while the directory list stays where it was. The selector
// follows the directory list onto other drives.
class DriveListLogic {
 public:
  DriveListLogic() = default;
  DriveListLogic(const DriveListLogic&) = delete;
  DriveListLogic& operator=(const DriveListLogic&) = delete;
  virtual ~DriveListLogic() = default;

  const std::vector<qv::Drive>& Drives() const { return drives_; }
  // The root of the drive shown.
  const std::string& Drive() const { return drive_; }
  // The directory list has gone to `dir`: its drive is shown.
  void Follow(const std::string& dir);

 protected:
  // Takes `drives` (FallbackRoot alone when there are none), lists them
  // (Listed) and shows the present drive.
  void SetDrives(std::vector<qv::Drive> drives);
  // The user has chosen the drive at `index`.
  void Choose(int index);
  // The directory list the selector drives and follows, if any.
  virtual DirectoryListLogic* Followed() const = 0;
  // Shows Drives() anew.
  virtual void Listed() = 0;
  // Shows the drive at `index` of Drives() as the one chosen.
  virtual void Select(std::size_t index) = 0;

 private:
  void ShowDrive();

  std::vector<qv::Drive> drives_;
  std::string drive_;
  DriveFolders folders_;
};

// The filter selector: entries "description|mask", one after the other
// ("Mapas|*.map|Todos|*.*"). Choosing one sets the file list's mask; the
// same mask again changes nothing.
class FilterListLogic {
 public:
  FilterListLogic() = default;
  FilterListLogic(const FilterListLogic&) = delete;
  FilterListLogic& operator=(const FilterListLogic&) = delete;
  virtual ~FilterListLogic() = default;

  const std::vector<FilterEntry>& Entries() const { return entries_; }
  // The mask of the entry at `index`; "" for none.
  std::string MaskAt(int index) const;
  // The file list whose mask the selector sets, if any.
  virtual FileListLogic* FileList() const = 0;

 protected:
  void SetFilter(std::string_view filter) { entries_ = FilterEntries(filter); }
  // The user has chosen the entry at `index`.
  void Choose(int index);

 private:
  std::vector<FilterEntry> entries_;
};

}  // namespace qv::ui
