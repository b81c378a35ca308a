#include "core/fileexists.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/replacetemp.h"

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

// Every look at a folder's changes takes a number when it starts, so that a
// lookup knows whether one began after it arrived: lookups from many threads
// at once share one look instead of taking turns for one each.
std::atomic<std::uint64_t> gRefreshes{0};

std::uint64_t RefreshCount() {
  return gRefreshes.load();
}
std::uint64_t StartRefresh() {
  return ++gRefreshes;
}

// What a name of a folder is known to be: a regular file or a folder, as the
// folder's listing tells, or unknown (a link, or a name made since).
enum class Kind : std::uint8_t { Unknown, Regular, Folder, Removed };

// A name found, and whether the folder's own listing showed it as a regular
// file (so that it needs no further look to be taken for one).
struct Entry {
  std::string name;
  bool regular = false;
};

// The names of a folder, each kept once in one block of text and found by
// the hash of its case-folded form through an open-addressing table: some 25
// bytes a name beyond its letters, for folders of tens of thousands of maps.
class FoldedNames {
 public:
  void Clear() { *this = FoldedNames(); }

  // A whole folder's names at once, each once: Reserve room for them (their
  // number and their letters), Append them all, then Index.
  void Reserve(std::size_t names, std::size_t letters) {
    text_.reserve(letters + names);
    start_.reserve(names);
    hash_.reserve(names);
    kind_.reserve(names);
  }
  void Append(std::string_view name, Kind kind) { Push(name, HashOf(FoldNameCase(name)), kind); }
  void Index() {
    text_.shrink_to_fit();
    start_.shrink_to_fit();
    hash_.shrink_to_fit();
    kind_.shrink_to_fit();
    table_.assign(TableSize(start_.size()), kEmpty);
    used_ = 0;
    live_ = 0;
    for (std::uint32_t slot = 0; slot < start_.size(); ++slot) {
      Place(slot);
    }
  }

  // Adds `name`, or tells what it is now when it is there already.
  void Add(std::string_view name, Kind kind) {
    const std::uint32_t hash = HashOf(FoldNameCase(name));
    std::size_t free = kNone;
    std::size_t pos = Home(hash);
    for (; !table_.empty() && table_[pos] != kEmpty; pos = Next(pos)) {
      if (table_[pos] == kGone) {
        free = free == kNone ? pos : free;
        continue;
      }
      const std::uint32_t slot = table_[pos] - 1;
      if (hash_[slot] == hash && NameAt(slot) == name) {
        kind_[slot] = kind;
        return;
      }
    }
    if (2 * (used_ + 1) > table_.size()) {
      Rebuild(live_ + 1);
      Insert(name, hash, kind);
      return;
    }
    if (free == kNone) {
      ++used_;
      free = pos;
    }
    table_[free] = Push(name, hash, kind) + 1;
    ++live_;
  }

  void Remove(std::string_view name) {
    if (table_.empty()) {
      return;
    }
    const std::uint32_t hash = HashOf(FoldNameCase(name));
    for (std::size_t pos = Home(hash); table_[pos] != kEmpty; pos = Next(pos)) {
      if (table_[pos] == kGone) {
        continue;
      }
      const std::uint32_t slot = table_[pos] - 1;
      if (hash_[slot] == hash && NameAt(slot) == name) {
        table_[pos] = kGone;
        kind_[slot] = Kind::Removed;
        garbage_ += name.size() + 1;
        --live_;
        // The text of removed names is given back once it is most of it.
        if (garbage_ > 64 * 1024 && 2 * garbage_ > text_.size()) {
          Rebuild(live_);
        }
        return;
      }
    }
  }

  // The names that match `name` ignoring case, folders left out.
  std::vector<Entry> Lookup(std::string_view name) const {
    std::vector<Entry> same;
    if (table_.empty()) {
      return same;
    }
    const std::string folded = FoldNameCase(name);
    const std::uint32_t hash = HashOf(folded);
    for (std::size_t pos = Home(hash); table_[pos] != kEmpty; pos = Next(pos)) {
      if (table_[pos] == kGone) {
        continue;
      }
      const std::uint32_t slot = table_[pos] - 1;
      if (hash_[slot] == hash && kind_[slot] != Kind::Folder &&
          FoldNameCase(NameAt(slot)) == folded) {
        same.push_back({std::string(NameAt(slot)), kind_[slot] == Kind::Regular});
      }
    }
    return same;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kGone = 0xFFFFFFFF;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  static std::uint32_t HashOf(const std::string& folded) {
    return static_cast<std::uint32_t>(std::hash<std::string>{}(folded));
  }
  std::size_t Home(std::uint32_t hash) const { return hash & (table_.size() - 1); }
  std::size_t Next(std::size_t pos) const { return (pos + 1) & (table_.size() - 1); }
  std::string_view NameAt(std::uint32_t slot) const {
    const std::uint32_t begin = start_[slot];
    const std::uint32_t end = slot + 1 < start_.size()
                                  ? start_[slot + 1] - 1
                                  : static_cast<std::uint32_t>(text_.size() - 1);
    return std::string_view(text_).substr(begin, end - begin);
  }

  std::uint32_t Push(std::string_view name, std::uint32_t hash, Kind kind) {
    const auto slot = static_cast<std::uint32_t>(start_.size());
    start_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(name);
    text_.push_back('\0');
    hash_.push_back(hash);
    kind_.push_back(kind);
    return slot;
  }

  // Into a table known to hold no such name and to have room.
  void Insert(std::string_view name, std::uint32_t hash, Kind kind) {
    Place(Push(name, hash, kind));
  }
  void Place(std::uint32_t slot) {
    std::size_t pos = Home(hash_[slot]);
    while (table_[pos] != kEmpty) {
      pos = Next(pos);
    }
    table_[pos] = slot + 1;
    ++used_;
    ++live_;
  }

  // A table with room for `room` names, at most half full.
  static std::size_t TableSize(std::size_t room) {
    std::size_t size = 16;
    while (size < 2 * room + 2) {
      size *= 2;
    }
    return size;
  }

  // Keeps only the names that are still there, in a table with room for
  // `room` of them at most half full.
  void Rebuild(std::size_t room) {
    FoldedNames fresh;
    fresh.table_.assign(TableSize(room), kEmpty);
    fresh.text_.reserve(text_.size() - garbage_);
    fresh.start_.reserve(live_);
    fresh.hash_.reserve(live_);
    fresh.kind_.reserve(live_);
    for (std::uint32_t slot = 0; slot < start_.size(); ++slot) {
      if (kind_[slot] != Kind::Removed) {
        fresh.Insert(NameAt(slot), hash_[slot], kind_[slot]);
      }
    }
    *this = std::move(fresh);
  }

  std::string text_;                  // the names, each followed by a NUL
  std::vector<std::uint32_t> start_;  // where each slot's name begins in text_
  std::vector<std::uint32_t> hash_;   // the hash of each slot's folded name
  std::vector<Kind> kind_;            // what each slot's name is
  std::vector<std::uint32_t> table_;  // slot + 1, kEmpty or kGone
  std::size_t used_ = 0;              // places of the table not kEmpty
  std::size_t live_ = 0;              // names that are there
  std::size_t garbage_ = 0;           // bytes of text_ of removed names
};

// The names of one folder, by their case-folded form. Kept up to date through
// inotify, and read again whenever the folder's path leads to another folder
// than the one followed (a parent renamed and the path made anew, a link
// re-pointed). Where inotify cannot be had (remote file systems, whose
// folders change without this machine being told, or no inotify left), the
// folder is read afresh for every lookup.
class FolderIndex {
 public:
  explicit FolderIndex(std::string dir) : dir_(std::move(dir)), lastRefresh_(StartRefresh()) {
    Watch();
  }
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;
  ~FolderIndex() { CloseWatch(); }

  const std::string& dir() const { return dir_; }

  // The names in the folder that match `name` ignoring case, folders left
  // out, as the folder is at least since `arrival` (a number that
  // RefreshCount gave): its changes are taken in first, unless another
  // lookup took them in after that.
  std::vector<Entry> Find(const std::string& name, std::uint64_t arrival) {
    if (lastRefresh_ <= arrival) {
      lastRefresh_ = StartRefresh();
      Refresh();
    }
    return Lookup(name);
  }

  // The same, without taking in the folder's changes first.
  std::vector<Entry> Lookup(const std::string& name) const { return names_.Lookup(name); }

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
    names_.Clear();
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
    names_.Reserve(count, letters);
    // Our own temporary files come and go with every map written: no image
    // is ever named so, and the index keeps none.
    while (const dirent* e = ::readdir(d)) {
      if (!IsReplaceTempName(e->d_name)) {
        names_.Append(e->d_name, e->d_type == DT_REG   ? Kind::Regular
                                 : e->d_type == DT_DIR ? Kind::Folder
                                                       : Kind::Unknown);
      }
    }
    ::closedir(d);
    names_.Index();
  }

  void Add(std::string_view name, Kind kind) {
    if (!IsReplaceTempName(name)) {
      names_.Add(name, kind);
    }
  }
  void Remove(std::string_view name) {
    if (!IsReplaceTempName(name)) {
      names_.Remove(name);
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

  std::string dir_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  FoldedNames names_;
  std::uint64_t lastRefresh_;  // the number of the last refresh's start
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

// The names of `entries` (names in the folder `dir`) that are no folders,
// links followed, sorted by their bytes. Only the names the listing did not
// show as regular files are looked at.
std::vector<std::string> FilesOf(const std::string& dir, std::vector<Entry> entries) {
  std::vector<std::string> files;
  for (Entry& e : entries) {
    if (e.regular || IsNonDirectory(dir + e.name)) {
      files.push_back(std::move(e.name));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<std::string> FilesNamedLike(const std::string& path) {
  const std::string_view name = FileNamePart(path);
  if (name.empty()) {
    return {};
  }
  const std::string dir(DirectoryPart(path));
  std::vector<Entry> entries;
  const std::uint64_t arrival = RefreshCount();
  {
    const std::lock_guard lock(gMutex);
    entries = gIndexes.For(dir).Find(std::string(name), arrival);
  }
  return FilesOf(dir, std::move(entries));
}

FirstMatch FirstFileNamedLike(const std::string& dir, const std::vector<std::string>& names) {
  // Each name's candidates, taken under one lock after one refresh; then the
  // candidates that are folders are dropped, name by name, until one is left.
  std::vector<std::vector<Entry>> found(names.size());
  const std::uint64_t arrival = RefreshCount();
  {
    const std::lock_guard lock(gMutex);
    FolderIndex& index = gIndexes.For(dir);
    bool refreshed = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i].empty()) {
        continue;
      }
      found[i] = refreshed ? index.Lookup(names[i]) : index.Find(names[i], arrival);
      refreshed = true;
      // A name the listing showed as a file wins: no later name can.
      if (std::any_of(found[i].begin(), found[i].end(), [](const Entry& e) { return e.regular; })) {
        break;
      }
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (std::vector<std::string> files = FilesOf(dir, std::move(found[i])); !files.empty()) {
      return {i, std::move(files)};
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
