/*
 * Answers each question directly from Windows file calls and shares no state, so there is no lock.
 * FileExists needs one attribute query, while FilesNamedLike lists the folder and compares folded
 * names itself, because it returns the names as they are spelled on disk.
 */
#include <algorithm>

#include "core/fileexists.h"
#include "core/paths.h"
#include "core/win32.h"

namespace qv {

// NTFS and FAT match names without regard to case themselves: every call asks
// the file system, and no folder is kept.

bool IsNonDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return ::GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileExists(const std::string& path) {
  return !path.empty() && IsNonDirectory(path);
}

std::vector<std::string> FilesNamedLike(const std::string& path) {
  std::vector<std::string> names;
  // Windows takes "/" for "\" too.
  const std::size_t sep = path.find_last_of("\\/:");
  // Keeps the separator: `C:a.txt` gives `C:`, and a bare name gives an empty folder and the
  // pattern `*`.
  const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  const std::string wanted = FoldNameCase(sep == std::string::npos ? path : path.substr(sep + 1));
  if (wanted.empty()) {
    return names;
  }
  const std::wstring pattern = win32::WidePath(dir + "*");
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A folder that cannot be listed gives the same empty result as one without a match.
  if (h == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    // In a do-while loop, continue still runs the condition, so the search moves on to the next
    // entry.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    std::string name = win32::Narrow(found.cFileName);
    if (FoldNameCase(name) == wanted) {
      names.push_back(std::move(name));
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

void ForgetFolderIndexes() {}

}  // namespace qv
