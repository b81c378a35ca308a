/*
 * Replaces a file's contents by writing them to a hidden temporary file in the same folder,
 * flushing it and then giving it the target's name, so a failed write never touches the target.
 * ReplaceFile runs the sequence: it checks the target, fills a TempFile, closes it, sets its
 * attributes, renames it and commits. A throw anywhere before the commit makes TempFile's
 * destructor delete the temporary. RemoveStaleReplaceTemps clears what interrupted runs left,
 * using the unshared open handle to tell live temporaries from dead ones.
 */
#include <sys/stat.h>

#include <random>

#include "core/errors.h"
#include "core/paths.h"
#include "core/replacefile.h"
#include "core/safeopen.h"
#include "core/win32.h"

namespace qv {

namespace {

constexpr std::string_view kTempPrefix = ".quelvar-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempRandom = 6;

// Stricter than IsReplaceTempName, because a match here is deleted: ".quelvar-a1B2c3.tmp" (9 + 6 +
// 4 = 19 characters) passes, while ".quelvar-notes.tmp" has only 18 and is kept.
bool IsTempNameExactly(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandom + kTempSuffix.size() ||
      !IsReplaceTempName(name)) {
    return false;
  }
  for (const char c : name.substr(kTempPrefix.size(), kTempRandom)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) {
      return false;
    }
  }
  return true;
}

std::string RandomPart() {
  static constexpr std::string_view kChars =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One generator for each thread, seeded once, so concurrent calls need no lock.
  static thread_local std::mt19937 random{std::random_device{}()};
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < kTempRandom; ++i) {
    out += kChars[pick(random)];
  }
  return out;
}

// The hidden temporary file beside the target, opened without sharing: that
// is its lock, so RemoveStaleReplaceTemps cannot remove it while it is being
// written. Removed again unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& dir) {
    // A name already taken just costs another draw, up to 100; any other error, such as a missing
    // folder, would repeat for every name and ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = dir + std::string(kTempPrefix) + RandomPart() + std::string(kTempSuffix);
      wide_ = win32::WidePath(path_);
      // CREATE_NEW fails if the name exists, so another writer's temporary is never opened or
      // truncated. The share mode of 0 is the lock.
      handle_.Reset(::CreateFileW(wide_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr));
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
    // The handle must go first: opened without sharing, it would make the deletion by name fail.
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
    // WriteFile takes a 32-bit length, so larger contents go in pieces of at most 1 GiB: 2.5 GiB
    // takes 1, 1 and 0.5 when each write is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, contents.data(), chunk, &written, nullptr)) {
      win32::RaiseError();
    }
    // A success that wrote nothing would otherwise loop forever.
    if (written == 0) {
      win32::RaiseError(ERROR_WRITE_FAULT);
    }
    // Advances by what was really written, so a short write continues from where it stopped.
    contents.remove_prefix(written);
  }
}

}  // namespace

bool IsReplaceTempName(std::string_view fileName) {
  return fileName.starts_with(kTempPrefix) && fileName.ends_with(kTempSuffix);
}

void ReplaceFile(const std::string& path, std::string_view contents,
                 const ReplaceOptions& options) {
  const std::wstring target = win32::WidePath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  bool exists = true;
  if (!::GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = ::GetLastError();
    // Only a missing file may be created. A missing folder gives a different error
    // (ERROR_PATH_NOT_FOUND) and is raised even without mustExist.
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

  // In the target's own folder, so that the final rename stays within one volume.
  TempFile tmp{std::string(DirectoryPart(path))};
  WriteAllTo(tmp.get(), contents);
  // Flushed before the rename, so that the target's name never leads to contents that are still
  // only in the cache.
  if (!::FlushFileBuffers(tmp.get())) {
    win32::RaiseError();
  }
  // The calls below open the file by name, which the unshared handle would refuse.
  tmp.Close();
  if (exists) {
    // The new contents take the file's attributes before they take its name:
    // ReplaceFileW keeps the file's owner and ACL, but not everywhere its
    // attributes (Wine gives it the hidden one of the temporary file).
    const DWORD keep =
        data.dwFileAttributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                 FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    // A mask of 0 becomes FILE_ATTRIBUTE_NORMAL, which is valid only alone. A compressed file with
    // the archive bit (0x820) yields keep = 0x20, as compression cannot be set through this call.
    if (!::SetFileAttributesW(tmp.path().c_str(), keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL)) {
      win32::RaiseError();
    }
    if (!::ReplaceFileW(target.c_str(), tmp.path().c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                        nullptr)) {
      const DWORD error = ::GetLastError();
      // Another program holds the file without letting it be replaced.
      win32::RaiseError(error == ERROR_UNABLE_TO_REMOVE_REPLACED ? ERROR_SHARING_VIOLATION : error);
    }
  } else {
    ::SetFileAttributesW(tmp.path().c_str(), (options.newFileMode & 0222) == 0
                                                 ? FILE_ATTRIBUTE_READONLY
                                                 : FILE_ATTRIBUTE_NORMAL);
    // Without MOVEFILE_REPLACE_EXISTING the move fails if someone created the target since the
    // check above, rather than overwriting it.
    if (!::MoveFileExW(tmp.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      win32::RaiseError();
    }
  }
  // The temporary name is gone by now, so the destructor has nothing to delete.
  tmp.Commit();
}

std::size_t RemoveStaleReplaceTemps(const std::string& dir) {
  std::string base = dir;
  // "maps" becomes "maps\"; an empty dir stays empty, which searches the current folder instead of
  // the drive's root.
  if (!base.empty() && !IsPathSeparator(base.back(), PathStyle::Windows)) {
    base += '\\';
  }
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(base + ".quelvar-*.tmp").c_str(),
                                      FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // Also the outcome when nothing matches, so a folder that cannot be searched counts as one with
  // nothing to remove.
  if (h == INVALID_HANDLE_VALUE) {
    return 0;
  }
  std::size_t removed = 0;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    // In a do-while, continue still evaluates the condition, so the search moves on to the next
    // entry.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !IsTempNameExactly(name)) {
      continue;
    }
    // A writer holds its file open without sharing: the removal fails then.
    if (::DeleteFileW(win32::WidePath(base + name).c_str())) {
      ++removed;
    }
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return removed;
}

}  // namespace qv
