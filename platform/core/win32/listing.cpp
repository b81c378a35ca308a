#include <algorithm>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/replacefile.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

enum class Kind { File, Folder };

bool IsHidden(const WIN32_FIND_DATAW& found) {
  return found.cFileName[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

// The visible entries of the folder `dir` of one kind whose names `keep`
// accepts, in listing order. The masks are matched here, against the long
// names: the system's own matching also sees their 8.3 aliases.
template <typename Keep>
std::vector<std::string> ReadEntries(const std::string& dir, Kind kind, Keep keep) {
  std::string pattern = dir;
  if (pattern.empty() || !IsPathSeparator(pattern.back(), PathStyle::Windows)) {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(pattern).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<std::string> names;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      return names;  // an empty drive's root has not even "." and ".."
    }
    win32::RaiseError(error);
  }
  do {
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (IsHidden(found) || folder != (kind == Kind::Folder)) {
      continue;
    }
    std::string name = win32::Narrow(found.cFileName);
    if (keep(name)) {
      names.push_back(std::move(name));
    }
  } while (::FindNextFileW(h, &found));
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) {
    win32::RaiseError(error);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
  return names;
}

bool StartsWithIgnoringCase(std::string_view path, std::string_view root) {
  return path.size() >= root.size() && SameTextIgnoringCase(path.substr(0, root.size()), root);
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& dir, std::string_view mask) {
  if (!::SetCurrentDirectoryW(win32::WidePath(dir).c_str())) {
    win32::RaiseError();
  }
  // What killed runs left behind goes first (a map put back is listed too);
  // what a running one writes stays.
  RemoveStaleReplaceTemps(".", dir);
  return ReadEntries(".", Kind::File,
                     [&](const std::string& name) { return MatchesMask(name, mask); });
}

std::vector<std::string> ListSubdirectories(const std::string& dir) {
  return ReadEntries(dir, Kind::Folder, [](const std::string&) { return true; });
}

std::string CurrentDirectory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(size, L'\0');
  const DWORD n = ::GetCurrentDirectoryW(size, buffer.data());
  if (n == 0 || n >= size) {
    win32::RaiseError();
  }
  buffer.resize(n);
  return win32::Narrow(buffer);
}

// GetFullPathNameW takes a relative path from the current directory, turns
// "/" into "\", and drops "." and ".." and doubled separators.
std::string NormalDirectory(std::string_view path) {
  const std::wstring wide = win32::WidePath(path.empty() ? "." : path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD n = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) {
    win32::RaiseError();
  }
  full.resize(n);
  // The root of a drive keeps its separator ("C:\"), other folders lose it.
  while (full.size() > 3 && full.back() == L'\\') {
    full.pop_back();
  }
  return win32::Narrow(full);
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || !(out.back() == '\\' || out.back() == '/')) {
    out += '\\';
  }
  out += name;
  return out;
}

std::vector<Drive> ListDrives() {
  std::vector<Drive> drives;
  const DWORD size = ::GetLogicalDriveStringsW(0, nullptr);
  std::wstring buffer(size, L'\0');
  const DWORD n = ::GetLogicalDriveStringsW(size, buffer.data());
  if (n == 0 || n > size) {
    return drives;
  }
  // "A:\", NUL, "C:\", NUL, ..., NUL.
  for (std::size_t i = 0; i < n && buffer[i] != L'\0';) {
    const std::wstring root(buffer.c_str() + i);
    i += root.size() + 1;
    const UINT type = ::GetDriveTypeW(root.c_str());
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) {
      continue;
    }
    drives.push_back({win32::Narrow(root), type == DRIVE_REMOVABLE || type == DRIVE_CDROM});
  }
  return drives;
}

const Drive* DriveOf(std::string_view path, const std::vector<Drive>& drives) {
  const Drive* best = nullptr;
  for (const auto& d : drives) {
    if (StartsWithIgnoringCase(path, d.root) &&
        (best == nullptr || d.root.size() > best->root.size())) {
      best = &d;
    }
  }
  return best;
}

}  // namespace qv
