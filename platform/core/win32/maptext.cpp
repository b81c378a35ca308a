// Windows: map text in the system's ANSI code page, which the machine's ANSI
// programs read and write; the process's own code page is UTF-8 (its
// manifest), so it is asked of the system locale.
#include "core/maptext.h"

#include "core/paths.h"
#include "core/win32/win32.h"

namespace qv {

namespace {

// FILE_INFO_BY_HANDLE_CLASS's FileCaseSensitiveInfo and its flag (Windows 10
// 1803), which older headers lack.
constexpr int kFileCaseSensitiveInfo = 23;
constexpr ULONG kCaseSensitiveDir = 0x1;

bool IsUtf8(std::string_view text) {
  return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                               static_cast<int>(text.size()), nullptr, 0) > 0;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

unsigned MapTextCodePage() {
  static const unsigned codePage = [] {
    DWORD value = 0;
    if (::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                         reinterpret_cast<LPWSTR>(&value), sizeof(value) / sizeof(wchar_t)) == 0 ||
        value == 0) {
      value = ::GetACP();  // a locale with no ANSI code page of its own
    }
    return static_cast<unsigned>(value);
  }();
  return codePage;
}

std::optional<std::string> NameAsMapText(std::string_view name) {
  const unsigned codePage = MapTextCodePage();
  if (codePage == CP_UTF8 || IsAscii(name)) {
    return std::string(name);
  }
  const std::wstring wide = win32::Wide(name);
  BOOL usedDefault = FALSE;
  const int n =
      ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) {
    return std::nullopt;
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        out.data(), n, nullptr, &usedDefault);
  // Exactly the name again, or no spelling of it at all.
  if (usedDefault || NameOfMapText(out) != name) {
    return std::nullopt;
  }
  return out;
}

std::string NameOfMapText(std::string_view text) {
  const unsigned codePage = MapTextCodePage();
  if (codePage == CP_UTF8 || text.empty() || IsAscii(text)) {
    return std::string(text);
  }
  const int n =
      ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return win32::Narrow(wide);
}

std::optional<std::string> ShortFileName(const std::string& path) {
  const std::wstring wide = win32::WidePath(path);
  const DWORD size = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring shortPath(size, L'\0');
  const DWORD n = ::GetShortPathNameW(wide.c_str(), shortPath.data(), size);
  if (n == 0 || n >= size) {
    return std::nullopt;
  }
  shortPath.resize(n);
  const std::string name(FileNamePart(win32::Narrow(shortPath), PathStyle::Windows));
  if (name.empty() || name == FileNamePart(path, PathStyle::Windows) || !IsAscii(name)) {
    return std::nullopt;
  }
  return name;
}

bool FolderIgnoresCaseNow(const std::string& dir) {
  const win32::Handle h(::CreateFileW(win32::WidePath(dir.empty() ? "." : dir).c_str(),
                                      FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ULONG flags = 0;
  if (h.Valid() && ::GetFileInformationByHandleEx(
                       h.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileCaseSensitiveInfo),
                       &flags, sizeof(flags))) {
    return (flags & kCaseSensitiveDir) == 0;
  }
  return true;  // what Windows folders are unless made otherwise
}

std::string SettingsTextToProgram(std::string_view text) {
  // Text that this program wrote in UTF-8, as the code page could not spell
  // it, reads back as written; the rest is the code page's.
  if (!IsAscii(text) && IsUtf8(text) && !NameAsMapText(text)) {
    return std::string(text);
  }
  return NameOfMapText(text);
}

std::string ProgramTextToSettings(std::string_view text) {
  if (const std::optional<std::string> spelled = NameAsMapText(text)) {
    return *spelled;
  }
  return std::string(text);
}

}  // namespace qv
