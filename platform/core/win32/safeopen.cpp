#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/safeopen.h"
#include "core/win32/win32.h"

namespace qv {

std::string FileTypeWords(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "una carpeta";
  }
  if (S_ISCHR(mode)) {
    return "un dispositivo de caracteres";
  }
  if (S_ISFIFO(mode)) {
    return "una FIFO";
  }
  return "un fichero especial";
}

// Links on Windows are made by administrators (or in developer mode): the
// rule for links in shared folders has nothing to guard here.
void CheckLinkMayBeFollowed(const std::string&) {}

int OpenRegularFile(const std::string& path, int flags, struct stat& st) {
  const std::wstring wide = win32::WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw ESkipped(NotARegularFileMessage(path, S_IFDIR));
  }
  DWORD access = GENERIC_READ;
  if ((flags & O_ACCMODE) == O_WRONLY) {
    access = GENERIC_WRITE;
  } else if ((flags & O_ACCMODE) == O_RDWR) {
    access = GENERIC_READ | GENERIC_WRITE;
  }
  // Others may go on reading and writing the file meanwhile, as on Linux; a
  // program that holds it without sharing makes the opening fail (I/O error
  // 32, a sharing violation).
  win32::Handle h(::CreateFileW(wide.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    win32::RaiseError();
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    throw ESkipped(NotARegularFileMessage(path, S_IFCHR));
  }
  // A descriptor of the C library, in binary mode: no byte is translated.
  const int crtFlags = ((flags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0) | _O_BINARY | _O_NOINHERIT;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), crtFlags);
  if (fd < 0) {
    RaiseInOutError(errno);
  }
  h.Release();
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::_close(fd);
    RaiseInOutError(err);
  }
  return fd;
}

int OpenFileToRead(const std::string& path, struct stat& st, bool& wasLink, bool /*listed*/) {
  wasLink = false;
  return OpenRegularFile(path, O_RDONLY, st);
}

}  // namespace qv
