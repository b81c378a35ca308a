// Errors of the run-time library: a general error that carries a message and
// the input/output error that also carries the system's error code.
#pragma once

#include <exception>
#include <string>

namespace qv {

// The general error kind. Every error the program raises is one of these.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A map that is left untouched for a reason of its own (not a text file, not
// a regular file, a link that is not followed, ...): the message says which
// and why. A batch reports it and goes on with the next map; it is no failure.
class ESkipped : public Exception {
 public:
  using Exception::Exception;
};

// An input/output error. The code is a Windows system error code (winerr),
// so that the messages read the same on every platform, or one of the
// run-time library's own codes (rtlerr) for a text file that is not open as
// its use needs.
class EInOutError : public Exception {
 public:
  explicit EInOutError(int errorCode);
  int ErrorCode() const noexcept { return errorCode_; }

 private:
  int errorCode_;
};

// Windows system error codes the program names.
namespace winerr {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInvalidHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNotReady = 21;
inline constexpr int kGenFailure = 31;
inline constexpr int kSharingViolation = 32;
inline constexpr int kLockViolation = 33;
inline constexpr int kNotSupported = 50;
inline constexpr int kFileExists = 80;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kDiskFull = 112;
inline constexpr int kDirNotEmpty = 145;
inline constexpr int kBadExeFormat = 193;
inline constexpr int kFileTooLarge = 223;
inline constexpr int kIoDevice = 1117;
inline constexpr int kCantResolveFilename = 1921;
}  // namespace winerr

// The run-time library's own input/output error codes, for a text file used
// in a way its state does not allow. They lie beside the Windows codes, whose
// meanings for the same numbers never reach a text file.
namespace rtlerr {
inline constexpr int kFileNotOpen = 103;
// Also for a read of a file that is open for writing.
inline constexpr int kFileNotOpenForOutput = 105;
}  // namespace rtlerr

// The message of an input/output error: "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error <code>".
std::string InOutMessage(int errorCode);

// The Windows system error code that means what errno value `err` means.
int WindowsErrorFromErrno(int err);

// Raises EInOutError for the errno value `err`.
[[noreturn]] void RaiseInOutError(int err);

}  // namespace qv
