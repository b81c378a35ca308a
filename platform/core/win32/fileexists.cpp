/*
 * Tells whether a path names something other than a folder; a failed attribute query gives false.
 */
#include "core/fileexists.h"
#include "core/win32/win32.h"

namespace qv {

bool IsNonDirectory(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return ::GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &data) &&
         (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace qv
