#include "errors.h"

#include <cerrno>

namespace qv {

EInOutError::EInOutError(int errorCode)
    : Exception(InOutMessage(errorCode)), errorCode_(errorCode) {}

std::string InOutMessage(int errorCode) {
  switch (errorCode) {
    case winerr::kFileNotFound:
      return "File not found";
    case winerr::kPathNotFound:
      return "Invalid filename";
    case winerr::kTooManyOpenFiles:
      return "Too many open files";
    case winerr::kAccessDenied:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}

int WindowsErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return winerr::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return winerr::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return winerr::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // opening a directory as a file is refused as access on Windows
      return winerr::kAccessDenied;
    case ETXTBSY:
    case EBUSY:
      return winerr::kSharingViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return winerr::kDiskFull;
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return 21;  // ERROR_NOT_READY
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    case EAGAIN:
      return 33;  // ERROR_LOCK_VIOLATION
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENOTEMPTY:
      return 145;  // ERROR_DIR_NOT_EMPTY
    case ENOEXEC:
      return 193;  // ERROR_BAD_EXE_FORMAT
    case EOVERFLOW:
      return 223;  // ERROR_FILE_TOO_LARGE
    case ENOTSUP:
    case ENOSYS:
      return 50;  // ERROR_NOT_SUPPORTED
    case ELOOP:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

void RaiseInOutError(int err) {
  throw EInOutError(WindowsErrorFromErrno(err));
}

}  // namespace qv
