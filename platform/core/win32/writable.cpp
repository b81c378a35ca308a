#include "core/writable.h"
#include "core/errors.h"
#include "core/win32/win32.h"

namespace qv {

void RequireWritableFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    win32::RaiseError();
  }
  if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    win32::RaiseError(ERROR_ACCESS_DENIED);
  }
}

// The read-only attribute decides, for every user; the permission bits the C
// library shows are made from it.
void RequireWritable(const std::string& path, unsigned) {
  RequireWritableFile(path);
}

}  // namespace qv
