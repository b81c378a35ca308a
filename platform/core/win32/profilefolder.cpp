#include <shlobj.h>

#include <cstdlib>

#include "core/profilefolder.h"
#include "core/win32/win32.h"

namespace qv {

// %APPDATA% as the environment has it (so that a caller can point it
// elsewhere), else as the shell knows it.
std::string ConfigFolder() {
  std::string folder;
  if (const wchar_t* appData = ::_wgetenv(L"APPDATA"); appData != nullptr && *appData != L'\0') {
    folder = win32::Narrow(appData);
  } else {
    PWSTR known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK) {
      folder = win32::Narrow(known);
    }
    ::CoTaskMemFree(known);
  }
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
    folder.pop_back();
  }
  return folder;
}

}  // namespace qv
