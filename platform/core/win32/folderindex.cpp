// The folder index on Windows: a folder's names read with one listing, then
// followed through ReadDirectoryChangesW. Where the folder cannot be
// followed (it cannot be opened, or its file system tells no changes), every
// lookup asks the file system, which finds a name without regard to case
// itself.
#include <string_view>
#include <utility>

#include "core/folderindex.h"
#include "core/paths.h"
#include "core/replacetemp.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

using Kind = FoldedNames::Kind;

// The most a read of changes may take: a folder on a network share gives no
// more at once.
constexpr DWORD kChangesSize = 64 * 1024;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder's path for opening it: without the separator at its end,
// unless it is a drive's root.
std::wstring FolderPath(const std::string& dir) {
  std::wstring path = win32::WidePath(dir.empty() ? "." : dir);
  while (path.size() > 1 && path.back() == L'\\' && !(path.size() == 3 && path[1] == L':')) {
    path.pop_back();
  }
  return path;
}

Kind KindOf(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Kind::Folder;
  }
  // A link is looked at when it is found.
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Kind::Unknown : Kind::Regular;
}

bool IsDotName(std::wstring_view name) {
  return name == L"." || name == L"..";
}

// Reads the names of the folder `dir` into `names`, with one listing that
// fetches many names at a time. False when the folder cannot be listed.
bool ReadNames(const std::string& dir, FoldedNames& names) {
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(dir + "*").c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  // The names are kept first, so that the index takes no more room than
  // they need: a folder of tens of thousands of names is kept for as long
  // as it is looked at.
  std::vector<std::pair<std::string, Kind>> listed;
  std::size_t letters = 0;
  do {
    if (IsDotName(found.cFileName)) {
      continue;
    }
    std::string name = win32::Narrow(found.cFileName);
    if (!IsReplaceTempName(name)) {
      letters += name.size();
      listed.emplace_back(std::move(name), KindOf(found.dwFileAttributes));
    }
  } while (::FindNextFileW(h, &found));
  const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
  ::FindClose(h);
  if (!complete) {
    return false;
  }
  names.Reserve(listed.size(), letters);
  for (const auto& [name, kind] : listed) {
    names.Append(name, kind);
  }
  names.Index();
  return true;
}

// Starts the next read of the folder's changes: the ones made since the last
// read ended are kept by the system meanwhile, and end it at once.
bool ReadChanges(FolderWatch& watch) {
  ::ResetEvent(watch.event.get());
  watch.pending = OVERLAPPED{};
  watch.pending.hEvent = watch.event.get();
  return ::ReadDirectoryChangesW(watch.folder.get(), watch.changes.get(), kChangesSize, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME,
                                 nullptr, &watch.pending, nullptr) != 0;
}

// The names in the folder `dir` that match `name` ignoring case, as the file
// system finds them: one look-up, not a read of the whole folder. A match
// through an 8.3 alias is no match; a name with a wildcard names no file.
std::vector<FoldedNames::Entry> AskFileSystem(const std::string& dir, const std::string& name) {
  std::vector<FoldedNames::Entry> entries;
  const std::string wanted = FoldNameCase(name);
  if (wanted.empty() || name.find_first_of("*?") != std::string::npos) {
    return entries;
  }
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(dir + name).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    return entries;
  }
  do {
    const Kind kind = KindOf(found.dwFileAttributes);
    std::string spelling = win32::Narrow(found.cFileName);
    if (kind != Kind::Folder && FoldNameCase(spelling) == wanted) {
      entries.push_back({std::move(spelling), kind == Kind::Regular});
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return entries;
}

// Gives `take` each change of a read that ended: what became of the name
// (FILE_ACTION_*), and the name.
template <typename Take>
void ForEachChange(const DWORD* changes, Take take) {
  const auto* bytes = reinterpret_cast<const char*>(changes);
  for (DWORD offset = 0;;) {
    const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + offset);
    take(change->Action, win32::Narrow(std::wstring_view(
                             change->FileName, change->FileNameLength / sizeof(wchar_t))));
    if (change->NextEntryOffset == 0) {
      return;
    }
    offset += change->NextEntryOffset;
  }
}

}  // namespace

std::vector<FoldedNames::Entry> FolderIndex::Lookup(const std::string& name) const {
  return watch_.folder.Valid() ? names_.Lookup(name) : AskFileSystem(dir_, name);
}

void FolderIndex::CloseWatch() {
  if (watch_.folder.Valid()) {
    // The pending read ends before its buffer can go.
    ::CancelIoEx(watch_.folder.get(), &watch_.pending);
    DWORD got = 0;
    ::GetOverlappedResult(watch_.folder.get(), &watch_.pending, &got, TRUE);
    watch_.folder.Reset();
  }
}

// The read of changes starts before the listing, so that nothing the
// listing misses goes untold.
void FolderIndex::Watch() {
  CloseWatch();
  names_.Clear();
  FolderWatch& w = watch_;
  w.folder.Reset(::CreateFileW(FolderPath(dir_).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                               nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!w.folder.Valid() || !::GetFileInformationByHandle(w.folder.get(), &info)) {
    w.folder.Reset();
    return;
  }
  w.volume = info.dwVolumeSerialNumber;
  w.indexHigh = info.nFileIndexHigh;
  w.indexLow = info.nFileIndexLow;
  if (!w.event.Valid()) {
    w.event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  if (!w.changes) {
    w.changes = std::make_unique<DWORD[]>(kChangesSize / sizeof(DWORD));
  }
  if (!w.event.Valid() || !ReadChanges(w)) {
    w.folder.Reset();
    return;
  }
  if (!ReadNames(dir_, names_)) {
    CloseWatch();
    names_.Clear();
  }
}

bool FolderIndex::SameFolder() const {
  const win32::Handle h(::CreateFileW(FolderPath(dir_).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return h.Valid() && ::GetFileInformationByHandle(h.get(), &info) &&
         info.dwVolumeSerialNumber == watch_.volume && info.nFileIndexHigh == watch_.indexHigh &&
         info.nFileIndexLow == watch_.indexLow;
}

void FolderIndex::Refresh() {
  FolderWatch& w = watch_;
  if (!w.folder.Valid()) {
    return;  // every lookup asks the file system
  }
  if (!SameFolder()) {
    Watch();
    return;
  }
  // A read ends with the changes made up to then; those made since are kept
  // for the next read, which ends at once with them. Reads are taken in
  // until one is left pending (or so many have been that the rest waits for
  // the next lookup).
  for (int reads = 0; reads < 64 && ::WaitForSingleObject(w.event.get(), 0) == WAIT_OBJECT_0;
       ++reads) {
    DWORD got = 0;
    // None told: more changed than the read could hold (or the read ended
    // with its thread, or the folder went): the folder is read again.
    if (!::GetOverlappedResult(w.folder.get(), &w.pending, &got, FALSE) || got == 0) {
      Watch();
      return;
    }
    ForEachChange(w.changes.get(), [this](DWORD action, const std::string& name) {
      if (action == FILE_ACTION_ADDED || action == FILE_ACTION_RENAMED_NEW_NAME) {
        // A new name may be a link as well as a file: it gets looked at.
        Add(name, Kind::Unknown);
      } else if (action == FILE_ACTION_REMOVED || action == FILE_ACTION_RENAMED_OLD_NAME) {
        Remove(name);
      }
    });
    if (!ReadChanges(w)) {
      CloseWatch();
      return;
    }
  }
}

}  // namespace qv
