/*
 * Does descriptor input and output on Windows through the C library, and reads files by path and
 * makes folders through the Windows API. Most functions return 0 or an errno value instead of
 * raising, while Read and ReadAt return a byte count, or -1 with errno set. Positioned calls seek
 * first and so move the descriptor's one position, which calls on the same descriptor share.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/fileio.h"
#include "core/win32/win32.h"

namespace qv::fileio {

namespace {

// _read and _write take an unsigned count but return an int, so a piece has to fit both. A write
// of 5 GiB goes out in at least five pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

int CreateNewFile(const std::string& path) {
  return ::_wopen(win32::WidePath(path).c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int Truncate(int fd, std::uint64_t size) {
  // _chsize_s returns the error code itself, not -1, so it can be passed on as it is.
  return ::_chsize_s(fd, static_cast<__int64>(size));
}

// FlushFileBuffers underneath; NTFS makes a new file's entry durable with it.
int SyncData(int fd) {
  return ::_commit(fd) == 0 ? 0 : errno;
}

std::ptrdiff_t Read(int fd, void* buffer, std::size_t size) {
  return ::_read(fd, buffer, static_cast<unsigned>(std::min(size, kMaxChunk)));
}

std::ptrdiff_t ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    return -1;
  }
  return Read(fd, buffer, size);
}

int WriteAll(int fd, std::string_view data, std::int64_t offset) {
  // A negative offset means no seek: the data goes where the descriptor stands.
  if (offset >= 0 && ::_lseeki64(fd, offset, SEEK_SET) < 0) {
    return errno;
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const int n = ::_write(fd, p, static_cast<unsigned>(std::min(left, kMaxChunk)));
    if (n < 0) {
      return errno;
    }
    if (n == 0) {
      // Without this, a write that takes nothing would repeat forever.
      return EIO;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadAll(int fd, std::string& out) {
  out.clear();
  // Starts from the beginning wherever the descriptor stood. After a failed read `out` keeps the
  // bytes read before it.
  if (::_lseeki64(fd, 0, SEEK_SET) < 0) {
    return errno;
  }
  constexpr std::size_t kChunk = 64 * 1024;
  for (;;) {
    const std::size_t have = out.size();
    out.resize(have + kChunk);
    const int n = ::_read(fd, out.data() + have, static_cast<unsigned>(kChunk));
    if (n < 0) {
      out.resize(have);
      return errno;
    }
    out.resize(have + static_cast<std::size_t>(n));
    if (n == 0) {
      return 0;
    }
  }
}

int ReadRegularFile(const std::string& path, std::string& text) {
  text.clear();
  const std::wstring wide = win32::WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    return win32::ErrnoFromError(::GetLastError());
  }
  // Told apart here because CreateFileW, opened this way, would refuse a folder only as access
  // denied.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EISDIR;
  }
  // Sharing all three kinds of access lets other programs write, rename or delete the file while
  // it is being read.
  const win32::Handle h(::CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    return win32::ErrnoFromError(::GetLastError());
  }
  // A name can also lead to a device or a pipe, which has no fixed contents to read whole.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    return EACCES;
  }
  constexpr DWORD kChunk = 64 * 1024;
  for (;;) {
    const std::size_t have = text.size();
    text.resize(have + kChunk);
    DWORD n = 0;
    if (!::ReadFile(h.get(), text.data() + have, kChunk, &n, nullptr)) {
      text.resize(have);
      return win32::ErrnoFromError(::GetLastError());
    }
    text.resize(have + n);
    if (n == 0) {
      return 0;
    }
  }
}

int MakeFolders(const std::string& path) {
  const std::wstring wide = win32::WidePath(path);
  // The first folder that can be made comes after the drive ("C:\") or the
  // share ("\\server\share\").
  std::size_t from = 0;
  if (wide.size() >= 2 && wide[1] == L':') {
    from = 3;
  } else if (wide.starts_with(L"\\\\")) {
    from = wide.find(L'\\', 2);
    // `from` becomes the separator after the share's name, or npos when nothing follows the share.
    from = from == std::wstring::npos ? wide.size() : wide.find(L'\\', from + 1);
  }
  // Makes each folder from the top down. "C:\a\b" has from = 3, so "C:\a" (4 characters) is made
  // first and then the whole path; a part no longer than `from` is a root and is passed over.
  for (std::size_t sep = wide.find(L'\\', std::min(from, wide.size()));;
       sep = wide.find(L'\\', sep + 1)) {
    const std::wstring part = wide.substr(0, sep);
    if (!part.empty() && part.size() > from && !::CreateDirectoryW(part.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return win32::ErrnoFromError(::GetLastError());
    }
    if (sep == std::wstring::npos) {
      break;
    }
  }
  // ERROR_ALREADY_EXISTS is also given when a file has the name, so the end result is checked: a
  // file there gives ENOTDIR.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return win32::ErrnoFromError(::GetLastError());
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

// NTFS journals its folders' entries itself; a folder cannot be flushed
// through a handle of its own.
int SyncFolder(const std::string&) {
  return 0;
}

int CloseDescriptor(int fd) {
  return ::_close(fd) == 0 ? 0 : errno;
}

}  // namespace qv::fileio
