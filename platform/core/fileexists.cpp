#include "fileexists.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "paths.h"

namespace qv {

namespace {

bool IsFileAt(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// File systems whose folders can change without this machine being told:
// inotify sees only what is done here.
bool IsRemoteFileSystem(const char* dir) {
  struct statfs fs {};
  if (::statfs(dir, &fs) != 0) {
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

// The names of one folder, by their case-folded form. Kept up to date through
// inotify; where inotify cannot be had, the folder is read again whenever its
// modification time has changed.
class FolderIndex {
 public:
  explicit FolderIndex(std::string dir) : dir_(std::move(dir)) {
    Watch();
    Rescan();
  }
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;
  ~FolderIndex() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  const std::string& dir() const { return dir_; }

  // True when every change to the folder reaches the index, so that a name
  // the index lacks is known not to exist.
  bool Complete() const { return fd_ >= 0; }

  // The names in the folder that match `name` ignoring case.
  const std::vector<std::string>* Find(const std::string& name) {
    Refresh();
    const auto it = names_.find(FoldCase(name));
    return it == names_.end() || it->second.empty() ? nullptr : &it->second;
  }

 private:
  const char* Folder() const { return dir_.empty() ? "." : dir_.c_str(); }

  // Starts (again) to follow the folder now at dir_.
  void Watch() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (IsRemoteFileSystem(Folder())) {
      return;
    }
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && ::inotify_add_watch(fd_, Folder(),
                                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  void Add(const std::string& name) {
    auto& same = names_[FoldCase(name)];
    for (const auto& n : same) {
      if (n == name) {
        return;
      }
    }
    same.push_back(name);
  }

  void Remove(const std::string& name) {
    const auto it = names_.find(FoldCase(name));
    if (it == names_.end()) {
      return;
    }
    auto& same = it->second;
    for (auto n = same.begin(); n != same.end(); ++n) {
      if (*n == name) {
        same.erase(n);
        break;
      }
    }
    if (same.empty()) {
      names_.erase(it);
    }
  }

  bool ReadModificationTime(struct timespec& mtime, ino_t& ino) const {
    struct stat st {};
    if (::stat(Folder(), &st) != 0) {
      return false;
    }
    mtime = st.st_mtim;
    ino = st.st_ino;
    return true;
  }

  void Rescan() {
    names_.clear();
    if (fd_ < 0) {
      ReadModificationTime(mtime_, ino_);
    }
    DIR* d = ::opendir(Folder());
    if (d == nullptr) {
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      Add(e->d_name);
    }
    ::closedir(d);
  }

  void Refresh() {
    if (fd_ < 0) {
      struct timespec mtime {};
      ino_t ino = 0;
      if (!ReadModificationTime(mtime, ino) || mtime.tv_sec != mtime_.tv_sec ||
          mtime.tv_nsec != mtime_.tv_nsec || ino != ino_) {
        Rescan();
      }
      return;
    }
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool rescan = false;
    bool moved = false;
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) {
          continue;
        }
        break;  // EAGAIN: nothing more is pending
      }
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          moved = true;  // another folder may stand under the name now
        } else if (ev->mask & IN_Q_OVERFLOW) {
          rescan = true;
        } else if (ev->len > 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          Add(ev->name);
        } else if (ev->len > 0 && (ev->mask & (IN_DELETE | IN_MOVED_FROM))) {
          Remove(ev->name);
        }
      }
    }
    if (moved) {
      Watch();
    }
    if (rescan || moved) {
      Rescan();
    }
  }

  std::string dir_;
  int fd_ = -1;
  struct timespec mtime_ {};
  ino_t ino_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> names_;
};

// The few folders looked at last, the most recent first.
class FolderIndexes {
 public:
  FolderIndex& For(const std::string& dir) {
    for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
      if ((*it)->dir() == dir) {
        indexes_.splice(indexes_.begin(), indexes_, it);
        return *indexes_.front();
      }
    }
    if (indexes_.size() >= kKept) {
      indexes_.pop_back();
    }
    indexes_.push_front(std::make_unique<FolderIndex>(dir));
    return *indexes_.front();
  }
  void Clear() { indexes_.clear(); }

 private:
  static constexpr std::size_t kKept = 4;
  std::list<std::unique_ptr<FolderIndex>> indexes_;
};

std::mutex gMutex;
FolderIndexes gIndexes;

}  // namespace

bool FileExists(const std::string& path) {
  const std::string_view name = FileNamePart(path);
  if (name.empty()) {
    return IsFileAt(path);
  }
  const std::string dir(DirectoryPart(path));
  const std::lock_guard lock(gMutex);
  FolderIndex& index = gIndexes.For(dir);
  // Where the index cannot be sure of a name's absence, the name as it is
  // spelled is asked for first.
  if (!index.Complete() && IsFileAt(path)) {
    return true;
  }
  const std::vector<std::string>* same = index.Find(std::string(name));
  if (same == nullptr) {
    return false;
  }
  for (const auto& other : *same) {
    if (IsFileAt(dir + other)) {
      return true;
    }
  }
  return false;
}

void ForgetFolderIndexes() {
  const std::lock_guard lock(gMutex);
  gIndexes.Clear();
}

}  // namespace qv
