/*
 * Records a file's old and new bytes in a locked, flushed entry before the file is overwritten, so
 * that a write cut short can be undone later. The constructor must finish before the target is
 * touched, and Commit comes once the target is whole. Recovery skips entries whose lock is held,
 * drops incomplete ones and resolves the rest: it restores the old bytes, accepts a file that is
 * wholly old or new, or saves the old bytes aside when the file is no longer the recorded one. The
 * lock tells a live writer from a dead one.
 */
#include "core/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/errors.h"
#include "core/fileio.h"
#include "core/journalformat.h"

namespace qv {

namespace {

using fileio::Fd;
using journal::kEntryPrefix;
using journal::kEntrySuffix;
using journal::kKeptSuffix;

// Saves the old bytes of an entry that cannot be resolved beside it, and
// drops the entry. Returns the kept file's path, or "" when that failed (the
// entry then stays as it is).
std::string KeepOldBytes(const std::string& folder, const std::string& entryName,
                         std::string_view oldBytes) {
  const std::string kept = folder + "/" + entryName + std::string(kKeptSuffix);
  const Fd fd(::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The entry is dropped only after the copy is written and flushed; on failure the old bytes are
  // still in the entry.
  if (fd.get() < 0 || fileio::WriteAll(fd.get(), oldBytes, 0) != 0 || ::fsync(fd.get()) != 0) {
    ::unlink(kept.c_str());
    return "";
  }
  ::unlink((folder + "/" + entryName).c_str());
  fileio::SyncFolder(folder);
  return kept;
}

// Resolves one unlocked, complete entry. Returns "" or a message.
std::string Resolve(const std::string& folder, const std::string& entryName,
                    const journal::DecodedEntry& entry) {
  const std::string& path = entry.target.path;
  const std::string entryPath = folder + "/" + entryName;
  auto keep = [&](const std::string& why) {
    const std::string kept = KeepOldBytes(folder, entryName, entry.oldBytes);
    if (kept.empty()) {
      return path + " " + why + "; su contenido anterior sigue en " + entryPath;
    }
    return path + " " + why + "; su contenido anterior se ha guardado en " + kept;
  };
  const Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    // These codes mean that the path now names nothing, a symbolic link, a folder or a special
    // file. Other errors may pass, so they leave the entry for another try.
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR) {
      return keep("ya no es el fichero de una escritura interrumpida y no se ha tocado");
    }
    return path + ": no se ha podido terminar una escritura interrumpida (" +
           InOutMessage(WindowsErrorFromErrno(errno)) + "); se intentará en el próximo inicio";
  }
  struct stat st {};
  // A file renamed over the path has the same name but another inode, and the old bytes do not
  // belong in it.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_dev) != entry.target.device ||
      static_cast<std::uint64_t>(st.st_ino) != entry.target.inode) {
    return keep("ya no es el fichero de una escritura interrumpida y no se ha tocado");
  }
  std::string now;
  int err = fileio::ReadAll(fd.get(), now);
  if (err == 0) {
    // Wholly old means the write changed nothing, wholly new that it finished; both need only the
    // flush below.
    if (now != entry.oldBytes && now != entry.newBytes) {
      if (!journal::IsAMixOf(now, entry.oldBytes, entry.newBytes)) {
        return keep("ha cambiado después de una escritura interrumpida y no se ha tocado");
      }
      err = fileio::WriteAll(fd.get(), entry.oldBytes, 0);
      // With 4 old bytes and 6 new ones the file may already be 6 long, so it is cut back to 4.
      if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(entry.oldBytes.size())) != 0) {
        err = errno;
      }
    }
  }
  // Flushed even when nothing was rewritten: the bytes just read may not be on disk yet, and the
  // entry is about to go.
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
  if (state != nullptr && state[0] == '/') {
    return std::string(state) + "/quelvar";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/quelvar";
  }
  // RecoverJournal takes this as having no journal, while the JournalEntry constructor lets it
  // reach the caller.
  RaiseInOutError(ENOENT);
}

JournalEntry::JournalEntry(const JournalTarget& target, std::string_view oldBytes,
                           std::string_view newBytes) {
  const std::string folder = JournalFolder();
  if (const int err = fileio::MakeFolders(folder); err != 0) {
    RaiseInOutError(err);
  }
  const std::string text = journal::EncodeEntry(target, oldBytes, newBytes);
  for (;;) {
    std::string name =
        folder + "/" + std::string(kEntryPrefix) + "XXXXXX" + std::string(kEntrySuffix);
    // Fills in the X's inside name itself, so each pass of the loop has to build the name anew.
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
      // Flushing the file does not make its name durable; the folder needs a flush of its own.
      err = fileio::SyncFolder(folder);
    }
    if (err != 0) {
      ::unlink(name.c_str());
      RaiseInOutError(err);
    }
    // The descriptor moves into the object because closing it would release the lock that keeps
    // recovery away.
    fd_ = guard.Release();
    path_ = std::move(name);
    return;
  }
}

// Closes without unlinking: an entry that was not committed stays on disk, unlocked, for
// RecoverJournal to find.
JournalEntry::~JournalEntry() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Unlinks before closing, so that no recovery can lock the entry while it still has a name. A
// second call does nothing.
void JournalEntry::Commit() {
  if (fd_ < 0) {
    return;
  }
  ::unlink(path_.c_str());
  ::close(fd_);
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
  // The names are gathered first, since resolving entries adds and removes files in this same
  // folder.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir.get())) {
    if (IsJournalEntryName(e->d_name)) {
      names.emplace_back(e->d_name);
    }
  }
  for (const auto& name : names) {
    // Stays open, and so locked, until Resolve returns, which keeps two recoveries from working on
    // one entry.
    const Fd fd(
        ::openat(::dirfd(dir.get()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      continue;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;  // a running instance is writing that file
    }
    if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
      continue;  // resolved meanwhile
    }
    std::string text;
    if (fileio::ReadAll(fd.get(), text) != 0) {
      continue;
    }
    journal::DecodedEntry entry;
    if (!journal::DecodeEntry(text, entry)) {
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
