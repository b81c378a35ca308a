#include <aclapi.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/listing.h"
#include "core/paths.h"
#include "core/replacefile.h"
#include "core/replacetemp.h"
#include "core/safeopen.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

// The hidden temporary file beside the target, named after it (`target`,
// empty for a file to be created), opened without sharing: that is its lock,
// so RemoveStaleReplaceTemps cannot remove it while it is being written.
// Removed again unless committed.
class TempFile {
 public:
  TempFile(const std::string& dir, std::string_view target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = dir + ReplaceTempName(ReplaceTempRandom(), target);
      wide_ = win32::WidePath(path_);
      handle_.Reset(::CreateFileW(wide_.c_str(), GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (handle_.Valid()) {
        return;
      }
      if (::GetLastError() != ERROR_FILE_EXISTS) {
        break;
      }
    }
    win32::RaiseError();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    handle_.Reset();
    if (!committed_) {
      ::DeleteFileW(wide_.c_str());
    }
  }

  HANDLE get() const { return handle_.get(); }
  const std::wstring& path() const { return wide_; }
  void Close() { handle_.Reset(); }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  std::wstring wide_;
  win32::Handle handle_;
  bool committed_ = false;
};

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
// differ from what the new file got from its folder and its creator. The
// owner is given where this process may give it (itself, or with the
// privilege to restore files); otherwise the new file stays its creator's.
void CopySecurity(const std::wstring& from, HANDLE toHandle, const std::wstring& to) {
  constexpr SECURITY_INFORMATION kWhat =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (const DWORD error = ::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, kWhat, &owner,
                                                  &group, &dacl, nullptr, &raw);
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

// Copies the old file's alternate data streams (a download's zone, say) to
// the new file. File systems without streams have none to copy.
void CopyStreams(const std::wstring& from, const std::wstring& to) {
  WIN32_FIND_STREAM_DATA stream{};
  const HANDLE h = ::FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &stream, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return;  // none (ERROR_HANDLE_EOF), or none kept by this file system
  }
  struct FindCloser {
    HANDLE h;
    ~FindCloser() { ::FindClose(h); }
  } closer{h};
  std::vector<char> buffer(64 * 1024);
  do {
    const std::wstring_view name = stream.cStreamName;
    if (name == L"::$DATA") {
      continue;
    }
    const win32::Handle in(::CreateFileW((from + std::wstring(name)).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
    if (!in.Valid()) {
      win32::RaiseError();
    }
    const win32::Handle out(::CreateFileW((to + std::wstring(name)).c_str(), GENERIC_WRITE, 0,
                                          nullptr, CREATE_ALWAYS, 0, nullptr));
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
  } while (::FindNextStreamW(h, &stream));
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

std::int64_t Ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime);
}

// What GetFileAttributesExW tells of a file, as a FileVersion.
FileVersion VersionOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return {0, static_cast<std::uint64_t>(Ticks(data.ftCreationTime)),
          static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow),
          Ticks(data.ftLastWriteTime)};
}

}  // namespace

FileVersion VersionOfOpenFile(int fd, const struct stat&) {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) {
    win32::RaiseError();
  }
  WIN32_FILE_ATTRIBUTE_DATA data{};
  data.ftCreationTime = info.ftCreationTime;
  data.ftLastWriteTime = info.ftLastWriteTime;
  data.nFileSizeHigh = info.nFileSizeHigh;
  data.nFileSizeLow = info.nFileSizeLow;
  return VersionOf(data);
}

void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options) {
  const std::wstring target = win32::WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  bool exists = true;
  if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND || options.mustExist) {
      win32::RaiseError(error);
    }
    exists = false;
  }
  if (exists) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw ESkipped(NotARegularFileMessage(path, S_IFDIR));
    }
    // Refused by the attribute, whatever a rename over the file would do.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      win32::RaiseError(ERROR_ACCESS_DENIED);
    }
  }

  TempFile tmp{std::string(DirectoryPart(path)), exists ? FileNamePart(path) : ""};
  WriteAllTo(tmp.get(), contents);
  if (exists) {
    // The new file stands for the old one: its creation time, owner, group,
    // access list and streams, before it takes the old one's name.
    if (!::SetFileTime(tmp.get(), &data.ftCreationTime, nullptr, nullptr)) {
      win32::RaiseError();
    }
    CopySecurity(target, tmp.get(), tmp.path());
    CopyStreams(target, tmp.path());
  }
  if (!::FlushFileBuffers(tmp.get())) {
    win32::RaiseError();
  }
  tmp.Close();
  // The attributes too (Wine would give the new file the hidden one of the
  // temporary file): the file's own, or read-only for a new file without
  // write bits.
  DWORD attributes =
      (options.newFileMode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  if (exists) {
    attributes =
        data.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  }
  if (!::SetFileAttributesW(tmp.path().c_str(),
                            attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL)) {
    win32::RaiseError();
  }
  // Still the file that was read, as it was: what another program wrote to
  // it meanwhile is not overwritten.
  if (options.readAs) {
    WIN32_FILE_ATTRIBUTE_DATA now{};
    if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &now) ||
        VersionOf(now) != *options.readAs) {
      throw ESkipped(ChangedDuringBatchMessage(path));
    }
  }
  // One rename puts the new contents in place: at every moment the name
  // holds the old bytes or the new ones, never nothing.
  if (!::MoveFileExW(tmp.path().c_str(), target.c_str(),
                     (exists ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH)) {
    RaiseRenameError(target, ::GetLastError());
  }
  tmp.Commit();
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
