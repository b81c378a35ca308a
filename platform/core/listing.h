// How the file controls list folders: file masks, the files of a folder, its
// subfolders, and the drives. The window and the command-line tool list
// folders by the same rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// True when `name` matches `mask` by the wildcard rules of the maps' home
// platform: "*" stands for any run of characters, "?" for exactly one, and
// ASCII letters match whatever their case. "*.*" matches every name. A mask
// may hold several masks separated by ";" ("*.map;*.txt"); the name then has
// to match one of them.
bool MatchesMask(std::string_view name, std::string_view mask);

// The listing order: ascending without regard to the case of ASCII letters,
// names that differ only in case ordered by their bytes.
bool ListsBefore(std::string_view a, std::string_view b);

// Lists the files of the folder `dir` whose names match `mask`.
//
// The folder first becomes the process's current directory; a failure there,
// or while reading the folder, raises EInOutError. Only regular files are
// listed (a symbolic link counts when it leads to one); read-only files are
// listed, hidden files (names beginning with ".") are not. The result holds
// the names without directory, in listing order. Temporary files that killed
// runs left in the folder are removed (RemoveStaleReplaceTemps).
std::vector<std::string> ListFiles(const std::string& dir, std::string_view mask);

// The subfolders of `dir`, names only, in listing order. A symbolic link to a
// folder counts; hidden folders (names beginning with ".") are left out.
// Raises EInOutError when the folder cannot be read.
std::vector<std::string> ListSubdirectories(const std::string& dir);

// The process's current directory (raises EInOutError when it has none, for
// instance after it was removed).
std::string CurrentDirectory();

// The system's form of a folder's path: absolute (a relative path is taken
// from the current directory), separators not doubled, no "." or ".."
// components, and no trailing "/" except for the root, which is "/".
std::string NormalDirectory(std::string_view path);

// The path of `name` inside the folder `dir` ("/" + name at the root).
std::string JoinPath(std::string_view dir, std::string_view name);

// A mounted file system that a user would browse: the root, a data volume or
// a removable one.
struct Drive {
  std::string root;  // the mount point, in the system's form
  bool removable = false;

  bool operator==(const Drive&) const = default;
};

// The drives described by the text of /proc/self/mountinfo: the root first,
// then the other volumes by their mount points. Pseudo file systems (proc,
// sysfs, tmpfs, cgroups and the like), the system's own folders (/proc,
// /sys, /dev, /run, /boot, /usr, /var, /etc, snap packages) and hidden
// folders are left out. Volumes under /media and /run/media count as
// removable.
std::vector<Drive> ParseMountInfo(std::string_view mountinfo);

// The drives of this system (ParseMountInfo of /proc/self/mountinfo; just
// the root when that cannot be read).
std::vector<Drive> ListDrives();

// The drive that holds `path`: the one with the longest mount point that is
// `path` itself or one of its parent folders. Returns nullptr when none is.
const Drive* DriveOf(std::string_view path, const std::vector<Drive>& drives);

}  // namespace qv
