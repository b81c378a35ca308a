// Windows: the program's own record files read through descriptors of the C
// library in binary mode (fileio writes them), and folder listings through
// FindFirstFileExW.
#include "core/statefile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/safeopen.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

// Every entry of `dir` but "." and "..", with its attributes.
template <typename Take>
void ForEachEntry(const std::string& dir, Take take) {
  std::string pattern = dir;
  // The empty test must come first, since back() on an empty string is undefined. A separator is
  // added only where one is missing: "C:\data" and "C:\data\" both become "C:\data\*".
  if (pattern.empty() || !IsPathSeparator(pattern.back(), PathStyle::Windows)) {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(pattern).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root has no "." or ".." entries, so an empty one matches nothing at all: that is
    // an empty listing, not a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      return;
    }
    win32::RaiseError(error);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") {
      continue;
    }
    take(found);
  } while (::FindNextFileW(h, &found));
  // FindNextFileW returns zero both at the end and on a failure, and only the error code tells
  // them apart. It is taken before FindClose, which may overwrite it.
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) {
    win32::RaiseError(error);
  }
}

}  // namespace

void RecordReader::Open(const std::string& path) {
  struct stat st {};
  fd_.Reset(OpenRegularFile(path, O_RDONLY, st));
  // The size is fixed as of the opening; CurrentSize asks the same descriptor again, so a file
  // that has grown since shows a larger number there.
  size_ = static_cast<std::uint64_t>(::_filelengthi64(fd_.get()));
  buffer_.clear();
  pos_ = 0;
  offset_ = 0;
}

std::optional<std::uint64_t> RecordReader::CurrentSize() const {
  const __int64 now = ::_filelengthi64(fd_.get());
  if (now < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(now);
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  // The failure comes back as a number and is raised here, so a partly filled `bytes` never
  // reaches the caller.
  if (const int err = fileio::ReadRegularFile(path, bytes); err != 0) {
    RaiseInOutError(err);
  }
  return bytes;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  ForEachEntry(dir,
               [&](const WIN32_FIND_DATAW& e) { names.push_back(win32::Narrow(e.cFileName)); });
  return names;
}

// False also covers a file that was not there; the reason stays in GetLastError().
bool RemoveFileQuietly(const std::string& path) {
  return ::DeleteFileW(win32::WidePath(path).c_str()) != 0;
}

// Junctions and folder links (reparse points) are not followed, nor are
// hidden folders listed.
std::vector<std::string> ListOwnSubfolders(const std::string& dir) {
  std::vector<std::string> names;
  ForEachEntry(dir, [&](const WIN32_FIND_DATAW& e) {
    const DWORD a = e.dwFileAttributes;
    // A junction carries the directory bit too (0x10 with 0x400), so testing for a folder alone
    // would let it through.
    if (e.cFileName[0] == L'.' || (a & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN)) != 0) {
      return;
    }
    names.push_back(win32::Narrow(e.cFileName));
  });
  // The system promises no order for the entries it finds.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
  return names;
}

}  // namespace qv
