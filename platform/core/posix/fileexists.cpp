/*
 * Asks stat, which follows links: a dangling one gives false, a device true.
 */
#include <sys/stat.h>

#include "core/fileexists.h"

namespace qv {

bool IsNonDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace qv
