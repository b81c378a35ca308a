/*
 * Converts text and paths between UTF-8 and the UTF-16 of the wide Windows calls, and carries
 * Win32 errors out in two forms. RaiseError throws the code unchanged, so a sharing violation
 * arrives as 32, while ErrnoFromError translates it, here to EBUSY, for callers that return errno
 * values.
 */
#include "core/win32/win32.h"

#include <cerrno>

#include "core/errors.h"

namespace qv::win32 {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  // The first call only measures and the second fills. With the length passed in, no terminator is
  // counted: the two bytes of "é" give n = 1.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring WidePath(std::string_view utf8) {
  std::wstring out = Wide(utf8);
  for (wchar_t& c : out) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return out;
}

void RaiseError(DWORD error) {
  throw EInOutError(static_cast<int>(error));
}

int ErrnoFromError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    // A missing folder on the way gives ENOTDIR; ENOENT is kept for a missing last name.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

}  // namespace qv::win32
