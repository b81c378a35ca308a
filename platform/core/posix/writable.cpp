#include "core/writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "core/errors.h"

namespace qv {

void RequireWritableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    RaiseInOutError(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    RaiseInOutError(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    RaiseInOutError(EACCES);
  }
  RequireWritable(path, st.st_mode);
}

// Root may write anything, so for root a file with no write bit at all counts
// as read-only, as the read-only attribute does for every user on Windows.
void RequireWritable(const std::string& path, unsigned mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseInOutError(errno);
  }
  if (::geteuid() == 0 && (mode & 0222) == 0) {
    RaiseInOutError(EACCES);
  }
}

}  // namespace qv
