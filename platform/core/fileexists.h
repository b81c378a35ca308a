// The file-existence test.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

// True when a file of that name exists: a file counts, hidden or not, and so
// does a link to one; a directory does not.
//
// Names match without regard to case, as they do on the file systems the
// maps come from: "hoja1.JPG" finds a file "hoja1.jpg", "REGIÓN.jpg" finds
// "Región.JPG" (see FoldNameCase). Every call sees the folder as it is at
// that moment, yet a long series of calls for names in one folder reads that
// folder only once: the folder's names are kept and followed through change
// notifications, and read again when its path leads to another folder.
bool FileExists(const std::string& path);

// The names of the files (not folders) in the folder of `path` that match its
// file-name part without regard to case, as FileExists matches them: names
// only, sorted by their bytes; empty when there is none.
std::vector<std::string> FilesNamedLike(const std::string& path);

// FilesNamedLike for each name of `names` (file names in the folder `dir`,
// which ends with its separator or is empty), in order, until one is found:
// the position of the first name with matches and those matches, or
// names.size() and none. The folder's changes are taken in once for the
// whole search, which sees the folder as it is at that moment.
struct FirstMatch {
  std::size_t position = 0;
  std::vector<std::string> names;
};
FirstMatch FirstFileNamedLike(const std::string& dir, const std::vector<std::string>& names);

// True when `path`, exactly as written (no case folding, links followed),
// names something that exists and is not a directory.
bool IsNonDirectory(const std::string& path);

// Forgets every folder that FileExists keeps, for the end of a series of
// lookups: on Windows a folder that is kept stays open (it may still be
// renamed or removed, but not a folder above it, while it is kept).
void ForgetFolderIndexes();

}  // namespace qv
