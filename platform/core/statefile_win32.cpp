// Windows: the program's own record files through descriptors of the C
// library in binary mode, and folder listings through FindFirstFileExW.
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
#include "core/win32.h"

namespace qv {

namespace {

// Every entry of `dir` but "." and "..", with its attributes.
template <typename Take>
void ForEachEntry(const std::string& dir, Take take) {
  std::string pattern = dir;
  // Emptiness is tested first because back() needs a character. "C:\maps" and "C:\maps\" both
  // become "C:\maps\*".
  if (pattern.empty() || !IsPathSeparator(pattern.back(), PathStyle::Windows)) {
    pattern += '\\';
  }
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE h = ::FindFirstFileExW(win32::WidePath(pattern).c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Nothing matched, as in a drive's root without entries, which has no "." either: that is an
    // empty folder, not a failure.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      return;
    }
    win32::RaiseError(error);
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") {
      // In a do-while loop this goes on to the condition, so the next entry is still fetched.
      continue;
    }
    take(found);
  } while (::FindNextFileW(h, &found));
  // Taken before FindClose, which may change it. FindNextFileW returns false at the end and on an
  // error alike, and only this code tells them apart.
  const DWORD error = ::GetLastError();
  ::FindClose(h);
  if (error != ERROR_NO_MORE_FILES) {
    win32::RaiseError(error);
  }
}

}  // namespace

RecordFile::~RecordFile() {
  if (fd_ >= 0) {
    ::_close(fd_);
  }
}

bool RecordFile::Create(const std::string& path) {
  std::string dir(DirectoryPart(path));
  if (dir.size() > 1) {
    // The separator at the end is dropped before the folders are made; a bare file name has no
    // folder part and skips this.
    dir.pop_back();
    if (const int err = fileio::MakeFolders(dir); err != 0) {
      RaiseInOutError(err);
    }
  }
  // Binary mode keeps the C library from turning each LF into CR LF, which would make the file
  // longer than size_ says. _O_EXCL refuses a file that exists, and _O_NOINHERIT keeps child
  // processes from holding this one open. The members change only after this succeeds.
  const int fd =
      ::_wopen(win32::WidePath(path).c_str(),
               _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno == EEXIST) {
      return false;
    }
    RaiseInOutError(errno);
  }
  if (fd_ >= 0) {
    ::_close(fd_);
  }
  fd_ = fd;
  path_ = path;
  size_ = 0;
  folderSynced_ = false;
  return true;
}

void RecordFile::Append(std::string_view bytes) {
  if (fd_ < 0) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  // WriteAll seeks to size_ first, so the place of an append does not depend on where the
  // descriptor stands.
  const int err = fileio::WriteAll(fd_, bytes, static_cast<std::int64_t>(size_));
  if (err != 0) {
    // What landed of this append is taken back; the file ends where it did.
    ::_chsize_s(fd_, static_cast<__int64>(size_));
    RaiseInOutError(err);
  }
  // Counted only once every byte is written, so size_ stays the end of the last complete append:
  // 100 stays 100 when an append of 40 fails.
  size_ += bytes.size();
}

void RecordFile::Sync() {
  if (fd_ < 0) {
    throw EInOutError(rtlerr::kFileNotOpen);
  }
  // FlushFileBuffers underneath; NTFS makes the new entry durable with it.
  if (::_commit(fd_) != 0) {
    RaiseInOutError(errno);
  }
  folderSynced_ = true;
}

void RecordFile::Discard() {
  if (fd_ >= 0) {
    ::_close(fd_);
    fd_ = -1;
    ::_wunlink(win32::WidePath(path_).c_str());
  }
}

RecordReader::~RecordReader() {
  if (fd_ >= 0) {
    ::_close(fd_);
  }
}

void RecordReader::Open(const std::string& path) {
  struct stat st {};
  const int fd = OpenRegularFile(path, O_RDONLY, st);
  if (fd_ >= 0) {
    ::_close(fd_);
  }
  fd_ = fd;
  // Asked from the descriptor in 64 bits, since st_size of the plain struct stat is only 32 bits
  // wide here.
  size_ = static_cast<std::uint64_t>(::_filelengthi64(fd));
  buffer_.clear();
  pos_ = 0;
  offset_ = 0;
}

bool RecordReader::Fill() {
  constexpr std::size_t kChunk = 64 * 1024;
  buffer_.erase(0, pos_);
  pos_ = 0;
  const std::size_t have = buffer_.size();
  buffer_.resize(have + kChunk);
  // _read goes by the descriptor's own position, so it is set to offset_ before each read. offset_
  // counts the bytes read into the buffer, not those consumed.
  if (::_lseeki64(fd_, static_cast<__int64>(offset_), SEEK_SET) < 0) {
    buffer_.resize(have);
    RaiseInOutError(errno);
  }
  const int n = ::_read(fd_, buffer_.data() + have, static_cast<unsigned>(kChunk));
  if (n < 0) {
    buffer_.resize(have);
    RaiseInOutError(errno);
  }
  // Cuts off the part of the piece that was not filled. At the end of the file n is 0, and the
  // unread bytes stay in the buffer although the result is false.
  buffer_.resize(have + static_cast<std::size_t>(n));
  offset_ += static_cast<std::uint64_t>(n);
  return n > 0;
}

std::optional<std::uint64_t> RecordReader::CurrentSize() const {
  // Asked anew on each call, so it can differ from size_, which keeps the length seen by Open.
  const __int64 now = ::_filelengthi64(fd_);
  if (now < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(now);
}

std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  // Opens by path through the Windows API, not through a descriptor; a folder comes back as EISDIR
  // and is raised like any other error.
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

bool RemoveFileQuietly(const std::string& path) {
  // A file that is not there counts as not removed and gives false too.
  return ::DeleteFileW(win32::WidePath(path).c_str()) != 0;
}

// Junctions and folder links (reparse points) are not followed, nor are
// hidden folders listed.
std::vector<std::string> ListOwnSubfolders(const std::string& dir) {
  std::vector<std::string> names;
  ForEachEntry(dir, [&](const WIN32_FIND_DATAW& e) {
    const DWORD a = e.dwFileAttributes;
    // The listing already brings the attributes, so no entry is looked up again. A plain folder
    // (0x10) is kept; a folder link (0x410) and a hidden folder (0x12) are passed over.
    if (e.cFileName[0] == L'.' || (a & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_HIDDEN)) != 0) {
      return;
    }
    names.push_back(win32::Narrow(e.cFileName));
  });
  // The file system's order is not relied on; ListsBefore alone decides it.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
  return names;
}

}  // namespace qv
