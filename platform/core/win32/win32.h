// What the Win32 backend of the platform layer shares: UTF-8 <-> UTF-16 at
// the API boundary, Win32 errors as input/output errors, and handles that
// close themselves. Windows only.
#pragma once

#include <windows.h>
// Names of our own that windows.h takes for its A/W macros.
#undef ReplaceFile
#undef GetPrivateProfileString
#undef WritePrivateProfileString

#include <string>
#include <string_view>

namespace qv::win32 {

// UTF-8 to UTF-16 and back. Bytes that are no valid UTF-8 (or UTF-16 halves
// without their pair) become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A path for the wide file functions: separators as Windows writes them
// ("/" becomes "\").
std::wstring WidePath(std::string_view utf8);

// Raises EInOutError with the Win32 error code `error` (GetLastError()
// unless given).
[[noreturn]] void RaiseError(DWORD error = ::GetLastError());

// The errno value that means what the Win32 error `error` means (for the
// functions whose results are errno values).
int ErrnoFromError(DWORD error);

// Closes the handle on every way out.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (Valid()) {
      ::CloseHandle(h_);
    }
    h_ = h;
  }
  HANDLE Release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace qv::win32
