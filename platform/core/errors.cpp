/*
 * Turns errno values into Windows error codes and those codes into messages. RaiseInOutError joins
 * the steps: it maps the errno value, and the EInOutError constructor then builds the message from
 * the mapped code. ENOSPC, for example, becomes kDiskFull (112) and reads "I/O error 112". There
 * is no shared state.
 */
#include "core/errors.h"

#include <cerrno>

namespace qv {

// Expects a Windows or run-time library code; an errno value has to go through
// WindowsErrorFromErrno first.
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
#ifdef EDQUOT
    // Guarded, like ENOMEDIUM below, because not every system defines it.
    case EDQUOT:
#endif
    case EFBIG:
      return winerr::kDiskFull;
    case EBADF:
      return winerr::kInvalidHandle;
    case ENOMEM:
      return winerr::kNotEnoughMemory;
    case ENODEV:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return winerr::kNotReady;
    case EXDEV:
      return winerr::kNotSameDevice;
    // On Linux EWOULDBLOCK has this same value, so a separate label for it would not compile.
    case EAGAIN:
      return winerr::kLockViolation;
    case EEXIST:
      return winerr::kFileExists;
    case EINVAL:
      return winerr::kInvalidParameter;
    case ENOTEMPTY:
      return winerr::kDirNotEmpty;
    case ENOEXEC:
      return winerr::kBadExeFormat;
    case EOVERFLOW:
      return winerr::kFileTooLarge;
    case ENOTSUP:
    case ENOSYS:
      return winerr::kNotSupported;
    case ELOOP:
      return winerr::kCantResolveFilename;
    case EIO:
      return winerr::kIoDevice;
    default:
      // Every other value, 0 included, ends here, so the result is always an error code.
      return winerr::kGenFailure;
  }
}

void RaiseInOutError(int err) {
  throw EInOutError(WindowsErrorFromErrno(err));
}

}  // namespace qv
