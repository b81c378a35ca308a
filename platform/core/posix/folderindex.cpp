// The folder index on POSIX: a folder's names read once, then followed
// through inotify.
#include "core/folderindex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/replacetemp.h"

namespace qv {

namespace {

using Kind = FoldedNames::Kind;

// File systems whose folders can change without this machine being told:
// inotify sees only what is done here.
bool IsRemoteFileSystem(int dirFd) {
  struct statfs fs {};
  if (::fstatfs(dirFd, &fs) != 0) {
    return true;
  }
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

// Reads the names of the open folder `dirFd` into `names` and closes it.
void ReadNames(int dirFd, FoldedNames& names) {
  DIR* d = ::fdopendir(dirFd);
  if (d == nullptr) {
    ::close(dirFd);
    return;
  }
  // Read twice, so that the names take no more room than they need: a
  // folder of tens of thousands of names is kept for as long as it is
  // looked at.
  std::size_t count = 0;
  std::size_t letters = 0;
  while (const dirent* e = ::readdir(d)) {
    ++count;
    letters += std::strlen(e->d_name);
  }
  ::rewinddir(d);
  names.Reserve(count, letters);
  // Our own temporary files come and go with every map written: no image
  // is ever named so, and the index keeps none.
  while (const dirent* e = ::readdir(d)) {
    if (!IsReplaceTempName(e->d_name)) {
      names.Append(e->d_name, e->d_type == DT_REG   ? Kind::Regular
                              : e->d_type == DT_DIR ? Kind::Folder
                                                    : Kind::Unknown);
    }
  }
  ::closedir(d);
  names.Index();
}

}  // namespace

std::vector<FoldedNames::Entry> FolderIndex::Lookup(const std::string& name) const {
  return names_.Lookup(name);
}

void FolderIndex::CloseWatch() {
  if (watch_.fd >= 0) {
    ::close(watch_.fd);
    watch_.fd = -1;
  }
}

// The watch, the folder's identity and its names all come from one open
// descriptor, so that they are of the same folder.
void FolderIndex::Watch() {
  CloseWatch();
  names_.Clear();
  const int dirFd = ::open(Folder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    watch_.dev = 0;
    watch_.ino = 0;
    return;
  }
  struct stat st {};
  if (::fstat(dirFd, &st) == 0) {
    watch_.dev = st.st_dev;
    watch_.ino = st.st_ino;
  }
  if (!IsRemoteFileSystem(dirFd)) {
    watch_.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
    if (watch_.fd >= 0 && ::inotify_add_watch(watch_.fd, self.c_str(),
                                              IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      CloseWatch();
    }
  }
  ReadNames(dirFd, names_);
}

bool FolderIndex::SameFolder() const {
  struct stat st {};
  return ::stat(Folder(), &st) == 0 && st.st_dev == watch_.dev && st.st_ino == watch_.ino;
}

void FolderIndex::Refresh() {
  if (watch_.fd < 0 || !SameFolder()) {
    Watch();
    return;
  }
  alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool again = false;
  for (;;) {
    const ssize_t n = ::read(watch_.fd, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      break;  // EAGAIN: nothing more is pending
    }
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
        again = true;  // another folder may stand under the name now
      } else if (ev->len > 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
        // A new name may be a link as well as a file: it gets looked at.
        Add(ev->name, (ev->mask & IN_ISDIR) != 0 ? Kind::Folder : Kind::Unknown);
      } else if (ev->len > 0 && (ev->mask & (IN_DELETE | IN_MOVED_FROM))) {
        Remove(ev->name);
      }
    }
    // A read that left room for another event took every event pending:
    // no further read only to be told that none is left.
    if (static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf) {
      break;
    }
  }
  if (again) {
    Watch();
  }
}

}  // namespace qv
