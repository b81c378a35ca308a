/*
 * Looks at the file's metadata first, then asks for write access, raising on the first refusal.
 */
#include "writable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "errors.h"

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
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    RaiseInOutError(errno);
  }
  // Root passes faccessat whatever the permission bits, so mode 0444 is refused here.
  if (::geteuid() == 0 && (st.st_mode & 0222) == 0) {
    RaiseInOutError(EACCES);
  }
}

}  // namespace qv
