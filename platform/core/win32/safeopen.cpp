#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/paths.h"
#include "core/safeopen.h"
#include "core/win32/replacesteps.h"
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

namespace {

// Whether Windows takes the file name `name` for a device, whatever folder
// it is in: CON, PRN, AUX, NUL, COM<n> and LPT<n>, with any extension or
// trailing spaces, and CONIN$ and CONOUT$. Any letter after COM or LPT counts
// (the superscript digits are devices too): the answer only costs a question.
bool MayNameADevice(std::wstring_view name) {
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') {
    name.remove_suffix(1);
  }
  std::wstring upper(name);
  for (wchar_t& c : upper) {
    c = static_cast<wchar_t>(std::towupper(c));
  }
  if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" ||
      upper == L"CONIN$" || upper == L"CONOUT$") {
    return true;
  }
  return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
         (std::iswdigit(upper[3]) || upper[3] > 0x7f);
}

std::int64_t Ticks(const LARGE_INTEGER& t) {
  return t.QuadPart;
}

}  // namespace

namespace win32 {

Handle OpenExistingFile(const std::string& path, DWORD access, FileFacts& facts) {
  const std::wstring wide = WidePath(path);
  // Others may go on reading and writing the file meanwhile, as on Linux; a
  // program that holds it without sharing makes the opening fail (I/O error
  // 32, a sharing violation).
  Handle h(::CreateFileW(wide.c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.Valid()) {
    const DWORD error = ::GetLastError();
    // A folder is refused as no file may be: only then its attributes tell.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw ESkipped(NotARegularFileMessage(path, S_IFDIR));
      }
    }
    RaiseError(error);
  }
  // One question tells the times, the size and the attributes. The devices
  // (NUL, the serial and parallel ports, the console) answer it with an
  // error, on Windows as under Wine; a name that may be one is asked what it
  // is all the same, so that no device is ever read as a file.
  FILE_NETWORK_OPEN_INFORMATION info{};
  IO_STATUS_BLOCK io{};
  const NTSTATUS status =
      ::NtQueryInformationFile(h.get(), &io, &info, sizeof info, FileNetworkOpenInformation);
  if (!NT_SUCCESS(status) || MayNameADevice(Wide(FileNamePart(path)))) {
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
      throw ESkipped(NotARegularFileMessage(path, S_IFCHR));
    }
    if (!NT_SUCCESS(status)) {
      RaiseError(::RtlNtStatusToDosError(status));
    }
  }
  facts.version = {0, static_cast<std::uint64_t>(Ticks(info.CreationTime)), Ticks(info.EndOfFile),
                   Ticks(info.LastWriteTime)};
  facts.attributes = info.FileAttributes;
  return h;
}

struct stat StatOf(const FileFacts& facts) {
  // Seconds since 1970 from 100-nanosecond ticks since 1601.
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kEpoch = 11644473600LL;
  const auto seconds = [](std::int64_t ticks) {
    return static_cast<time_t>(ticks / kTicksPerSecond - kEpoch);
  };
  struct stat st {};
  st.st_mode = S_IFREG | ((facts.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666);
  st.st_nlink = 1;
  st.st_size = static_cast<off_t>(facts.version.size);
  st.st_mtime = seconds(facts.version.modified);
  st.st_atime = st.st_mtime;
  st.st_ctime = seconds(static_cast<std::int64_t>(facts.version.identity));
  return st;
}

}  // namespace win32

std::ptrdiff_t OpenedFile::Read(void* buffer, std::size_t size) const {
  DWORD got = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(native_), buffer, chunk, &got, nullptr)) {
    errno = win32::ErrnoFromError(::GetLastError());
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

void OpenedFile::Close() {
  if (native_ != -1) {
    ::CloseHandle(reinterpret_cast<HANDLE>(Release()));
  }
}

int OpenRegularFile(const std::string& path, int flags, struct stat& st) {
  DWORD access = GENERIC_READ;
  if ((flags & O_ACCMODE) == O_WRONLY) {
    access = GENERIC_WRITE;
  } else if ((flags & O_ACCMODE) == O_RDWR) {
    access = GENERIC_READ | GENERIC_WRITE;
  }
  win32::FileFacts facts;
  win32::Handle h = win32::OpenExistingFile(path, access, facts);
  // A descriptor of the C library, in binary mode: no byte is translated.
  const int crtFlags = ((flags & O_ACCMODE) == O_RDONLY ? _O_RDONLY : 0) | _O_BINARY | _O_NOINHERIT;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), crtFlags);
  if (fd < 0) {
    RaiseInOutError(errno);
  }
  h.Release();
  st = win32::StatOf(facts);
  return fd;
}

// Read through its own handle, not a descriptor of the C library, which
// would ask the file's type once more.
OpenedFile OpenFileToRead(const std::string& path, bool /*listed*/) {
  win32::FileFacts facts;
  win32::Handle h = win32::OpenExistingFile(path, GENERIC_READ, facts);
  return OpenedFile(reinterpret_cast<std::intptr_t>(h.Release()), win32::StatOf(facts),
                    facts.version, facts.attributes, false);
}

}  // namespace qv
