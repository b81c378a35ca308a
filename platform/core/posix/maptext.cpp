// Linux: map text is the names' own bytes.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#endif

#include <string>

#include "core/fileio.h"
#include "core/maptext.h"

namespace qv {

unsigned MapTextCodePage() {
  return 0;
}

std::optional<std::string> NameAsMapText(std::string_view name) {
  return std::string(name);
}

std::string NameOfMapText(std::string_view text) {
  return std::string(text);
}

std::optional<std::string> ShortFileName(const std::string&) {
  return std::nullopt;
}

// Checks the file system's type first and then the folder's own flag, since ext4, for one, turns
// case folding on per folder. An empty `dir` means the current folder. A folder that cannot be
// opened counts as case-sensitive, and so does every folder outside Linux.
bool FolderIgnoresCaseNow([[maybe_unused]] const std::string& dir) {
#ifdef __linux__
  const fileio::Fd fd(
      ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    return false;
  }
  struct statfs fs {};
  if (::fstatfs(fd.get(), &fs) == 0) {
    constexpr long kExfatMagic = 0x2011BAB0;  // not in every kernel's headers
    if (fs.f_type == MSDOS_SUPER_MAGIC || fs.f_type == kExfatMagic) {
      return true;
    }
  }
#ifdef FS_CASEFOLD_FL
  int flags = 0;
  // File systems without these flags refuse the call, which leads to the same answer as a cleared
  // flag.
  if (::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0) {
    return true;
  }
#endif
#endif
  return false;
}

std::string SettingsTextToProgram(std::string_view text) {
  return std::string(text);
}

std::string ProgramTextToSettings(std::string_view text) {
  return std::string(text);
}

}  // namespace qv
