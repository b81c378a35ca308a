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

// An input/output error. The code is a Windows system error code, so that the
// messages read the same on every platform.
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
inline constexpr int kSharingViolation = 32;
inline constexpr int kDiskFull = 112;
}  // namespace winerr

// The message of an input/output error: "File not found", "Invalid filename",
// "Too many open files", "File access denied" or "I/O error <code>".
std::string InOutMessage(int errorCode);

// The Windows system error code that means what errno value `err` means.
int WindowsErrorFromErrno(int err);

// Raises EInOutError for the errno value `err`.
[[noreturn]] void RaiseInOutError(int err);

}  // namespace qv
