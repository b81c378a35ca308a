#include <algorithm>

#include "core/fileexists.h"
#include "core/paths.h"
#include "core/win32/win32.h"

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
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  const std::string wanted = FoldNameCase(name);
  // A name with a wildcard names no file on Windows.
  if (wanted.empty() || name.find_first_of("*?") != std::string::npos) {
    return names;
  }
  // The file system finds the name without regard to case itself, and holds
  // one spelling of it: one look-up, not a read of the whole folder. A match
  // through an 8.3 alias is no match.
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(path).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    std::string spelling = win32::Narrow(found.cFileName);
    if (FoldNameCase(spelling) == wanted) {
      names.push_back(std::move(spelling));
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

void ForgetFolderIndexes() {}

FirstMatch FirstFileNamedLike(const std::string& dir, const std::vector<std::string>& names) {
  FirstMatch match;
  for (match.position = 0; match.position < names.size(); ++match.position) {
    match.names = FilesNamedLike(dir + names[match.position]);
    if (!match.names.empty()) {
      return match;
    }
  }
  return match;
}

}  // namespace qv
