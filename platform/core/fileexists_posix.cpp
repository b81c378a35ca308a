#include "core/fileexists.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/paths.h"

namespace qv {

bool IsNonDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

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

// The names of one folder, by their case-folded form. Kept up to date through
// inotify, and read again whenever the folder's path leads to another folder
// than the one followed (a parent renamed and the path made anew, a link
// re-pointed). Where inotify cannot be had (remote file systems, whose
// folders change without this machine being told, or no inotify left), the
// folder is read afresh for every lookup.
class FolderIndex {
 public:
  explicit FolderIndex(std::string dir) : dir_(std::move(dir)) { Watch(); }
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;
  ~FolderIndex() { CloseWatch(); }

  const std::string& dir() const { return dir_; }

  // The names in the folder that match `name` ignoring case.
  std::vector<std::string> Find(const std::string& name) {
    Refresh();
    return Lookup(name);
  }

  // The same, without taking in the folder's changes first.
  std::vector<std::string> Lookup(const std::string& name) const {
    std::vector<std::string> same;
    const std::string folded = FoldNameCase(name);
    const auto [first, last] = byFolded_.equal_range(std::hash<std::string>{}(folded));
    for (auto it = first; it != last; ++it) {
      const std::string& other = names_[it->second];
      if (FoldNameCase(other) == folded) {
        same.push_back(other);
      }
    }
    return same;
  }

 private:
  const char* Folder() const { return dir_.empty() ? "." : dir_.c_str(); }

  void CloseWatch() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Starts (again) to follow the folder now at dir_, and reads it. The watch,
  // the folder's identity and its names all come from one open descriptor,
  // so that they are of the same folder.
  void Watch() {
    CloseWatch();
    names_.clear();
    byFolded_.clear();
    free_.clear();
    const int dirFd = ::open(Folder(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      dev_ = 0;
      ino_ = 0;
      return;
    }
    struct stat st {};
    if (::fstat(dirFd, &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
    }
    if (!IsRemoteFileSystem(dirFd)) {
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      const std::string self = "/proc/self/fd/" + std::to_string(dirFd);
      if (fd_ >= 0 && ::inotify_add_watch(fd_, self.c_str(),
                                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        CloseWatch();
      }
    }
    ReadNames(dirFd);
  }

  // Reads the names of the open folder `dirFd` and closes it.
  void ReadNames(int dirFd) {
    DIR* d = ::fdopendir(dirFd);
    if (d == nullptr) {
      ::close(dirFd);
      return;
    }
    while (const dirent* e = ::readdir(d)) {
      Add(e->d_name);
    }
    ::closedir(d);
  }

  // The names are kept once each, and found by the hash of their
  // case-folded form: a few bytes per name beyond the name itself, for
  // folders of tens of thousands of maps.
  void Add(const std::string& name) {
    const std::size_t hash = std::hash<std::string>{}(FoldNameCase(name));
    const auto [first, last] = byFolded_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (names_[it->second] == name) {
        return;
      }
    }
    std::uint32_t slot = 0;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      names_[slot] = name;
    } else {
      slot = static_cast<std::uint32_t>(names_.size());
      names_.push_back(name);
    }
    byFolded_.emplace(hash, slot);
  }

  void Remove(const std::string& name) {
    const std::size_t hash = std::hash<std::string>{}(FoldNameCase(name));
    const auto [first, last] = byFolded_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (names_[it->second] == name) {
        std::string().swap(names_[it->second]);
        free_.push_back(it->second);
        byFolded_.erase(it);
        return;
      }
    }
  }

  // True when the folder's path still leads to the folder that is followed.
  bool SameFolder() const {
    struct stat st {};
    return ::stat(Folder(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
  }

  void Refresh() {
    if (fd_ < 0 || !SameFolder()) {
      Watch();
      return;
    }
    alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool again = false;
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
        if (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
          again = true;  // another folder may stand under the name now
        } else if (ev->len > 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
          Add(ev->name);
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

  std::string dir_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::vector<std::string> names_;   // emptied where a name was removed
  std::vector<std::uint32_t> free_;  // the emptied places
  std::unordered_multimap<std::size_t, std::uint32_t> byFolded_;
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

std::vector<std::string> FilesNamedLike(const std::string& path) {
  const std::string_view name = FileNamePart(path);
  if (name.empty()) {
    return {};
  }
  const std::string dir(DirectoryPart(path));
  std::vector<std::string> found;
  {
    const std::lock_guard lock(gMutex);
    found = gIndexes.For(dir).Find(std::string(name));
  }
  found.erase(
      std::remove_if(found.begin(), found.end(),
                     [&](const std::string& other) { return !IsNonDirectory(dir + other); }),
      found.end());
  std::sort(found.begin(), found.end());
  return found;
}

FirstMatch FirstFileNamedLike(const std::string& dir, const std::vector<std::string>& names) {
  // Each name's candidates, taken under one lock after one refresh; then the
  // candidates that are folders are dropped, name by name, until one is left.
  std::vector<std::vector<std::string>> found(names.size());
  {
    const std::lock_guard lock(gMutex);
    FolderIndex& index = gIndexes.For(dir);
    bool refreshed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) {
        continue;
      }
      found[i] = refreshed ? index.Lookup(names[i]) : index.Find(names[i]);
      refreshed = true;
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string>& candidates = found[i];
    candidates.erase(
        std::remove_if(candidates.begin(), candidates.end(),
                       [&](const std::string& other) { return !IsNonDirectory(dir + other); }),
        candidates.end());
    if (!candidates.empty()) {
      std::sort(candidates.begin(), candidates.end());
      return {i, std::move(candidates)};
    }
  }
  return {names.size(), {}};
}

bool FileExists(const std::string& path) {
  if (FileNamePart(path).empty()) {
    return IsNonDirectory(path);
  }
  return !FilesNamedLike(path).empty();
}

void ForgetFolderIndexes() {
  const std::lock_guard lock(gMutex);
  gIndexes.Clear();
}

}  // namespace qv
