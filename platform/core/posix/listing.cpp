/*
 * Lists folders and mounted drives and does the path arithmetic they need. Both folder listings go
 * through ReadEntries, which drops hidden names, applies the caller's filter and sorts; KindOf
 * supplies the file or folder test. Drives come from the mountinfo text, where each line is split,
 * unescaped and filtered by file system type and location, and DriveOf then matches a path against
 * the result. Listing files also changes the process's current directory, which relative paths
 * elsewhere depend on.
 */
#include "core/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/errors.h"
#include "core/paths.h"
#include "core/replacefile.h"

namespace qv {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class Kind { Other, File, Folder };

// What the entry `e` of the open folder `d` is, following symbolic links.
Kind KindOf(DIR* d, const dirent& e) {
  switch (e.d_type) {
    case DT_REG:
      return Kind::File;
    case DT_DIR:
      return Kind::Folder;
    case DT_LNK:
    // Some file systems do not report a type, so an unknown one is looked up just like a link.
    case DT_UNKNOWN: {
      struct stat st {};
      if (::fstatat(::dirfd(d), e.d_name, &st, 0) != 0) {
        return Kind::Other;  // a broken link, or one that may not be followed
      }
      return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    }
    default:
      return Kind::Other;
  }
}

// Reads every visible entry of `d` for which `keep` holds.
template <typename Keep>
std::vector<std::string> ReadEntries(DIR* d, Keep keep) {
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // only a cleared errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) {
        RaiseInOutError(errno);
      }
      break;
    }
    if (e->d_name[0] == '.') {
      continue;  // hidden, and "." and ".."
    }
    if (keep(*e)) {
      names.emplace_back(e->d_name);
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ListsBefore(a, b); });
  names.shrink_to_fit();  // a folder of many maps is held for a whole batch
  return names;
}

DirHandle OpenFolder(const char* path) {
  DirHandle d(::opendir(path));
  if (!d) {
    RaiseInOutError(errno);
  }
  return d;
}

// Decodes the octal escapes (\040 for a space and so on) of a mountinfo field.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit stops at 3 because \377 is 255, the largest byte. For \040 the sum is 0 * 64
    // + 4 * 8 + 0 = 32, a space. A backslash without three such digits is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Splits at runs of spaces, so no field is empty. The fields are views into the line's text, which
// must outlive them.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') {
      ++i;
    }
    if (i > start) {
      fields.push_back(line.substr(start, i - start));
    }
  }
  return fields;
}

// True when `path` is `folder` or lies inside it.
bool IsWithin(std::string_view path, std::string_view folder) {
  if (folder == "/") {
    return !path.empty() && path.front() == '/';
  }
  // The character after the prefix must be a slash: "/media/usb" is within "/media", but
  // "/mediaserver" is not.
  return path.substr(0, folder.size()) == folder &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsPseudoFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 34> kPseudo = {
      "proc",          "sysfs",
      "devtmpfs",      "devpts",
      "tmpfs",         "ramfs",
      "cgroup",        "cgroup2",
      "securityfs",    "pstore",
      "debugfs",       "tracefs",
      "configfs",      "fusectl",
      "mqueue",        "hugetlbfs",
      "bpf",           "autofs",
      "binfmt_misc",   "efivarfs",
      "nsfs",          "rpc_pipefs",
      "nfsd",          "selinuxfs",
      "squashfs",      "overlay",
      "devfs",         "sockfs",
      "pipefs",        "fuse.gvfsd-fuse",
      "fuse.portal",   "fuse.lxcfs",
      "fuse.snapfuse", "fuse.xdg-document-portal",
  };
  return std::find(kPseudo.begin(), kPseudo.end(), type) != kPseudo.end();
}

bool IsSystemFolder(std::string_view mountPoint) {
  static constexpr std::array<std::string_view, 16> kSystem = {
      "/proc", "/sys",  "/dev", "/run", "/boot", "/efi",  "/usr", "/var",
      "/etc",  "/snap", "/tmp", "/opt", "/bin",  "/sbin", "/lib", "/lib64",
  };
  // Has to come before the loop, where "/run" would rule out the removable drives mounted below
  // it.
  if (IsWithin(mountPoint, "/run/media")) {
    return false;
  }
  for (const auto folder : kSystem) {
    if (IsWithin(mountPoint, folder)) {
      return true;
    }
  }
  return false;
}

bool HasHiddenComponent(std::string_view path) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '/' && path[i + 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

// Leaves the process in `dir`, also when a later step throws, so the bare names returned can be
// opened as they are.
std::vector<std::string> ListFiles(const std::string& dir, std::string_view mask) {
  if (::chdir(dir.c_str()) != 0) {
    RaiseInOutError(errno);
  }
  // What killed runs left behind goes first (a map put back is listed too);
  // what a running one writes stays.
  RemoveStaleReplaceTemps(".", dir);
  // Opened as "." because a relative `dir` would no longer resolve after the chdir.
  const DirHandle d = OpenFolder(".");
  return ReadEntries(d.get(), [&](const dirent& e) {
    // The mask goes first, which spares names that do not match the possible stat in KindOf.
    return MatchesMask(e.d_name, mask) && KindOf(d.get(), e) == Kind::File;
  });
}

std::vector<std::string> ListSubdirectories(const std::string& dir) {
  const DirHandle d = OpenFolder(dir.c_str());
  return ReadEntries(d.get(), [&](const dirent& e) { return KindOf(d.get(), e) == Kind::Folder; });
}

std::string CurrentDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    // ERANGE means only that the buffer is too small: it doubles from 256 to 512 and so on until
    // the path fits.
    if (errno != ERANGE) {
      RaiseInOutError(errno);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Works on the text alone, without resolving symbolic links or checking that the folder exists.
// "/a/./b/../c/" becomes "/a/c", and a ".." at the root is dropped.
std::string NormalDirectory(std::string_view path) {
  std::string full;
  if (path.empty() || path.front() != '/') {
    full = CurrentDirectory();
    full += '/';
  }
  full += path;

  std::vector<std::string_view> parts;
  // The parts are views into `full`, which therefore must not change until they have been joined.
  std::string_view rest = full;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (parts.empty()) {
    return "/";
  }
  std::string out;
  for (const auto part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') {
    out += '/';
  }
  out += name;
  return out;
}

std::vector<Drive> ParseMountInfo(std::string_view mountinfo) {
  // The root is always the first drive, whatever the text holds; mount lines for "/" are skipped
  // below and the sort leaves this element in place.
  std::vector<Drive> drives{{"/", false}};
  while (!mountinfo.empty()) {
    const std::size_t eol = mountinfo.find('\n');
    const std::string_view line = mountinfo.substr(0, eol);
    mountinfo.remove_prefix(eol == std::string_view::npos ? mountinfo.size() : eol + 1);

    // id parent major:minor root mount-point options [optional...] - type source ...
    const auto fields = Fields(line);
    // The number of optional fields varies, so the type is found as the field after the lone dash
    // and not by a fixed index.
    const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) {
      continue;
    }
    const std::string mountPoint = Unescape(fields[4]);
    const std::string_view type = *(dash + 1);
    if (mountPoint.empty() || mountPoint.front() != '/' || mountPoint == "/" ||
        IsPseudoFileSystem(type) || IsSystemFolder(mountPoint) || HasHiddenComponent(mountPoint)) {
      continue;
    }
    const bool removable = IsWithin(mountPoint, "/media") || IsWithin(mountPoint, "/run/media");
    const std::string root = NormalDirectory(mountPoint);
    // A mount point can appear on several lines when mounts are stacked; the first one that passes
    // the filters stands for all.
    const auto same =
        std::find_if(drives.begin(), drives.end(), [&](const Drive& d) { return d.root == root; });
    if (same == drives.end()) {
      drives.push_back({root, removable});
    }
  }
  std::sort(drives.begin() + 1, drives.end(),
            [](const Drive& a, const Drive& b) { return a.root < b.root; });
  return drives;
}

std::vector<Drive> ListDrives() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) {
    return {{"/", false}};
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return ParseMountInfo(text);
}

// The longest root wins: with "/" and "/media/usb", the path "/media/usb/maps" belongs to the
// second. The result points into `drives` and is null when no root holds the path, as for a
// relative one.
const Drive* DriveOf(std::string_view path, const std::vector<Drive>& drives) {
  const Drive* best = nullptr;
  for (const auto& d : drives) {
    if (IsWithin(path, d.root) && (best == nullptr || d.root.size() > best->root.size())) {
      best = &d;
    }
  }
  return best;
}

}  // namespace qv
