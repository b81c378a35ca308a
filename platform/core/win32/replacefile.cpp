#include <aclapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/replacefile.h"
#include "core/replacemany.h"
#include "core/replacetemp.h"
#include "core/safeopen.h"
#include "core/win32/replacesteps.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

void WriteAllTo(HANDLE h, std::string_view contents) {
  while (!contents.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, contents.data(), chunk, &written, nullptr)) {
      win32::RaiseError();
    }
    if (written == 0) {
      win32::RaiseError(ERROR_WRITE_FAULT);
    }
    contents.remove_prefix(written);
  }
}

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreer>;

bool SameSid(PSID a, PSID b) {
  return (a == nullptr) == (b == nullptr) && (a == nullptr || ::EqualSid(a, b));
}

bool SameAcl(PACL a, PACL b) {
  if ((a == nullptr) != (b == nullptr)) {
    return false;
  }
  return a == nullptr || (a->AclSize == b->AclSize && std::memcmp(a, b, a->AclSize) == 0);
}

bool DaclProtected(PSECURITY_DESCRIPTOR sd) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(sd, &control, &revision) &&
         (control & SE_DACL_PROTECTED) != 0;
}

// Gives the new file the old one's owner, group and access list where they
// differ from what the new file got from its folder and its creator; both
// are asked through their handles, which may read them. The owner is given
// where this process may give it (itself, or with the privilege to restore
// files); otherwise the new file stays its creator's.
void CopySecurity(HANDLE from, HANDLE toHandle, const std::wstring& to) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (const DWORD error =
          ::GetSecurityInfo(from, SE_FILE_OBJECT, kWhat, &owner, &group, &dacl, nullptr, &raw);
      error != ERROR_SUCCESS) {
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      return;  // a file system without security (FAT)
    }
    win32::RaiseError(error);
  }
  const SecurityDescriptor old(raw);
  PSID newOwner = nullptr;
  PSID newGroup = nullptr;
  PACL newDacl = nullptr;
  raw = nullptr;
  if (const DWORD error = ::GetSecurityInfo(toHandle, SE_FILE_OBJECT, kWhat, &newOwner, &newGroup,
                                            &newDacl, nullptr, &raw);
      error != ERROR_SUCCESS) {
    win32::RaiseError(error);
  }
  const SecurityDescriptor now(raw);
  const bool isProtected = DaclProtected(old.get());
  SECURITY_INFORMATION give = 0;
  if (!SameAcl(dacl, newDacl) || isProtected != DaclProtected(now.get())) {
    give |= DACL_SECURITY_INFORMATION | (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  }
  if (!SameSid(group, newGroup)) {
    give |= GROUP_SECURITY_INFORMATION;
  }
  wchar_t* const name = const_cast<wchar_t*>(to.c_str());
  if (!SameSid(owner, newOwner) &&
      ::SetNamedSecurityInfoW(name, SE_FILE_OBJECT, give | OWNER_SECURITY_INFORMATION, owner, group,
                              dacl, nullptr) == ERROR_SUCCESS) {
    return;
  }
  if (give == 0) {
    return;
  }
  if (const DWORD error =
          ::SetNamedSecurityInfoW(name, SE_FILE_OBJECT, give, nullptr, group, dacl, nullptr);
      error != ERROR_SUCCESS) {
    win32::RaiseError(error);
  }
}

// The names of the alternate data streams of the file open as `file`, at
// `path` (":name:$DATA"), asked through its handle; where the system does
// not answer that (Wine), by the file's name from then on.
std::vector<std::wstring> StreamNames(HANDLE file, const std::wstring& path) {
  static std::atomic<bool> byName{false};
  std::vector<std::wstring> names;
  if (!byName.load(std::memory_order_relaxed)) {
    std::vector<LONGLONG> buffer(512);  // aligned as the entries must be
    for (;;) {
      const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
      if (::GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), bytes)) {
        const char* at = reinterpret_cast<const char*>(buffer.data());
        for (;;) {
          const auto* entry = reinterpret_cast<const FILE_STREAM_INFO*>(at);
          names.emplace_back(entry->StreamName, entry->StreamNameLength / sizeof(wchar_t));
          if (entry->NextEntryOffset == 0) {
            return names;
          }
          at += entry->NextEntryOffset;
        }
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) {
        return names;  // none at all
      }
      if (error != ERROR_MORE_DATA || buffer.size() >= (1u << 20)) {
        if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
          byName.store(true, std::memory_order_relaxed);
        }
        break;
      }
      buffer.resize(buffer.size() * 4);
    }
  }
  WIN32_FIND_STREAM_DATA stream{};
  const HANDLE h = ::FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return names;  // none (ERROR_HANDLE_EOF), or none kept by this file system
  }
  do {
    names.emplace_back(stream.cStreamName);
  } while (::FindNextStreamW(h, &stream));
  ::FindClose(h);
  return names;
}

// Copies the alternate data streams (a download's zone, say) of the old file,
// open as `file` at `from`, to the new file `to`. File systems without
// streams have none to copy.
void CopyStreams(HANDLE file, const std::wstring& from, const std::wstring& to) {
  std::vector<char> buffer;
  for (const std::wstring& name : StreamNames(file, from)) {
    if (name == L"::$DATA") {
      continue;
    }
    buffer.resize(64 * 1024);
    const win32::Handle in(::CreateFileW((from + name).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    if (!in.Valid()) {
      win32::RaiseError();
    }
    const win32::Handle out(
        ::CreateFileW((to + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!out.Valid()) {
      win32::RaiseError();
    }
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        win32::RaiseError();
      }
      if (got == 0) {
        break;
      }
      WriteAllTo(out.get(), std::string_view(buffer.data(), got));
    }
  }
}

// Why a rename over `target` was refused: another program holds the file
// open without letting it be replaced ("I/O error 32"), or `error` itself.
[[noreturn]] void RaiseRenameError(const std::wstring& target, DWORD error) {
  if (error == ERROR_ACCESS_DENIED) {
    const win32::Handle probe(::CreateFileW(target.c_str(), DELETE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe.Valid() && ::GetLastError() == ERROR_SHARING_VIOLATION) {
      error = ERROR_SHARING_VIOLATION;
    }
  }
  win32::RaiseError(error);
}

// The full path of `path` as the system's own calls name files: "\??\C:\..."
// for "C:\...", "\??\UNC\server\..." for "\\server\...".
std::wstring SystemPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) {
      win32::RaiseError();
    }
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return L"\\??\\" + full.substr(4);
  }
  if (full.starts_with(L"\\\\")) {
    return L"\\??\\UNC\\" + full.substr(2);
  }
  return L"\\??\\" + full;
}

// The same file as the wide file functions name it.
std::wstring Win32PathOf(const std::wstring& systemPath) {
  return L"\\\\?\\" + systemPath.substr(4);
}

std::int64_t Ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      temp(std::move(other.temp)),
      renameTo(std::move(other.renameTo)) {
  other.temp.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    handle = std::exchange(other.handle, nullptr);
    temp = std::move(other.temp);
    other.temp.clear();
    renameTo = std::move(other.renameTo);
  }
  return *this;
}

void StagedFile::Discard() {
  if (handle != nullptr && !temp.empty()) {
    // Removed through its handle, still locked; a read-only one (a new file
    // without write bits) by its name, its attribute taken off first.
    FILE_DISPOSITION_INFO remove{TRUE};
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove)) {
      temp.clear();
    }
  }
  if (handle != nullptr) {
    ::CloseHandle(std::exchange(handle, nullptr));
  }
  if (!temp.empty()) {
    if (!::DeleteFileW(temp.c_str())) {
      ::SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(temp.c_str());
    }
    temp.clear();
  }
}

namespace win32 {

FileVersion VersionOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return {0, static_cast<std::uint64_t>(Ticks(data.ftCreationTime)),
          static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow),
          Ticks(data.ftLastWriteTime)};
}

void WriteBeside(StagedFile& staged, const std::string& target, HANDLE old,
                 const FileFacts* oldFacts, DWORD attributes, std::string_view contents) {
  staged.Discard();
  const std::string dir(DirectoryPart(target));
  const std::string_view name = old != nullptr ? FileNamePart(target) : std::string_view();
  // Opened without sharing: that is its lock, so RemoveStaleReplaceTemps
  // cannot remove it while it is being written.
  for (int attempt = 0; attempt < 100 && staged.handle == nullptr; ++attempt) {
    std::wstring temp = WidePath(dir + ReplaceTempName(ReplaceTempRandom(), name));
    const HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      staged.handle = h;
      staged.temp = std::move(temp);
    } else if (::GetLastError() != ERROR_FILE_EXISTS) {
      RaiseError();
    }
  }
  if (staged.handle == nullptr) {
    RaiseError(ERROR_FILE_EXISTS);
  }
  staged.renameTo = SystemPathOf(WidePath(target));
  const HANDLE h = staged.handle;
  WriteAllTo(h, contents);
  // The new file stands for the old one: its creation time and attributes
  // (not the hidden one of a temporary file, which would drop the file out
  // of the next listing), in one call; its owner, group, access list and
  // streams; all before it takes the old one's name.
  FILE_BASIC_INFO basic{};
  if (oldFacts != nullptr) {
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(oldFacts->version.identity);
  }
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
    RaiseError();
  }
  if (old != nullptr) {
    CopySecurity(old, h, staged.temp);
    CopyStreams(old, Win32PathOf(staged.renameTo), staged.temp);
  }
  if (!::FlushFileBuffers(h)) {
    RaiseError();
  }
}

void RenameStaged(StagedFile& staged, bool replace) {
  const std::wstring& to = staged.renameTo;
  const std::size_t bytes =
      offsetof(FILE_RENAME_INFO, FileName) + (to.size() + 1) * sizeof(wchar_t);
  std::vector<LONGLONG> buffer((bytes + sizeof(LONGLONG) - 1) / sizeof(LONGLONG));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.c_str(), (to.size() + 1) * sizeof(wchar_t));
  // One rename puts the new contents in place: at every moment the name
  // holds the old bytes or the new ones, never nothing. A rename within a
  // folder is no copy and delete, so that what MOVEFILE_WRITE_THROUGH waits
  // for is not there: the file's contents were flushed by Stage, and the
  // file system journals the rename itself.
  if (!::SetFileInformationByHandle(staged.handle, FileRenameInfo, info,
                                    static_cast<DWORD>(bytes))) {
    const DWORD error = ::GetLastError();
    staged.Discard();
    RaiseRenameError(Win32PathOf(to), error);
  }
  staged.temp.clear();
}

}  // namespace win32

// A file that is there is opened for what staging asks of it (its security,
// its streams) and replaced as the engine replaces a map; a new one is
// written beside its name and renamed to it, so that it appears whole or not
// at all.
void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options) {
  win32::FileFacts facts;
  win32::Handle old;
  try {
    old = win32::OpenExistingFile(path, READ_CONTROL | FILE_READ_ATTRIBUTES, facts);
  } catch (const EInOutError& e) {
    if (e.ErrorCode() != ERROR_FILE_NOT_FOUND || options.mustExist) {
      throw;
    }
  }
  if (old.Valid()) {
    OpenedFile opened(reinterpret_cast<std::intptr_t>(old.Release()), win32::StatOf(facts),
                      facts.version, facts.attributes, false);
    StagedReplacement staged = StagedReplacement::StageOpen(path, path, std::move(opened),
                                                            options.readAs, contents, false);
    staged.Commit(contents, options.previous);
    return;
  }
  StagedFile staged;
  win32::WriteBeside(
      staged, path, nullptr, nullptr,
      (options.newFileMode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL,
      contents);
  win32::RenameStaged(staged, false);
}

std::size_t RemoveStaleReplaceTemps(const std::string& dir, std::string_view shownAs) {
  std::string base = dir;
  if (!base.empty() && !IsPathSeparator(base.back(), PathStyle::Windows)) {
    base += '\\';
  }
  const std::string shown(shownAs.empty() ? std::string_view(dir) : shownAs);
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(base + ReplaceTempPattern()).c_str(),
                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return 0;
  }
  std::size_t removed = 0;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    const ReplaceTempNameParts parts = ParseReplaceTempName(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !parts.ours) {
      continue;
    }
    const std::wstring temp = win32::WidePath(base + name);
    if (parts.target.empty()) {
      // Earlier versions left a map only under such a name when they were
      // killed in the middle of a replacement, and which map is not known:
      // it stays. A writer holds its file open without sharing.
      const win32::Handle probe(
          ::CreateFileW(temp.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
      if (probe.Valid()) {
        AddLeftoverMessage(UnknownLeftoverMessage(JoinPath(shown, name)));
      }
      continue;
    }
    const std::wstring target = win32::WidePath(base + parts.target);
    if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
        AddLeftoverMessage(
            UnrecoveredLeftoverMessage(JoinPath(shown, name), JoinPath(shown, parts.target)));
        continue;
      }
      // Its file is gone: the new contents take its name back (a writer
      // holds its file open without sharing, and the rename fails then).
      if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN) != 0) {
          ::SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_HIDDEN);
        }
        AddLeftoverMessage(RecoveredLeftoverMessage(JoinPath(shown, parts.target)));
        continue;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_SHARING_VIOLATION) {
        continue;
      }
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        AddLeftoverMessage(
            UnrecoveredLeftoverMessage(JoinPath(shown, name), JoinPath(shown, parts.target)));
        continue;
      }
      // Another file took the name meanwhile: this one is a leftover like any other.
    }
    // A writer holds its file open without sharing: the removal fails then.
    if (::DeleteFileW(temp.c_str())) {
      ++removed;
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return removed;
}

}  // namespace qv
