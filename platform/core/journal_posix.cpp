/*
 * Records a file's old and new bytes in a checksummed entry before the file is overwritten, and at
 * a later start uses leftover entries to undo writes that were cut off. The constructor serializes
 * the entry, locks it with flock and syncs it before the caller touches its file; Commit deletes
 * it afterwards. RecoverJournal goes through the same folder, skips entries whose lock is held,
 * parses the rest and hands complete ones to Resolve, which compares the file with both contents.
 * The lock tells a running writer from a dead one, since the system drops it when the process
 * ends.
 */
#include "core/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/errors.h"
#include "core/fileio.h"

namespace qv {

namespace {

using fileio::Fd;

constexpr std::string_view kMagic = "QUELVAR-DIARIO 1\n";
constexpr std::string_view kEntryPrefix = "mapa-";
constexpr std::string_view kEntrySuffix = ".diario";
// Added after the whole entry name, so a kept file no longer ends in kEntrySuffix and later
// recoveries pass over it.
constexpr std::string_view kKeptSuffix = ".conservado";
// Its place is computed from the lengths in the header, not searched for, so the same bytes inside
// a file's contents do no harm.
constexpr std::string_view kEndMark = "\nFIN ";

std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed: 0xC3
    // would flip the upper 56 bits as well.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Lengths in the second line, not separators, mark where the path, the old bytes and the new bytes
// end, because the contents may hold any byte.
std::string Serialize(const JournalTarget& target, std::string_view oldBytes,
                      std::string_view newBytes) {
  // Five numbers of at most 20 digits, four spaces, the newline and the NUL take at most 106
  // bytes.
  char counts[128];
  std::snprintf(counts, sizeof counts, "%" PRIu64 " %" PRIu64 " %zu %zu %zu\n", target.device,
                target.inode, target.path.size(), oldBytes.size(), newBytes.size());
  std::string text;
  text.reserve(kMagic.size() + 128 + target.path.size() + oldBytes.size() + newBytes.size() + 32);
  text += kMagic;
  text += counts;
  text += target.path;
  text += '\n';
  text += oldBytes;
  text += newBytes;
  char end[40];
  // The sum is taken before the end mark is added, so Parse has to hash the text up to that mark
  // and no further.
  std::snprintf(end, sizeof end, "%016" PRIx64 "\n", Checksum(text));
  text += kEndMark;
  text += end;
  return text;
}

// The two views point into the text given to Parse, which must outlive this object; the path is a
// copy.
struct Parsed {
  JournalTarget target;
  std::string_view oldBytes;
  std::string_view newBytes;
};

// Reads an entry written by Serialize; false when it is incomplete or damaged.
bool Parse(std::string_view text, Parsed& out) {
  if (!text.starts_with(kMagic)) {
    return false;
  }
  std::size_t pos = kMagic.size();
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) {
    return false;
  }
  const std::string counts(text.substr(pos, nl - pos));
  std::uint64_t dev = 0, ino = 0;
  std::size_t pathLen = 0, oldLen = 0, newLen = 0;
  if (std::sscanf(counts.c_str(), "%" SCNu64 " %" SCNu64 " %zu %zu %zu", &dev, &ino, &pathLen,
                  &oldLen, &newLen) != 5) {
    return false;
  }
  pos = nl + 1;
  const std::size_t rest = text.size() - pos;
  // Each length is first checked against rest, so that huge numbers in a damaged header cannot
  // wrap the sum round to a match. The 17 is sixteen hex digits and a newline: path "/a" with 3
  // old and 4 new bytes needs 2 + 1 + 3 + 4 + 5 + 17 = 32 bytes, no more and no less.
  if (pathLen >= rest || oldLen > rest || newLen > rest ||
      pathLen + 1 + oldLen + newLen + kEndMark.size() + 17 != rest) {
    return false;
  }
  const std::size_t body = pos + pathLen + 1 + oldLen + newLen;
  if (text.substr(body, kEndMark.size()) != kEndMark) {
    return false;
  }
  char want[40];
  std::snprintf(want, sizeof want, "%016" PRIx64 "\n", Checksum(text.substr(0, body)));
  if (text.substr(body + kEndMark.size()) != want) {
    return false;
  }
  out.target.device = dev;
  out.target.inode = ino;
  out.target.path = std::string(text.substr(pos, pathLen));
  out.oldBytes = text.substr(pos + pathLen + 1, oldLen);
  out.newBytes = text.substr(pos + pathLen + 1 + oldLen, newLen);
  return !out.target.path.empty() && out.target.path.front() == '/';
}

// True when every byte of `now` is the byte of the old or of the new contents
// at that place, and its size lies between theirs: what a write of one over
// the other leaves when it is cut off.
bool IsAMixOf(std::string_view now, std::string_view oldBytes, std::string_view newBytes) {
  const std::size_t lo = std::min(oldBytes.size(), newBytes.size());
  const std::size_t hi = std::max(oldBytes.size(), newBytes.size());
  if (now.size() < lo || now.size() > hi) {
    return false;
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    // With old "abcd" and new "xyz", "xycd" passes, while "xyqd" fails at index 2, where q is in
    // neither.
    const bool fromOld = i < oldBytes.size() && now[i] == oldBytes[i];
    const bool fromNew = i < newBytes.size() && now[i] == newBytes[i];
    if (!fromOld && !fromNew) {
      return false;
    }
  }
  return true;
}

// Saves the old bytes of an entry that cannot be resolved beside it, and
// drops the entry. Returns the kept file's path, or "" when that failed (the
// entry then stays as it is).
std::string KeepOldBytes(const std::string& folder, const std::string& entryName,
                         std::string_view oldBytes) {
  const std::string kept = folder + "/" + entryName + std::string(kKeptSuffix);
  const Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0 || fileio::WriteAll(fd.get(), oldBytes, 0) != 0 || ::fsync(fd.get()) != 0) {
    ::unlink(kept.c_str());
    return "";
  }
  ::unlink((folder + "/" + entryName).c_str());
  fileio::SyncFolder(folder);
  return kept;
}

// Resolves one unlocked, complete entry. Returns "" or a message.
std::string Resolve(const std::string& folder, const std::string& entryName, const Parsed& entry) {
  const std::string& path = entry.target.path;
  const std::string entryPath = folder + "/" + entryName;
  auto keep = [&](const std::string& why) {
    const std::string kept = KeepOldBytes(folder, entryName, entry.oldBytes);
    if (kept.empty()) {
      return path + " " + why + "; su contenido anterior sigue en " + entryPath;
    }
    return path + " " + why + "; su contenido anterior se ha guardado en " + kept;
  };
  // O_NOFOLLOW makes a symbolic link now at the path fail with ELOOP instead of leading to another
  // file; O_NONBLOCK keeps the start from waiting on a FIFO or device.
  const Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    // These errors mean that the path is gone or holds something else, so trying again would not
    // help. Others, such as a refused permission, may pass: the entry then stays for the next
    // start.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      return keep("ya no es el fichero de una escritura interrumpida y no se ha tocado");
    }
    return path + ": no se ha podido terminar una escritura interrumpida (" +
           InOutMessage(WindowsErrorFromErrno(errno)) + "); se intentará en el próximo inicio";
  }
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked here is the very one read and
  // written below, even if the path is renamed over meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_dev) != entry.target.device ||
      static_cast<std::uint64_t>(st.st_ino) != entry.target.inode) {
    return keep("ya no es el fichero de una escritura interrumpida y no se ha tocado");
  }
  std::string now;
  int err = fileio::ReadAll(fd.get(), now);
  if (err == 0) {
    if (now != entry.oldBytes && now != entry.newBytes) {
      if (!IsAMixOf(now, entry.oldBytes, entry.newBytes)) {
        return keep("ha cambiado después de una escritura interrumpida y no se ha tocado");
      }
      // The old bytes go in first, then any tail left by longer new contents is cut. Dying between
      // the two still leaves a mix, which the next start can resolve again.
      err = fileio::WriteAll(fd.get(), entry.oldBytes, 0);
      if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(entry.oldBytes.size())) != 0) {
        err = errno;
      }
    }
  }
  // Needed even when nothing was rewritten: the matching bytes may so far be only in the cache,
  // and the entry must not go before they are on disk.
  if (err == 0 && ::fsync(fd.get()) != 0) {
    err = errno;
  }
  if (err != 0) {
    return path + ": no se ha podido terminar una escritura interrumpida (" +
           InOutMessage(WindowsErrorFromErrno(err)) + "); se intentará en el próximo inicio";
  }
  ::unlink(entryPath.c_str());
  return "";
}

}  // namespace

std::string JournalFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // An empty value fails this test too, its first character being the NUL.
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/quelvar";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/quelvar";
  }
  RaiseInOutError(ENOENT);
}

bool IsJournalEntryName(std::string_view fileName) {
  return fileName.starts_with(kEntryPrefix) && fileName.ends_with(kEntrySuffix);
}

JournalEntry::JournalEntry(const JournalTarget& target, std::string_view oldBytes,
                           std::string_view newBytes) {
  const std::string folder = JournalFolder();
  if (const int err = fileio::MakeFolders(folder); err != 0) {
    RaiseInOutError(err);
  }
  const std::string text = Serialize(target, oldBytes, newBytes);
  for (;;) {
    // Built anew on each turn, since mkostemps replaces the X's in place and needs them there
    // again. The result, such as "mapa-Ab12Cd.diario", satisfies IsJournalEntryName.
    std::string name =
        folder + "/" + std::string(kEntryPrefix) + "XXXXXX" + std::string(kEntrySuffix);
    const int fd = ::mkostemps(name.data(), static_cast<int>(kEntrySuffix.size()), O_CLOEXEC);
    if (fd < 0) {
      RaiseInOutError(errno);
    }
    Fd guard(fd);
    // A recovery that ran between the creation and the lock may have taken
    // the empty entry for a dead one and removed it: then start again.
    if (::flock(fd, LOCK_EX) != 0) {
      const int err = errno;
      ::unlink(name.c_str());
      RaiseInOutError(err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      continue;
    }
    int err = fileio::WriteAll(fd, text, 0);
    if (err == 0 && ::fsync(fd) != 0) {
      err = errno;
    }
    if (err == 0) {
      // Syncing the file does not promise that its name in the folder is stored, and recovery
      // finds entries by name.
      err = fileio::SyncFolder(folder);
    }
    if (err != 0) {
      ::unlink(name.c_str());
      RaiseInOutError(err);
    }
    fd_ = guard.Release();
    path_ = std::move(name);
    return;
  }
}

// Closing releases the lock but leaves the file, so an uncommitted entry becomes one that
// RecoverJournal may take.
JournalEntry::~JournalEntry() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void JournalEntry::Commit() {
  if (fd_ < 0) {
    return;
  }
  ::unlink(path_.c_str());
  ::close(fd_);
  // A second Commit, and the destructor, then find nothing to do.
  fd_ = -1;
}

std::vector<std::string> RecoverJournal() {
  std::vector<std::string> messages;
  std::string folder;
  try {
    folder = JournalFolder();
  } catch (const Exception&) {
    return messages;  // no state folder: no journal either
  }
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    return messages;
  }
  // The names are collected before any is handled, because resolving removes and creates files in
  // the folder being read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    if (IsJournalEntryName(e->d_name)) {
      names.emplace_back(e->d_name);
    }
  }
  for (const auto& name : names) {
    const Fd fd(
        ::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      continue;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // The lock is held until the end of this turn, so two instances starting together never
    // resolve the same entry at once.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;  // a running instance is writing that file
    }
    // Another instance may have deleted the entry between the open and the lock; the descriptor
    // would still read its old text.
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
      continue;  // resolved meanwhile
    }
    std::string text;
    if (fileio::ReadAll(fd.get(), text) != 0) {
      continue;
    }
    Parsed entry;
    if (!Parse(text, entry)) {
      // Never completed, so the write it was to guard never began.
      ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
      continue;
    }
    if (std::string message = Resolve(folder, name, entry); !message.empty()) {
      messages.push_back(std::move(message));
    }
  }
  return messages;
}

}  // namespace qv
